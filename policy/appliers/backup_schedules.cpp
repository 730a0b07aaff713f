// The trigger sets of the tasks an applier makes: schedule entries bound to the policy and
// the machine, the grandfather-father-son alarms, the Tower of Hanoi levels and the alarms
// that chain one task after another.
#include "policy/appliers/applier.h"

#include "clients/disk/disk_manager.h"
#include "clients/disk/disk_manager_component.h"
#include "common/trace.h"
#include "fs/uri/uri.h"
#include "policy/appliers/applier_error.h"
#include "policy/appliers/location_helpers.h"
#include "policy/records/backup_plan.h"
#include "schedule/next_occurrence.h"

#include <boost/make_shared.hpp>

#include <limits>

namespace PolicyManagement {

namespace {

// These values go in as the first argument of the errors thrown below. An invalid date raises the
// same code and text for weekly and Hanoi alarms, so the site is what tells the two apart.
constexpr uint64_t kSiteNoNextStart = 0x00A2001900000001ull;
constexpr uint64_t kSiteHanoiRange = 0x00A2002700000001ull;
constexpr uint64_t kSiteHanoiDate = 0x00A2002800000001ull;
constexpr uint64_t kSiteWeeklyDate = 0x00A2002800000002ull;
// Held in 64 bits so that products with week offsets and step counts are computed in 64 bits too.
constexpr int64_t kSecondsPerDay = 86400;

// One bit per weekday, with bit 0 for Sunday and bit 1 for Monday. A set bit means the calendar
// stays idle that day, so this full mask means it never runs.
constexpr uint8_t kAllDays = 0x7F;
const char16_t kAllVolumes[] = u"ALL";

// The days of the daily (son) backups as the weekly calendar's mask: the days on which it
// does not run are set.
uint8_t DailyGfsMask(const BackupSchemeParams& params)
{
    const uint8_t b = params.BackupDays;
    const uint8_t w = params.WeeklyBackupDays;
    // A bit ends up clear only where WeeklyBackupDays has it set and BackupDays does not: a backup
    // day that the weekly backup leaves free. With 0x1F and 0x20 the result is 0x5F, so only the
    // day of bit 0x20 runs.
    return static_cast<uint8_t>((~(b ^ w) & kAllDays) | b);
}

// The interval counts the weeks skipped between active ones: 0 runs every week, 3 runs every
// fourth week.
boost::shared_ptr<ScheduleManagement::WeeklyCalendar> MakeWeeklyCalendar(uint16_t interval, uint8_t days)
{
    auto calendar = boost::make_shared<ScheduleManagement::WeeklyCalendar>();
    calendar->WeekInterval = interval;
    calendar->Days = days;
    return calendar;
}

// 2^power - 1 and 2^power + 1, held wide enough for any level.
uint64_t PowerOfTwo(uint32_t power)
{
    // The cap keeps the shift below the width of the type, where it would be undefined, and leaves
    // room for the callers' plus or minus one.
    return power >= 63 ? (uint64_t(1) << 63) : uint64_t(1) << power;
}

// Midnight lets a search for the next occurrence still find a run on the begin date itself.
Common::Time DayStart(const ScheduleManagement::Date& date)
{
    return Common::Time::FromFields(Common::Time::kLocal, date.Year, date.Month, date.Day, 0, 0, 0, 0);
}

// Anything finer than a second is dropped, and no validity check is made here, so callers test the
// time first.
void ToScheduleDate(const Common::Time& time, ScheduleManagement::Date& date, ScheduleManagement::TimeOfDay& at)
{
    date.Day = static_cast<uint8_t>(time.Day());
    date.Month = static_cast<uint8_t>(time.Month());
    date.Year = time.Year();
    at.Second = static_cast<uint8_t>(time.Second());
    at.Minute = static_cast<uint8_t>(time.Minute());
    at.Hour = static_cast<uint8_t>(time.Hour());
}

// A date with only some fields zero does not count as absent and is passed on to DayStart.
bool IsNoDate(const ScheduleManagement::Date& date) { return date.Day == 0 && date.Month == 0 && date.Year == 0; }

// Every volume of the machine that lies on a disk, disk by disk: the volumes of the spaces
// that have an extent on the disk.
template <class Visit>
void ForEachDiskVolume(const DiskManagement::Computer& computer, Visit visit)
{
    for (const auto& disk : computer.Disks) {
        if (!disk)
            continue;
        for (const auto& group : computer.Groups) {
            if (!group)
                continue;
            for (const auto& space : group->Spaces) {
                if (!space || !space->SpaceVolume)
                    continue;
                for (const auto& extent : space->SubDisks) {
                    if (extent && extent->DiskID == disk->ID) {
                        visit(*space->SpaceVolume);
                        // One extent on the disk is enough, so a volume with several extents there
                        // is visited once for that disk. A volume spanning two disks is still
                        // visited once for each.
                        break;
                    }
                }
            }
        }
    }
}

// The host and port of the location's address; without a port of its own, the location's
// default port.
void BindDestination(ScheduleManagement::DestinationAvailableCondition& condition, const std::u16string& address)
{
    std::u16string host;
    uint32_t port = 0;
    try {
        Network::Uri location(address);
        host = location.GetHost();
        port = location.GetPort() == Network::kNoPort ? 0 : location.GetPort();
    } catch (const Common::Error&) {
        // An address that is no location has no host; its port is still its default.
    }
    condition.HostName = host;
    condition.Port = port != 0 ? port : GetDefaultPort(address);
}

// Today's date at the time of day, as wall-clock fields.
Common::Time TodayAt(const Common::Time& now, const ScheduleManagement::TimeOfDay& timeOfDay)
{
    // The result may lie before or after now; callers use it as the anchor from which whole weeks
    // are counted.
    return Common::Time::FromFields(Common::Time::kLocal, now.Year(), now.Month(), now.Day(), timeOfDay.Hour,
                                    timeOfDay.Minute, timeOfDay.Second, 0);
}

}  // namespace

// The lists are copied but the alarms and conditions behind their pointers are shared, so binding
// also changes the objects of the schedule passed in. Other settings of that schedule are not
// taken over. The fresh ID is what a clean-up task later refers to when it must follow this
// backup.
ScheduleEntry Applier::MakeScheduleEntry(const std::u16string& name, const std::u16string& description,
                                         const ScheduleManagement::Schedule& triggers, uint32_t backupKind)
{
    ScheduleEntry entry;
    entry.ID = NewTaskId();
    entry.Name = name;
    entry.Description = description;
    entry.Triggers.Alarms = triggers.Alarms;
    entry.Triggers.Conditions = triggers.Conditions;
    BindAlarms(entry.Triggers);
    BindConditions(entry.Triggers);
    entry.BackupKind = backupKind;
    return entry;
}

// The type tag is compared before each static_cast, which is what makes the cast valid. Null
// entries and alarms of other types stay as they are.
void Applier::BindAlarms(ScheduleManagement::Schedule& triggers)
{
    for (const ScheduleManagement::AlarmPtr& alarm : triggers.Alarms) {
        if (!alarm)
            continue;
        if (alarm->GetType() == ScheduleManagement::TimeSinceLastPolicyBackupAlarm::kType)
            static_cast<ScheduleManagement::TimeSinceLastPolicyBackupAlarm&>(*alarm).PolicyID = m_policy.ID;
        else if (alarm->GetType() == ScheduleManagement::SpaceChangeAlarm::kType)
            BindSpaceChangeAlarm(static_cast<ScheduleManagement::SpaceChangeAlarm&>(*alarm));
    }
}

void Applier::BindSpaceChangeAlarm(ScheduleManagement::SpaceChangeAlarm& alarm)
{
    if (alarm.volMap.empty())
        return;
    // The threshold has to be read before the map is cleared. Without an "ALL" entry the lookup
    // yields 0, and that becomes the threshold for the volumes.
    const uint64_t threshold = alarm.volMap[kAllVolumes];
    alarm.volMap.clear();
    auto* disks = ComponentManagement::FindComponentInterface<DiskManagement::DiskManagerComponent>(
        m_components, DiskManagement::kDiskManagerId);
    if (!disks)
        return;
    boost::shared_ptr<DiskManagement::View> view;
    const Common::Error result = disks->CreateTaskView(view, DiskManagement::DiskViewRequest());
    // The map is already empty at this point, so a failed view leaves an alarm without volumes and
    // raises no error.
    if (result.IsFailure() || !view || !view->Source)
        return;
    ForEachDiskVolume(*view->Source,
                      [&](const DiskManagement::Volume& volume) { AddSourceVolumeToMap(volume, threshold, alarm); });
}

// The location address must be set before this runs, because the host and port are derived from it
// here.
void Applier::BindConditions(ScheduleManagement::Schedule& triggers)
{
    for (const ScheduleManagement::ConditionPtr& condition : triggers.Conditions) {
        if (!condition)
            continue;
        if (condition->GetType() == ScheduleManagement::TimeSinceLastPolicyBackupCondition::kType)
            static_cast<ScheduleManagement::TimeSinceLastPolicyBackupCondition&>(*condition).PolicyID = m_policy.ID;
        else if (condition->GetType() == ScheduleManagement::DestinationAvailableCondition::kType)
            BindDestination(static_cast<ScheduleManagement::DestinationAvailableCondition&>(*condition),
                            m_locationAddress);
    }
}

ScheduleManagement::Schedule Applier::MakeDailyGfsTriggers()
{
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    ScheduleManagement::Schedule triggers;
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->StartTime = params.BackupTimeOfDay;
    alarm->Distribution = params.Distribution;
    const uint8_t days = DailyGfsMask(params);
    // No day is left when every bit of WeeklyBackupDays is also in BackupDays, as with 0x1F and
    // 0x10. The caller then gets a trigger set without an alarm rather than one that can never
    // fire.
    if (days == kAllDays)
        return triggers;
    alarm->Calendar = MakeWeeklyCalendar(0, days);
    triggers.Alarms.push_back(alarm);
    return triggers;
}

// Three alarms, each active every fourth week and begun one week apart, cover three weeks out of
// four. The monthly alarm begins in the remaining week, so both methods must get the same answer
// from IsGfsWeeklyFirst.
ScheduleManagement::Schedule Applier::MakeWeeklyGfsTriggers()
{
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    ScheduleManagement::Schedule triggers;
    const Common::Time when = TodayAt(Now(), params.BackupTimeOfDay);
    const bool first = IsGfsWeeklyFirst();
    // The offsets are -4, -3, -2 when the weekly backup comes first, leaving -1 to the monthly
    // one; otherwise they are -3, -2, -1, leaving -4.
    const int32_t last = first ? -2 : -1;
    for (int32_t offset = last - 2; offset <= last; ++offset)
        AddWeeklyTimeAlarm(triggers.Alarms, offset, when, params.WeeklyBackupDays);
    return triggers;
}

ScheduleManagement::Schedule Applier::MakeMonthlyGfsTriggers()
{
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    ScheduleManagement::Schedule triggers;
    // Begun four weeks back, the alarm is due again in the current week; begun one week back, it
    // is due in three weeks. A "month" is thus always four weeks.
    AddWeeklyTimeAlarm(triggers.Alarms, IsGfsWeeklyFirst() ? -1 : -4, TodayAt(Now(), params.BackupTimeOfDay),
                       params.WeeklyBackupDays);
    return triggers;
}

void Applier::AddWeeklyTimeAlarm(ScheduleManagement::AlarmList& alarms, int32_t weekOffset, const Common::Time& when,
                                 uint8_t days)
{
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->MachineWake = params.MachineWake;
    alarm->RunLater = true;
    alarm->UtcBasedSettings = false;
    alarm->Distribution = params.Distribution;
    alarm->Calendar = MakeWeeklyCalendar(3, days);
    // Whole days on the wall clock: the fields move, no zone rule is applied, so the time of
    // day stays what the policy says also across a change of the zone's offset (and on a
    // day whose clock skips it).
    Common::Time at = when;
    // An offset of -4 moves the date back 28 days, from 31 March to 3 March.
    at.AddSeconds(int64_t(7) * weekOffset * kSecondsPerDay);
    // The throw comes before the push, so a failure adds nothing to the caller's list.
    if (!at.IsValid())
        throw Common::Error::FromCatalogue(kSiteWeeklyDate, ApplierErrorCode::kInvalidDate, ApplierText::kInvalidDate);
    ToScheduleDate(at, alarm->BeginDate, alarm->StartTime);
    alarms.push_back(alarm);
}

bool Applier::IsGfsWeeklyFirst()
{
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    // With equal masks the daily calendar has no day to run on, so there is nothing to compare.
    if (params.WeeklyBackupDays == params.BackupDays)
        return false;
    const Common::Time now = Now();
    const Common::Time daily = NextWeeklyOccurrence(now, DailyGfsMask(params), params.BackupTimeOfDay);
    const Common::Time weekly = NextWeeklyOccurrence(now, params.WeeklyBackupDays, params.BackupTimeOfDay);
    if (!daily.IsValid() || !weekly.IsValid())
        return false;
    return weekly.ToSeconds() >= daily.ToSeconds();
}

// Puts a single weekly alarm through the common occurrence search. The result stays an invalid
// time when the mask leaves no day, and callers must check for that.
Common::Time Applier::NextWeeklyOccurrence(const Common::Time& start, uint8_t days,
                                           const ScheduleManagement::TimeOfDay& timeOfDay)
{
    ScheduleManagement::Schedule triggers;
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->RunLater = true;
    alarm->StartTime = timeOfDay;
    alarm->Calendar = MakeWeeklyCalendar(0, days);
    triggers.Alarms.push_back(alarm);
    Common::Time next;
    ScheduleManagement::GetNextOccurrence(triggers, start, next);
    return next;
}

// Levels below the top run every 2^(level+1) days from day 2^level + 1; the top level runs every
// 2^level days from day 1. The levels thereby interleave, with one level on each day. When the
// scheme has an alarm of its own, its occurrences take the place of days.
void Applier::AddHanoiLevelAlarm(ScheduleManagement::AlarmList& alarms, uint32_t level)
{
    const BackupSchemeParams& params = *m_policy.BackupScheme.Params;
    // Signed and wide, so that zero sets give -1, which matches no level.
    const int64_t top = int64_t(params.NumberOfSets) - 1;
    const bool isTop = int64_t(level) == top;
    // Kept in the 16 bits of the calendar's interval, so that levels from 8 on get their
    // real period (511 at level 8) rather than one cut to 8 bits.
    const uint16_t skip = static_cast<uint16_t>(isTop ? PowerOfTwo(level) - 1 : PowerOfTwo(level + 1) - 1);
    const uint64_t steps = isTop ? 1 : PowerOfTwo(level) + 1;

    // The cast gives null for a missing alarm and for one of another type; both take the daily
    // path further down.
    auto hanoi = boost::dynamic_pointer_cast<ScheduleManagement::TimeAlarm>(params.HanoiAlarm);
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    if (hanoi) {
        alarm->Calendar = hanoi->Calendar;
        Common::Time at = IsNoDate(hanoi->BeginDate) ? Now() : DayStart(hanoi->BeginDate);
        if (!at.IsValid())
            throw Common::Error::FromCatalogue(kSiteHanoiDate, ApplierErrorCode::kInvalidDate, ApplierText::kInvalidDate);
        const int64_t limit = HundredYearsLater(at).ToSeconds();
        ScheduleManagement::Schedule triggers;
        triggers.Alarms.push_back(params.HanoiAlarm);
        // Each step is one further occurrence, and none lies beyond the century: the walk
        // ends after at most a century of occurrences.
        for (uint64_t step = 0; step < steps; ++step) {
            Common::Time next;
            ScheduleManagement::GetNextOccurrence(triggers, at, next);
            if (!next.IsValid())
                throw Common::Error::FromCatalogue(kSiteNoNextStart, ApplierErrorCode::kInvalidNextStart,
                                                   ApplierText::kInvalidNextStart);
            if (next.ToSeconds() > limit)
                throw Common::Error::FromCatalogue(kSiteHanoiRange, ApplierErrorCode::kHanoiDateRange,
                                                   ApplierText::kHanoiDateRange);
            at = next;
        }
        // The last occurrence reached becomes the level's own begin date and start time.
        ToScheduleDate(at, alarm->BeginDate, alarm->StartTime);
        alarm->EndDate = hanoi->EndDate;
        alarm->RepeatAtDay = hanoi->RepeatAtDay;
        alarm->StartTimeDelay = hanoi->StartTimeDelay;
        alarm->SkipOccurrences = skip;
        alarms.push_back(alarm);
        return;
    }

    Common::Time begin = Now();
    // A step count this large is turned into an invalid time, so it ends in the same error as a
    // date out of range.
    if (steps > uint64_t(std::numeric_limits<int32_t>::max()))
        begin = Common::Time();
    else
        begin.AddSeconds(int64_t(steps) * kSecondsPerDay);
    if (!begin.IsValid())
        throw Common::Error::FromCatalogue(kSiteHanoiDate, ApplierErrorCode::kInvalidDate, ApplierText::kInvalidDate);
    // The current time of day is discarded, since these alarms start at 01:00:00 whatever the hour
    // of the apply.
    ScheduleManagement::TimeOfDay ignored;
    ToScheduleDate(begin, alarm->BeginDate, ignored);
    alarm->StartTime = ScheduleManagement::TimeOfDay{0, 0, 1};
    auto calendar = boost::make_shared<ScheduleManagement::DailyCalendar>();
    calendar->DayInterval = skip;
    alarm->Calendar = calendar;
    alarms.push_back(alarm);
}

// Appends one alarm per task, in the order of the ids, each due as soon as its task succeeds. An
// empty list adds nothing.
void Applier::AddTaskFinishedAlarms(ScheduleManagement::AlarmList& alarms, const std::list<Common::GUID>& ids)
{
    for (const Common::GUID& id : ids) {
        auto alarm = boost::make_shared<ScheduleManagement::TimeSinceTaskFinishedAlarm>();
        alarm->Criteria = ScheduleManagement::TASK_RESULT_SUCCESS;
        alarm->IntervalInSeconds = 0;
        alarm->TID = id;
        alarms.push_back(alarm);
    }
}

}  // namespace PolicyManagement
