#pragma once
// The policy manager's interface (component 162, "PolicyManager") and the serving side of
// its calls: the method switch that turns a method number into the routine of that method,
// and the marshalling of its record arguments. The behaviour behind the methods, and the
// component stub that serves it, belong to the policy manager itself.
//
// Methods (interface version 3, lowest 1), with the wire names of their arguments, every
// argument of mode 0 (read from the request, out-arguments written to the reply):
//   1 "GetIDs"          "result" (out list of GUIDs), "filter"
//   2 "GetList"         "ids", "filter" (OnlyNames), "result" (out list of policies)
//   3 "Deploy"          "policy"
//   4 "Remove"          "policyId"            (small d: the operation Remove)
//   5 "Apply"           "policyID", "instanceID"
//   6 "Revoke"          "policyID", "instanceID"
//   7 "Update"          "policy"
//   8 "GetInstanceList" "filter", "result" (out vector of backup plans)
// The "policy" of Deploy and Update must be there and read whole: else the request is
// answered with the deserializer's error and the method is not called, so that nothing is
// stored from half a policy. Any other argument that is missing, misspelt or does not read
// keeps its start value and the call goes on: the zero GUID, an empty list, a default
// filter. Whoever implements the operations must refuse what it cannot act on (a zero
// identifier) and check the caller's right to change policies or see their accounts.
//
// The reply of GetIDs, GetList and GetInstanceList holds two fields named "result": the
// returned error first, then the out-argument.
#include "binding/argument.h"
#include "binding/routine.h"
#include "common/error.h"
#include "common/guid.h"
#include "policy/records/policy.h"
#include "policy/records/small_records.h"

#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace PolicyManagement {

constexpr uint32_t kPolicyManagerId = 162;
extern const char kPolicyManagerName[];  // "PolicyManager"

typedef std::list<Common::GUID> GuidList;
typedef std::list<Policy> PolicyList;
typedef std::vector<InstancePolicyInfo> InstancePolicyInfoVector;

// In-arguments come by const reference, out-arguments by reference to the routine's own
// value, which starts with what the request carried under the out-argument's name.
class PolicyManager {
public:
    virtual ~PolicyManager() = default;
    virtual Common::Error GetIDs(GuidList& result, const PolicyFilter& filter) const = 0;
    virtual Common::Error GetList(const GuidList& ids, const GetPolicyListFilter& filter, PolicyList& result) const = 0;
    virtual Common::Error Deploy(const Policy& policy) = 0;
    virtual Common::Error Apply(const Common::GUID& policyID, const Common::GUID& instanceID) = 0;
    virtual Common::Error Revoke(const Common::GUID& policyID, const Common::GUID& instanceID) = 0;
    virtual Common::Error Remove(const Common::GUID& policyId) = 0;
    virtual Common::Error Update(const Policy& policy) = 0;
    virtual Common::Error GetInstanceList(const PolicyFilter& filter, InstancePolicyInfoVector& result) const = 0;
};

// The routine of method `methodId` over the call's parameters packet, read under the
// call's interface version; the component is not owned and must outlive the routine.
// A number outside 1 to 8 throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD" before anything
// is read; a packet without the request field throws the reader's error.
void CreatePolicyManagerRoutine(std::unique_ptr<Core::Routine>& routine, PolicyManager* component, uint32_t methodId,
                                const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                const boost::weak_ptr<Core::CompletionHandler>& handler);

// The component's information: eight methods, interface version 3, lowest 1.
const Core::ComponentInfo& PolicyManagerComponentInfo();

// The serving stub of component 162 over its interface (not owned).
class PolicyManagerComponentStub : public Core::ComponentStub {
public:
    explicit PolicyManagerComponentStub(PolicyManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    // CreatePolicyManagerRoutine over the stub's component.
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

    uint32_t ComponentId() const { return m_componentId; }
    const std::string& ComponentName() const { return m_componentName; }

private:
    PolicyManager* m_component;
    uint32_t m_componentId;
    std::string m_componentName;
};

}  // namespace PolicyManagement

namespace Binding {
namespace Detail {

template <>
struct ReadsInPlace<PolicyManagement::Policy> : std::true_type {};
template <>
struct ReadsInPlace<PolicyManagement::PolicyFilter> : std::true_type {};
template <>
struct ReadsInPlace<PolicyManagement::GetPolicyListFilter> : std::true_type {};
template <>
struct ReadsInPlace<PolicyManagement::PolicyList> : std::true_type {};
template <>
struct ReadsInPlace<PolicyManagement::InstancePolicyInfoVector> : std::true_type {};

// The record arguments of the policy manager (the filters, the policy, the list of
// policies and the vector of backup plans), as its routines read and write them: nothing
// for a mode outside 0 to 3; else the field named `name` holding the record's fields, or
// the container's "list" or "vector". Reading is in place and drops every Common::Error
// (the value keeps what was read); true when the field was read whole. Errors of writing
// pass.
template <class T>
bool MarshalRecordArgument(Serialization::Deserializer& d, T* value, const std::string& name, ArgumentMode mode)
{
    static_assert(ReadsInPlace<T>::value, "a record argument of the policy manager");
    return ReadArgument(d, *value, name, mode);
}
template <class T>
void MarshalRecordArgument(Serialization::Serializer& s, const T* value, const std::string& name, ArgumentMode mode)
{
    static_assert(ReadsInPlace<T>::value, "a record argument of the policy manager");
    WriteArgument(s, *value, name, mode);
}

}  // namespace Detail
}  // namespace Binding
