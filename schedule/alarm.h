#pragma once
// Alarms: what starts a task. ScheduleManagement::Alarm is the root of thirteen classes
// told apart by a fixed single-bit type number (GetType), which is also their stored
// "polyType"; they are held through a boost::shared_ptr of the root, which may be empty.
// Every alarm carries OnceADayFlag, stored beside the type number. The time alarm (1) and
// the once alarm (1024) start a task at computed times; every other kind on an event.
//
// An alarm is a plain value: nothing here checks or interprets its members. Each class's
// members are written and read in the order declared, as fields of the same names, inside
// the "impl" field of the stored form (schedule/trigger_form.h); a member missing in data
// without a version mark keeps its value (its initial value in an object the reader made).
#include "common/guid.h"
#include "schedule/calendar.h"
#include "schedule/schedule_enums.h"
#include "schedule/schedule_values.h"
#include "schedule/volume_map.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace ScheduleManagement {

struct Alarm {
    // Carried with the alarm; nothing in the agent acts on it.
    bool OnceADayFlag = false;

    virtual uint32_t GetType() const = 0;
    virtual ~Alarm() = default;
};

typedef boost::shared_ptr<Alarm> AlarmPtr;

// Fires on the days of its calendar (none: no day) from BeginDate to EndDate at StartTime
// plus StartTimeDelay seconds, repeated within the day as RepeatAtDay says. Its record is
// the time-alarm settings, in this order; the value records carry record version 1.
struct TimeAlarm : Alarm {
    static constexpr uint32_t kType = 1;
    bool MachineWake = false;
    bool RunLater = true;
    bool UtcBasedSettings = false;  // the times and dates are UTC, else local time
    Date BeginDate;
    Date EndDate;
    CalendarPtr Calendar;
    TimeOfDay StartTime;
    ScheduleManagement::RepeatAtDay RepeatAtDay;
    uint32_t StartTimeDelay = 0;
    uint32_t SkipOccurrences = 0;
    ScheduleManagement::Distribution Distribution;
    uint32_t GetType() const override { return kType; }
};

// A logon (or logoff) of the account or group whose security identifier is Sid, as text;
// SessType says whose. A new object's SessType is 0, which is no member.
struct LogonAlarm : Alarm {
    static constexpr uint32_t kType = 2;
    std::u16string Sid;
    SessionType SessType = static_cast<SessionType>(0);
    uint32_t GetType() const override { return kType; }
};

struct LogoffAlarm : Alarm {
    static constexpr uint32_t kType = 4;
    std::u16string Sid;
    SessionType SessType = static_cast<SessionType>(0);
    uint32_t GetType() const override { return kType; }
};

struct StartupAlarm : Alarm {
    static constexpr uint32_t kType = 8;
    uint32_t GetType() const override { return kType; }
};

struct ShutdownAlarm : Alarm {
    static constexpr uint32_t kType = 16;
    uint32_t GetType() const override { return kType; }
};

struct RebootAlarm : Alarm {
    static constexpr uint32_t kType = 32;
    uint32_t GetType() const override { return kType; }
};

struct PowerOffAlarm : Alarm {
    static constexpr uint32_t kType = 64;
    uint32_t GetType() const override { return kType; }
};

// A change of free space on the volumes of the map; its record is the one field "volMap".
struct SpaceChangeAlarm : Alarm {
    static constexpr uint32_t kType = 128;
    VolumeMap volMap;
    uint32_t GetType() const override { return kType; }
};

// IntervalInSeconds after the task TID finished with the result Criteria.
struct TimeSinceTaskFinishedAlarm : Alarm {
    static constexpr uint32_t kType = 256;
    TaskResultCriteria Criteria = TASK_RESULT_SUCCESS;
    uint32_t IntervalInSeconds = 0;
    Common::GUID TID;
    uint32_t GetType() const override { return kType; }
};

// IntervalInSeconds after the last backup of the policy PolicyID.
struct TimeSinceLastPolicyBackupAlarm : Alarm {
    static constexpr uint32_t kType = 512;
    Common::GUID PolicyID;
    uint32_t IntervalInSeconds = 0;
    uint32_t GetType() const override { return kType; }
};

