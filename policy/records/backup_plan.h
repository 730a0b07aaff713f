#pragma once
// PolicyManagement::InstancePolicyInfo: a backup plan, the policy applied to one instance.
// Fields, without versions of their own and all required from version 1: "ID", "Policy",
// "Instance" (GUIDs), "Status" and "State" (u32s as the fields' texts), "CreationTime",
// "LastRunTime", "LastBackupTime" (i64, seconds since 1970 UTC; 0 is never). Holders open
// the field ("item" or "BackupPlanObject", under version 3).
//
// Also here: the tables that turn the numbers kept in a plan's task statistics into the
// plan's numbers, and the conversions the appliers use (a period in seconds, the end of
// time, a flag as 2 or 1).
#include "common/guid.h"
#include "common/time.h"
#include "core/records/period.h"
#include "policy/records/policy_members.h"
#include "serialization/serializer.h"

#include <cstdint>

namespace PolicyManagement {

struct InstancePolicyInfo {
    Common::GUID ID;
    Common::GUID Policy;
    Common::GUID Instance;
    uint32_t Status = kInitialStatus;
    uint32_t State = kInitialState;
    int64_t CreationTime = 0;
    int64_t LastRunTime = 0;
    int64_t LastBackupTime = 0;
};

Serialization::Serializer& SaveInstancePolicyInfo(Serialization::Serializer& s, const InstancePolicyInfo& r);
Serialization::Deserializer& LoadInstancePolicyInfo(Serialization::Deserializer& d, InstancePolicyInfo& r);

// The plan's "State" for a task number: 1 → 16, 2 → 17, 4 → 18, 8 → 20, 16 → 19, any
// other 16.
uint32_t PlanStateFromTask(uint32_t taskNumber);
// The plan's "Status" for a task number: 1, 2, 16 → 3, 4 → 2, 8 → 1, any other 3.
uint32_t PlanStatusFromTask(uint32_t taskNumber);

// The period's length in seconds (types 1 to 4: seconds, minutes, hours, days). Any other
// type is logged at level 1 and thrown as 0xA20020 (catalogue text 1799).
int64_t PeriodToSeconds(const TaskManagement::Period& period);

// 1 January, 00:00:00.000, of the time's year plus 100, as a local time; a date outside the
// range of times is thrown as 0xA20028 (catalogue text 1793).
Common::Time HundredYearsLater(const Common::Time& time);

// 2 for 0 and 1, 1 for any other value.
uint32_t FlagToTwoOrOne(uint32_t value);

}  // namespace PolicyManagement
