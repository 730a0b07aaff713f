/*
 * Turns a numbered request to the task manager into a routine bound to the matching TaskManager
 * method. CreateRoutine chooses by method number, puts the method's name into a descriptor and
 * hands the request body, the completion handler and the argument names to the binding. The two
 * list functions at the end write and read deployed tasks through the Serialization overloads and
 * return the stream they were given, so calls can be chained.
 */
#include "tasks/task_manager.h"

namespace TaskManagement {

const char kTaskManagerName[] = "TaskManager";

namespace {
enum : uint64_t {
    kSiteUnknownMethod = 0x0090011100000001ull,
};
}  // namespace

TaskManagerComponentStub::TaskManagerComponentStub(TaskManager* component)
    : m_component(component), m_componentId(kTaskManagerId), m_componentName(kTaskManagerName)
{
}

const Core::ComponentInfo& TaskManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kTaskManagerId>::Instance();
}

// The using declaration is needed: inside this member function a plain CreateRoutine would
// otherwise find the member itself and not the binding's function template.
void TaskManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                             const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                             const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    // The method name starts empty, so a new case must set it before it creates the routine.
    Binding::Detail::RoutineDescriptor d{m_componentName, "", interfaceVersion};
    TaskManager* c = m_component;
    // The const methods are bound through this pointer to const, the changing ones through c.
    const TaskManager* view = m_component;
    switch (methodId) {
    case kGetIDs:
        d.MethodName = "GetIDs";
        // The names stand in the order of the method's parameters, here stamp, activeTasks,
        // result. They are the wire names, so swapping or renaming one would fill the wrong
        // parameter or leave it at its starting value.
        return CreateRoutine(routine, view, &TaskManager::GetIDs, d, body, length, handler, {"stamp", 0},
                             {"activeTasks", 0}, {"result", 0});
    case kGetList:
        d.MethodName = "GetList";
        return CreateRoutine(routine, view, &TaskManager::GetList, d, body, length, handler, {"ids", 0},
                             {"withScripts", 0}, {"result", 0});
    case kDeploy:
        d.MethodName = "Deploy";
        return CreateRoutine(routine, c, &TaskManager::Deploy, d, body, length, handler, {"task", 0});
    case kRemove:
        d.MethodName = "Remove";
        return CreateRoutine(routine, c, &TaskManager::Remove, d, body, length, handler, {"id", 0});
    case kModify:
        d.MethodName = "Modify";
        return CreateRoutine(routine, c, &TaskManager::Modify, d, body, length, handler, {"task", 0});
    case kRunNow:
        d.MethodName = "RunNow";
        return CreateRoutine(routine, c, &TaskManager::RunNow, d, body, length, handler, {"id", 0},
                             {"allowDeferredRun", 0});
    case kRunNowInternal:
        d.MethodName = "RunNowInternal";
        return CreateRoutine(routine, c, &TaskManager::RunNowInternal, d, body, length, handler, {"id", 0});
    case kGetCapabilities:
        d.MethodName = "GetCapabilities";
        return CreateRoutine(routine, view, &TaskManager::GetCapabilities, d, body, length, handler, {"caps", 0});
    case kStop:
        d.MethodName = "Stop";
        return CreateRoutine(routine, c, &TaskManager::Stop, d, body, length, handler, {"id", 0},
                             {"waitingOnly", 0});
    case kGetIDsByFilter:
        d.MethodName = "GetIDsByFilter";
        return CreateRoutine(routine, view, &TaskManager::GetIDsByFilter, d, body, length, handler, {"filter", 0},
                             {"result", 0});
    default:
        // Throws, so the caller's routine pointer is left as it was.
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

Serialization::Serializer& SaveDeployedTaskList(Serialization::Serializer& s, const DeployedTaskList& tasks)
{
    Serialization::Save(s, tasks);
    return s;
}

Serialization::Deserializer& LoadDeployedTaskList(Serialization::Deserializer& d, DeployedTaskList& tasks)
{
    Serialization::Load(d, tasks);
    return d;
}

}  // namespace TaskManagement
