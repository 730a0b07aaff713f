#pragma once
// The task manager as clients see it (component 144, "TaskManager"): its interface and the
// server stub that turns a method number into the routine of that method. In-process
// callers use the interface directly; no code of the agent calls it through the binding.
//
// Methods (interface versions 1 to 3), every argument of mode 0, by wire name:
//    1 "GetIDs"           "stamp" (u32), "activeTasks" (bool), "result" (list of GUIDs)
//    2 "GetList"          "ids" (list of GUIDs), "withScripts" (bool), "result" (list of
//                         deployed tasks)
//    3 "Deploy"           "task"
//    4 "Remove"           "id"
//    5 "Modify"           "task"
//    6 "RunNow"           "id", "allowDeferredRun" (bool)
//    7 "RunNowInternal"   "id"
//    8 "GetCapabilities"  "caps"
//    9 "Stop"             "id", "waitingOnly" (bool)
//   10 "GetIDsByFilter"   "filter", "result" (list of GUIDs)
// Records as tasks/task.h and tasks/task_query.h write them; a list of GUIDs is "list" with
// one GUID "item" per element; a list of deployed tasks is "list" with one "item" per task,
// each under record version 3 (marked "version" "3" unless the word in force is 3).
//
// An argument missing from a request, or unreadable, keeps its starting value: all-zero
// GUIDs, default records (a filter that passes every task), empty lists, 0 and false. Out
// arguments travel in the request too and are read before the method is called. A reply
// holds the method's result as "result" and, on success only, the out argument ("caps", or
// "result" again). A method number outside 1 to 10 throws 0xAD000B
// "ERROR_UNKNOWN_COMPONENT_METHOD". The stub does not own the component, which outlives it.
#include "binding/component_info.h"
#include "binding/routine.h"
#include "common/guid.h"
#include "tasks/task.h"
#include "tasks/task_query.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace TaskManagement {

typedef std::list<Common::GUID> TaskIdList;
typedef std::list<DeployedTask> DeployedTaskList;

class TaskManager {
public:
    virtual ~TaskManager() = default;
    virtual Common::Error GetIDs(uint32_t stamp, bool activeTasks, TaskIdList& result) const = 0;
    virtual Common::Error GetList(const TaskIdList& ids, bool withScripts, DeployedTaskList& result) const = 0;
    virtual Common::Error Deploy(const Task& task) = 0;
    virtual Common::Error Remove(const Common::GUID& id) = 0;
    virtual Common::Error Modify(const Task& task) = 0;
    virtual Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) = 0;
    virtual Common::Error RunNowInternal(const Common::GUID& id) = 0;
    virtual Common::Error GetCapabilities(Capabilities& caps) const = 0;
    virtual Common::Error Stop(const Common::GUID& id, bool waitingOnly) = 0;
    virtual Common::Error GetIDsByFilter(const TaskFilter& filter, TaskIdList& result) const = 0;
};

enum TaskManagerMethod : uint32_t {
    kGetIDs = 1,
    kGetList = 2,
    kDeploy = 3,
    kRemove = 4,
    kModify = 5,
    kRunNow = 6,
    kRunNowInternal = 7,
    kGetCapabilities = 8,
    kStop = 9,
    kGetIDsByFilter = 10,
};

constexpr uint32_t kTaskManagerId = 144;
extern const char kTaskManagerName[];  // "TaskManager"

class TaskManagerComponentStub : public Core::ComponentStub {
public:
    explicit TaskManagerComponentStub(TaskManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

    uint32_t ComponentId() const { return m_componentId; }
    const std::string& ComponentName() const { return m_componentName; }

private:
    TaskManager* m_component;
    uint32_t m_componentId;
    std::string m_componentName;
};

// The list of deployed tasks inside the open field, as GetList answers it. The reader empties
// the list and appends one task per "item"; an item that fails ends the read with its error,
// the tasks before it kept and a default task in its place.
Serialization::Serializer& SaveDeployedTaskList(Serialization::Serializer& s, const DeployedTaskList& tasks);
Serialization::Deserializer& LoadDeployedTaskList(Serialization::Deserializer& d, DeployedTaskList& tasks);

}  // namespace TaskManagement