// Once, at StartTime of StartDate.
struct OnceAlarm : Alarm {
    static constexpr uint32_t kType = 1024;
    Date StartDate;
    TimeOfDay StartTime;
    uint32_t GetType() const override { return kType; }
};

struct ApplicationInstallAlarm : Alarm {
    static constexpr uint32_t kType = 2048;
    uint32_t WhenInstall = 0;
    uint32_t GetType() const override { return kType; }
};

// An entry of the event log EventLogName from EventSource with EventId and EventType.
struct EventLogMessageAlarm : Alarm {
    static constexpr uint32_t kType = 4096;
    std::u16string EventLogName;
    std::u16string EventSource;
    uint32_t EventId = 0;
    EventLogMessageType EventType = EL_SUCCESS;
    uint32_t GetType() const override { return kType; }
};

// The members of each class with members, inside the open field. The logon and logoff
// alarms share one record, "Sid" then "SessType".
Serialization::Serializer& SaveTimeAlarmSettings(Serialization::Serializer& s, const TimeAlarm& a);
Serialization::Deserializer& LoadTimeAlarmSettings(Serialization::Deserializer& d, TimeAlarm& a);
Serialization::Serializer& SaveSessionAlarm(Serialization::Serializer& s, const std::u16string& sid, SessionType type);
Serialization::Deserializer& LoadSessionAlarm(Serialization::Deserializer& d, std::u16string& sid, SessionType& type);
Serialization::Serializer& SaveSpaceChangeAlarm(Serialization::Serializer& s, const SpaceChangeAlarm& a);
Serialization::Deserializer& LoadSpaceChangeAlarm(Serialization::Deserializer& d, SpaceChangeAlarm& a);
Serialization::Serializer& SaveTimeSinceTaskFinishedAlarm(Serialization::Serializer& s, const TimeSinceTaskFinishedAlarm& a);
Serialization::Deserializer& LoadTimeSinceTaskFinishedAlarm(Serialization::Deserializer& d, TimeSinceTaskFinishedAlarm& a);
Serialization::Serializer& SaveTimeSinceLastPolicyBackupAlarm(Serialization::Serializer& s,
                                                              const TimeSinceLastPolicyBackupAlarm& a);
Serialization::Deserializer& LoadTimeSinceLastPolicyBackupAlarm(Serialization::Deserializer& d,
                                                                TimeSinceLastPolicyBackupAlarm& a);
Serialization::Serializer& SaveOnceAlarm(Serialization::Serializer& s, const OnceAlarm& a);
Serialization::Deserializer& LoadOnceAlarm(Serialization::Deserializer& d, OnceAlarm& a);
Serialization::Serializer& SaveApplicationInstallAlarm(Serialization::Serializer& s, const ApplicationInstallAlarm& a);
Serialization::Deserializer& LoadApplicationInstallAlarm(Serialization::Deserializer& d, ApplicationInstallAlarm& a);
Serialization::Serializer& SaveEventLogMessageAlarm(Serialization::Serializer& s, const EventLogMessageAlarm& a);
Serialization::Deserializer& LoadEventLogMessageAlarm(Serialization::Deserializer& d, EventLogMessageAlarm& a);

// The stored form of a holder: the field "Alarm" inside the open field.
Serialization::Serializer& SaveAlarm(Serialization::Serializer& s, const AlarmPtr& alarm);
// Reads one "Alarm" field into the holder; see schedule/trigger_form.h.
Serialization::Deserializer& LoadAlarm(Serialization::Deserializer& d, AlarmPtr& alarm);

}  // namespace ScheduleManagement

namespace Serialization {

// An alarm holder in the generic forms (a named field, a list "item") is its stored form.
template <>
struct Form<ScheduleManagement::AlarmPtr> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const ScheduleManagement::AlarmPtr& p) { ScheduleManagement::SaveAlarm(s, p); }
    static void Load(Deserializer& d, ScheduleManagement::AlarmPtr& p) { ScheduleManagement::LoadAlarm(d, p); }
};

}  // namespace Serialization
