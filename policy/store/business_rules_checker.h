#pragma once
// PolicyManagement::BusinessRulesChecker: what the policy manager asks before it stores,
// changes or removes a policy. A policy needs a name; two local policies (made on this
// machine, not centralized) may not share a name while the older one is applied on an
// instance; and a local policy may be changed or removed only while none of its tasks runs
// (the stored policy's state is in the group 0x10 to 0x1F).
//
// A stored local policy of the same name that is applied nowhere gives way: it is removed,
// but only once every other check of CheckAdd or CheckUpdate has passed, so that a refused
// change leaves the store as it was. Names are compared exactly, case included.
//
// Errors: 0xA2001B empty name, 0xA20023 the name is taken, 0xA20026 a change while tasks run,
// 0xA20015 a removal while tasks run (policy/records/policy_error.h); the store's errors
// (0xA20010, 0xA2000C) pass as they are. No lock of its own.
#include "policy/store/policy_database.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace PolicyManagement {

class BusinessRulesChecker {
public:
    virtual ~BusinessRulesChecker() = default;
    virtual void CheckAdd(const Policy& policy) = 0;
    virtual void CheckUpdate(const Policy& policy) = 0;
    virtual void CheckRemove(const Common::GUID& policyId) = 0;
};

// Finds a stored policy by name during a Browse. Mode 0: local policies only, 1: centralized
// ones only, 2: all; any other mode finds nothing. The walk stops at the first match.
class PolicyFinder : public PolicyVisitor {
public:
    enum Mode : uint32_t {
        kLocal = 0,
        kCentralized = 1,
        kAll = 2,
    };
    PolicyFinder(const std::u16string& name, uint32_t mode) : m_name(name), m_mode(mode) {}

    bool Continue() override { return !m_found; }
    void Visit(const Policy& policy) override;

    bool Found() const { return m_found; }
    // The policy found (the last one compared while none was found).
    const Common::GUID& ID() const { return m_id; }

private:
    std::u16string m_name;
    bool m_found = false;
    uint32_t m_mode;
    Common::GUID m_id;
};

class BusinessRulesCheckerImpl : public BusinessRulesChecker {
public:
    explicit BusinessRulesCheckerImpl(const boost::shared_ptr<PolicyDatabase>& database) : m_database(database) {}

    void CheckAdd(const Policy& policy) override;
    void CheckUpdate(const Policy& policy) override;
    void CheckRemove(const Common::GUID& policyId) override;

private:
    // The stored local policy of that name that must give way (null when there is none);
    // 0xA20023 when it is applied on an instance.
    Common::GUID EnsureNameFree(const std::u16string& name);
    void RemoveGivingWay(const Common::GUID& id);

    boost::shared_ptr<PolicyDatabase> m_database;
};

std::unique_ptr<BusinessRulesChecker> CreateBusinessRulesChecker(const boost::shared_ptr<PolicyDatabase>& database);

}  // namespace PolicyManagement
