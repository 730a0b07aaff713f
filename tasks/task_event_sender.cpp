#include "tasks/task_event_sender.h"

#include "common/text.h"
#include "events/typed_event.h"
#include "tasks/task_event_data.h"

namespace TaskManagement {

namespace {

using EventManagement::TypedEvent;

typedef TypedEvent<5, 1, Events::TaskModify> TaskModifiedEvent;
typedef TypedEvent<5, 2, Events::TaskModify> TaskCreatedEvent;
typedef TypedEvent<5, 3, Events::TaskModify> TaskRemovedEvent;
typedef TypedEvent<5, 5, Events::TaskProgress> TaskProgressEvent;
typedef TypedEvent<5, 6, Events::TaskCompleted> TaskSucceededEvent;
typedef TypedEvent<5, 7, Events::TaskCompleted> TaskSucceededWithWarningsEvent;
typedef TypedEvent<5, 8, Events::TaskCompletedWithError, 4> TaskFailedEvent;
typedef TypedEvent<5, 10, Events::TaskCompleted> TaskCancelledEvent;
typedef TypedEvent<5, 11, Events::TaskStartingData> TaskStartingEvent;

// What the events of a change of the task itself carry.
Events::TaskModify Modify(const DeployedTask& task) { return Events::TaskModify{WithoutStartAsPassword(task)}; }

Events::TaskCompleted Completed(const DeployedTask& task)
{
    Events::TaskCompleted data;
    data.ID = task.TaskObject.ID;
    data.TaskName = task.TaskObject.Name;
    data.Category = task.TaskObject.Category;
    data.CreatorID = task.TaskObject.CreatorID;
    data.Owner = task.Statistics.Owner;
    data.MachineID = task.Statistics.MachineID;
    return data;
}

template <class Typed>
Typed WithJob(Typed event, const Common::GUID& jobId)
{
    event.JobID = jobId;
    return event;
}

}  // namespace

TaskEventSender::TaskEventSender(ComponentManagement::ComponentManager& manager)
    : m_sender(EventManagement::CreateEventSender(manager))
{
}

TaskEventSender::TaskEventSender(std::unique_ptr<EventManagement::EventSender> sender) : m_sender(std::move(sender))
{
}

void TaskEventSender::SendNamed(const EventManagement::Event& event, const Task& task)
{
    Serialization::ParametersMap entries;
    entries["TaskID"] = Common::GuidToWString(task.ID);
    entries["TaskName"] = task.Name;
    // Byte by byte, and only up to a zero byte, as the category is a C text to readers.
    entries["TaskCategory"] = Common::WidenAscii(task.Category.c_str());
    m_sender->Send(event, entries);
}

void TaskEventSender::OnTaskCreated(const DeployedTask& task)
{
    SendNamed(TaskCreatedEvent(Modify(task)), task.TaskObject);
}

void TaskEventSender::OnTaskRemoved(const DeployedTask& task)
{
    SendNamed(TaskRemovedEvent(Modify(task)), task.TaskObject);
}

void TaskEventSender::OnTaskModified(const DeployedTask& task)
{
    SendNamed(TaskModifiedEvent(Modify(task)), task.TaskObject);
}

void TaskEventSender::OnTaskStateChanged(const DeployedTask& task, const TaskStatistics& previous)
{
    Events::TaskStateChanged data;
    data.ID = task.TaskObject.ID;
    data.TaskName = task.TaskObject.Name;
    data.Policy = task.TaskObject.CreatorID;
    data.OldState = previous.State;
    data.State = task.Statistics.State;
    data.LastRunResult = task.Statistics.LastResult;
    data.LastRunTime = task.Statistics.LastRunTime;
    data.LastFinishTime = task.Statistics.LastFinishTime;
    data.NextStart = task.Statistics.NextStart;
    SendNamed(TaskStateChangedEvent(data), task.TaskObject);
}

void TaskEventSender::OnTaskProgress(const DeployedTask& task)
{
    Events::TaskProgress data;
    data.ID = task.TaskObject.ID;
    data.Progress = task.Statistics.Progress;
    m_sender->Send(TaskProgressEvent(data), Serialization::ParametersMap());
}

void TaskEventSender::OnTaskSucceeded(const DeployedTask& task, const Common::GUID& jobId)
{
    SendNamed(WithJob(TaskSucceededEvent(Completed(task)), jobId), task.TaskObject);
}

void TaskEventSender::OnTaskSucceededWithWarnings(const DeployedTask& task, const Common::GUID& jobId)
{
    SendNamed(WithJob(TaskSucceededWithWarningsEvent(Completed(task)), jobId), task.TaskObject);
}

void TaskEventSender::OnTaskFailed(const DeployedTask& task, const Common::Error& error, const Common::GUID& jobId)
{
    Events::TaskCompletedWithError data;
    static_cast<Events::TaskCompleted&>(data) = Completed(task);
    data.ErrorMessage = error.IsFailure() ? Common::ErrorLongText(error) : std::u16string();
    SendNamed(WithJob(TaskFailedEvent(data), jobId), task.TaskObject);
}

void TaskEventSender::OnTaskCancelled(const DeployedTask& task, const Common::GUID& jobId)
{
    SendNamed(WithJob(TaskCancelledEvent(Completed(task)), jobId), task.TaskObject);
}

void TaskEventSender::OnTaskStarting(const DeployedTask& task, const Common::GUID& jobId)
{
    Events::TaskStartingData data;
    data.ID = task.TaskObject.ID;
    data.TaskName = task.TaskObject.Name;
    SendNamed(WithJob(TaskStartingEvent(data), jobId), task.TaskObject);
}

}  // namespace TaskManagement
