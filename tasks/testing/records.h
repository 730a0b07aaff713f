/*
 * Builds sample task records with fixed values and carries records through packets, so that tests
 * can compare what was written with what is read back. WriteIn puts the output of a callback
 * inside one named field, and TaskText and DeployedText turn such a packet into a string. ReadIn
 * does the reverse and reduces the outcome to an error code, while UnpackModifiedTask lets errors
 * reach its caller.
 */
#pragma once
// Test support: task records filled in every field, and records written to and read from
// packets. Tests and fuzz targets only.
#include "events/testing/packets.h"
#include "schedule/schedule_script.h"
#include "tasks/task.h"
#include "tasks/task_event_data.h"
#include "tasks/task_query.h"

#include <boost/make_shared.hpp>

#include <functional>
#include <string>
#include <vector>

namespace TasksTesting {

using namespace EventsTesting;

// Named so that a test can look for the exact secrets FullTask stores; the two differ, so a mix-up
// of the two logons shows.
const char16_t kStartAsPassword[] = u"Start-As p4ss";
const char16_t kMailPassword[] = u"M@il p4ss";

// Each call makes its own script, alarm and condition objects, so changing those of one result
// leaves another call's untouched.
inline TaskManagement::Task FullTask()
{
    using namespace ScheduleManagement;
    TaskManagement::Task t;
    t.ID = TheGuid();
    // Text outside ASCII here, and characters reserved in XML in the description, bring out
    // encoding and escaping errors.
    t.Name = u"Ночная копия";
    t.Category = "File backup";
    t.Description = u"nightly <files> & more";
    t.StartAs = {u"backup", kStartAsPassword};
    auto script = boost::make_shared<ScheduleScript>();
    script->ExecApp = u"/usr/bin/agent-task";
    script->ExecCmd = u"--task 6B29FC40";
    t.Script = script;
    auto alarm = boost::make_shared<TimeSinceTaskFinishedAlarm>();
    alarm->Criteria = TASK_RESULT_FAILURE;
    alarm->IntervalInSeconds = 600;
    alarm->TID = OtherGuid();
    t.Schedule.Alarms.push_back(alarm);
    auto condition = boost::make_shared<DestinationAvailableCondition>();
    condition->HostName = u"nas";
    condition->Port = 445;
    t.Schedule.Conditions.push_back(condition);
    // These three numbers differ from each other, so a writer or reader that swaps two of the
    // fields changes the record visibly.
    t.Schedule.MaxDelayPeriod = 3600;
    t.Schedule.RetryPeriod = 60;
    t.Schedule.MaxRetries = 3;
    t.Schedule.WaitActionType = 1;
    t.Schedule.Unique = true;
    t.CreatorID = Guid(7);
    t.InstanceID = Guid(8);
    TaskManagement::TaskOptions& o = t.Options;
    o.NotificationOptions.Winpopup.Notify = true;
    o.NotificationOptions.Winpopup.Target = u"admins";
    o.NotificationOptions.Email.From = u"agent@example.org";
    o.NotificationOptions.Email.OutgoingServerLogon = {u"mail", kMailPassword};
    o.NotificationOptions.Email.Subject = u"Task";
    o.TraceOptions = ConfigurationManagement::TraceSettings(true, 4, false);
    o.SnmpNotifications.Address = u"10.0.0.1";
    o.SnmpNotifications.Community = u"public";
    o.CommandOptions.PreCommands.Command = u"/bin/true";
    o.CommandOptions.UsePreCommands = true;
    o.FinalizeAction = TaskManagement::FinalizeAction::kRestart;
    // The keys go in out of alphabetical order, so output that sorts them differs from output that
    // keeps the order of insertion.
    t.Attributes[u"BackupContentCache"] = u"1";
    t.Attributes[u"Another"] = u"x";
    return t;
}

inline TaskManagement::TaskStatistics FullStatistics()
{
    TaskManagement::TaskStatistics s;
    // The times are consistent: creation comes first, the run lasts 60 seconds, and the next
    // start, 1700086400, is 86400 seconds (one day) after this one.
    s.LastRunTime = 1700000000;
    s.LastFinishTime = 1700000060;
    s.CreationTime = 1690000000;
    s.State = TaskManagement::TaskState::kIdle;
    s.LastResult = TaskManagement::LastResult::kFailed;
    s.Progress.SetCurrent(100);
    // Set after the progress value, so the record ends with a fixed timestamp rather than one that
    // could vary between runs.
    s.Progress.SetTimestamp(0);
    s.Owner.Name = u"anna";
    s.Owner.UID = u"S-1-22-1-1000";
    s.MachineID = OtherGuid();
    s.NextStart.Trigger = TaskManagement::NextStartTrigger::kAtTime;
    s.NextStart.Time.Set(1700086400);
    return s;
}

// The packet of what `write` writes inside the field `name`, under the word.
inline std::vector<uint8_t> WriteIn(const char* name, const std::function<void(Serialization::Serializer&)>& write,
                                    uint64_t word = 0)
{
    return Write(
        [&](Serialization::Serializer& s) {
            Serialization::SerializerFieldScope field(s, name);
            write(s);
            // Reached only if `write` returns; when it throws, the scope is left through its
            // destructor.
            field.Close();
        },
        word);
}

// Runs `read` inside the field `name` of the packet, read under `base`; the code of the
// Common::Error it throws, 0 for none.
inline uint32_t ReadIn(const std::vector<uint8_t>& packet, const char* name, uint64_t base,
                       const std::function<void(Serialization::Deserializer&)>& read)
{
    // Opening the packet and closing the field are inside the try too, so their Common::Error is
    // also returned as a code; exceptions of other types pass through.
    try {
        auto d = Reader(packet, base);
        Serialization::DeserializerFieldScope field(*d, name);
        read(*d);
        field.Close();
        return 0;
    } catch (const Common::Error& e) {
        return e.Code();
    }
}

inline std::string TaskText(const TaskManagement::Task& t)
{
    return Text(WriteIn("task", [&](Serialization::Serializer& s) { TaskManagement::SaveTask(s, t); }));
}
inline std::string DeployedText(const TaskManagement::DeployedTask& t)
{
    return Text(WriteIn("item", [&](Serialization::Serializer& s) { TaskManagement::SaveDeployedTask(s, t); }));
}

// The deployed task packed in the data of a task change event (a TaskModify's "Item").
inline TaskManagement::DeployedTask UnpackModifiedTask(const std::vector<uint8_t>& raw)
{
    // The task sits two fields deep, "Item" within "PackedObject", so the scopes are opened from
    // the outside in and closed in reverse.
    TaskManagement::DeployedTask back;
    auto d = Reader(raw);
    Serialization::DeserializerFieldScope packed(*d, "PackedObject");
    Serialization::DeserializerFieldScope item(*d, "Item");
    TaskManagement::LoadDeployedTask(*d, back);
    item.Close();
    packed.Close();
    return back;
}

}  // namespace TasksTesting
