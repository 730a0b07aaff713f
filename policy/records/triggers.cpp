#include "policy/records/triggers.h"

#include "policy/records/scheme_members.h"
#include "serialization/generic_forms.h"
#include "serialization/generic_forms.h"

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::Serializer;
using namespace Detail;

namespace {

void SaveFlags(Serializer& s, const TriggerFlags& f)
{
    s.Write("AfterFullBackup", f.AfterFullBackup);
    s.Write("AfterIncrementalBackup", f.AfterIncrementalBackup);
    s.Write("AfterDifferentialBackup", f.AfterDifferentialBackup);
    s.Write("AfterTransactionLogsBackup", f.AfterTransactionLogsBackup);
    s.Write("AfterApplyingRetentionRules", f.AfterApplyingRetentionRules);
    s.Write("OnSchedule", f.OnSchedule);
}

void LoadFlags(Deserializer& d, uint64_t threshold, TriggerFlags& f)
{
    Serialization::LoadGuardedField(d, threshold, "AfterFullBackup", f.AfterFullBackup);
    Serialization::LoadGuardedField(d, threshold, "AfterIncrementalBackup", f.AfterIncrementalBackup);
    Serialization::LoadGuardedField(d, threshold, "AfterDifferentialBackup", f.AfterDifferentialBackup);
    Serialization::LoadGuardedField(d, threshold, "AfterTransactionLogsBackup", f.AfterTransactionLogsBackup);
    Serialization::LoadGuardedField(d, threshold, "AfterApplyingRetentionRules", f.AfterApplyingRetentionRules);
    Serialization::LoadGuardedField(d, threshold, "OnSchedule", f.OnSchedule);
}

}  // namespace

Serializer& SaveConversionSchedule(Serializer& s, const ConversionSchedule& r)
{
    SaveFlags(s, r);
    ScheduleManagement::SaveNestedRecord(s, "Schedule", r.Schedule, ScheduleManagement::SaveSchedule);
    return s;
}

Deserializer& LoadConversionSchedule(Deserializer& d, ConversionSchedule& r)
{
    LoadFlags(d, kConversionTriggerThreshold, r);
    LoadNested(d, kConversionTriggerThreshold, "Schedule", r.Schedule, ScheduleManagement::LoadSchedule);
    return d;
}

Serializer& SaveArchiveValidation(Serializer& s, const ArchiveValidation& r)
{
    SaveFlags(s, r);
    ScheduleManagement::SaveNestedRecord(s, "ValidationSchedule", r.ValidationSchedule, ScheduleManagement::SaveSchedule);
    s.Write("ValidationScope", r.ValidationScope);
    return s;
}

Deserializer& LoadArchiveValidation(Deserializer& d, ArchiveValidation& r)
{
    LoadFlags(d, kValidationThreshold, r);
    LoadNested(d, kValidationThreshold, "ValidationSchedule", r.ValidationSchedule, ScheduleManagement::LoadSchedule);
    Serialization::LoadGuardedField(d, kValidationThreshold, "ValidationScope", r.ValidationScope);
    return d;
}

Serializer& SaveCertificateList(Serializer& s, const CertificateList& list)
{
    Serialization::SerializerFieldScope vector(s, "vector");
    for (const SecurityManagement::CertificateWithKey& item : list) {
        Serialization::SerializerRecordScope scope(s, "item", kCertificateItemVersion);
        item.Save(s);
        scope.Close();
    }
    vector.Close();
    return s;
}

Deserializer& LoadCertificateList(Deserializer& d, CertificateList& list)
{
    Serialization::Load(d, list);
    return d;
}

}  // namespace PolicyManagement
