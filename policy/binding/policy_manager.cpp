#include "policy/binding/policy_manager.h"

#include "binding/component_info.h"

namespace PolicyManagement {

const char kPolicyManagerName[] = "PolicyManager";

namespace {

const uint64_t kSiteUnknownMethod = 0x00a2010000000001ull;

const char kResult[] = "result";
const char kFilter[] = "filter";
const char kPolicy[] = "policy";
const char kPolicyID[] = "policyID";
const char kInstanceID[] = "instanceID";

}  // namespace

const Core::ComponentInfo& PolicyManagerComponentInfo()
{
    return Core::ComponentInfoImpl<kPolicyManagerId>::Instance();
}

PolicyManagerComponentStub::PolicyManagerComponentStub(PolicyManager* component)
    : m_component(component), m_componentId(kPolicyManagerId), m_componentName(kPolicyManagerName)
{
}

const Core::ComponentInfo& PolicyManagerComponentStub::GetComponentInfo() { return PolicyManagerComponentInfo(); }

void PolicyManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                               const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                               const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    CreatePolicyManagerRoutine(routine, m_component, methodId, body, length, interfaceVersion, handler);
}

void CreatePolicyManagerRoutine(std::unique_ptr<Core::Routine>& routine, PolicyManager* component, uint32_t methodId,
                                const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    Binding::Detail::RoutineDescriptor d{kPolicyManagerName, "", interfaceVersion};
    const PolicyManager* reader = component;
    // The method numbers do not follow the interface's order: 4 is Remove, 5 Apply, 6 Revoke.
    switch (methodId) {
    case 1:
        d.MethodName = "GetIDs";
        return CreateRoutine(routine, reader, &PolicyManager::GetIDs, d, body, length, handler, {kResult, 0},
                             {kFilter, 0});
    case 2:
        d.MethodName = "GetList";
        return CreateRoutine(routine, reader, &PolicyManager::GetList, d, body, length, handler, {"ids", 0},
                             {kFilter, 0}, {kResult, 0});
    case 3:
        d.MethodName = "Deploy";
        d.StrictArguments = true;
        return CreateRoutine(routine, component, &PolicyManager::Deploy, d, body, length, handler, {kPolicy, 0});
    case 4:
        d.MethodName = "Remove";
        return CreateRoutine(routine, component, &PolicyManager::Remove, d, body, length, handler, {"policyId", 0});
    case 5:
        d.MethodName = "Apply";
        return CreateRoutine(routine, component, &PolicyManager::Apply, d, body, length, handler, {kPolicyID, 0},
                             {kInstanceID, 0});
    case 6:
        d.MethodName = "Revoke";
        return CreateRoutine(routine, component, &PolicyManager::Revoke, d, body, length, handler, {kPolicyID, 0},
                             {kInstanceID, 0});
    case 7:
        d.MethodName = "Update";
        d.StrictArguments = true;
        return CreateRoutine(routine, component, &PolicyManager::Update, d, body, length, handler, {kPolicy, 0});
    case 8:
        d.MethodName = "GetInstanceList";
        return CreateRoutine(routine, reader, &PolicyManager::GetInstanceList, d, body, length, handler,
                             {kFilter, 0}, {kResult, 0});
    default: Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace PolicyManagement
