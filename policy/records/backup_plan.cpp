#include "policy/records/backup_plan.h"

#include "common/trace.h"
#include "policy/records/policy_error.h"
#include "policy/records/scheme_members.h"
#include "serialization/generic_forms.h"

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::Serializer;

namespace {
constexpr uint64_t kSitePeriodType = 0x00A2016000000001ull;
constexpr uint64_t kSiteInvalidDate = 0x00A2016000000002ull;
}  // namespace

Serializer& SaveInstancePolicyInfo(Serializer& s, const InstancePolicyInfo& r)
{
    s.Write("ID", r.ID);
    s.Write("Policy", r.Policy);
    s.Write("Instance", r.Instance);
    Serialization::SaveUnnamedULongField(s, "Status", r.Status);
    Serialization::SaveUnnamedULongField(s, "State", r.State);
    s.Write("CreationTime", r.CreationTime);
    s.Write("LastRunTime", r.LastRunTime);
    s.Write("LastBackupTime", r.LastBackupTime);
    return s;
}

Deserializer& LoadInstancePolicyInfo(Deserializer& d, InstancePolicyInfo& r)
{
    Serialization::LoadGuardedField(d, 1, "ID", r.ID);
    Serialization::LoadGuardedField(d, 1, "Policy", r.Policy);
    Serialization::LoadGuardedField(d, 1, "Instance", r.Instance);
    Serialization::LoadGuardedUnnamedULong(d, 1, "Status", r.Status);
    Serialization::LoadGuardedUnnamedULong(d, 1, "State", r.State);
    Serialization::LoadGuardedField(d, 1, "CreationTime", r.CreationTime);
    Serialization::LoadGuardedField(d, 1, "LastRunTime", r.LastRunTime);
    Serialization::LoadGuardedField(d, 1, "LastBackupTime", r.LastBackupTime);
    return d;
}

uint32_t PlanStateFromTask(uint32_t taskNumber)
{
    switch (taskNumber) {
    case 1: return 16;
    case 2: return 17;
    case 4: return 18;
    case 8: return 20;
    case 16: return 19;
    default: return kInitialState;
    }
}

uint32_t PlanStatusFromTask(uint32_t taskNumber)
{
    switch (taskNumber) {
    case 1:
    case 2:
    case 16: return 3;
    case 4: return 2;
    case 8: return 1;
    default: return kInitialStatus;
    }
}

int64_t PeriodToSeconds(const TaskManagement::Period& period)
{
    int64_t unit = 0;
    switch (period.PeriodType) {
    case TaskManagement::PeriodUnit::kSeconds: unit = 1; break;
    case TaskManagement::PeriodUnit::kMinutes: unit = 60; break;
    case TaskManagement::PeriodUnit::kHours: unit = 3600; break;
    case TaskManagement::PeriodUnit::kDays: unit = 86400; break;
    default: {
        Common::Error e = Common::Error::FromCatalogue(kSitePeriodType, ErrorCode::kPeriodNotConvertible,
                                                       CatalogueText::kPeriodNotConvertible);
        Common::Trace::LogError(Common::Trace::kDebug, e);
        throw e;
    }
    }
    return static_cast<int64_t>(period.Value) * unit;
}

Common::Time HundredYearsLater(const Common::Time& time)
{
    Common::Time later = Common::Time::FromFields(Common::Time::kLocal, time.Year() + 100, 1, 1, 0, 0, 0, 0);
    if (!later.IsValid())
        throw Common::Error::FromCatalogue(kSiteInvalidDate, ErrorCode::kInvalidDate, CatalogueText::kInvalidDate);
    return later;
}

uint32_t FlagToTwoOrOne(uint32_t value) { return value <= 1 ? 2 : 1; }

}  // namespace PolicyManagement
