#pragma once
// The server-side stub of the instance manager, component 129 "InstanceManager", and the
// five methods it serves, at every interface version from 1 to 2:
//   1 GetIDs  ("ids" out)                 the IDs of every stored instance
//   2 GetList ("ids" in, "result" out)    the stored instances of the IDs
//   3 Add     ("item" in)                 adds a client's instance
//   4 Update  ("item" in)                 replaces the stored data of an instance
//   5 Remove  ("id" in)                   removes an instance
// Any other number throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD". Arguments that are
// missing or do not read are not reported: the method gets an empty list, a default
// instance or the all-zero ID. "ids" of GetIDs and "result" of GetList go back in the reply.
#include "binding/routine.h"
#include "core/records/instance.h"

namespace InstanceManagement {

extern const char kInstanceManagerName[];  // "InstanceManager"

// The methods of component 129 as the stub calls them; the instance manager implements
// them beside the InstanceManager interface of the components inside the service.
class InstanceManagerMethods {
public:
    virtual ~InstanceManagerMethods() = default;
    virtual Common::Error GetIDs(InstanceIdList& ids) const = 0;
    virtual Common::Error GetList(const InstanceIdList& ids, InstanceList& result) const = 0;
    virtual Common::Error Add(const Instance& item) = 0;
    virtual Common::Error Update(const Instance& item) = 0;
    virtual Common::Error Remove(const Common::GUID& id) = 0;
};

class InstanceManagerComponentStub : public Core::ComponentStub {
public:
    // The component is not owned; it must outlive the stub's routines.
    explicit InstanceManagerComponentStub(InstanceManagerMethods* component) : m_component(component) {}

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    InstanceManagerMethods* m_component;
};

}  // namespace InstanceManagement
