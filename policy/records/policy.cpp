#include "policy/records/policy.h"

#include "core/records/owner.h"
#include "serialization/credential_pair.h"
#include "serialization/field_scope.h"

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::FieldInfo;
using Serialization::Serializer;
using Serialization::SerializerRecordScope;

namespace {

// Errors are dropped at version 0 only.
const uint64_t kRequired = 1;

template <class T>
void SaveMember(Serializer& s, const char* name, uint64_t version, const T& value,
                Serializer& (*save)(Serializer&, const T&))
{
    SerializerRecordScope scope(s, name, version);
    save(s, value);
    scope.Close();
}

void SaveCredentialsField(Serializer& s, const char* name, const Common::Credentials& value)
{
    Serialization::SaveField(s, FieldInfo(name), value);
}

// A field holding a form that has no Form of its own, under the field's guard.
template <class F>
void LoadGuardedForm(Deserializer& d, const char* name, F read)
{
    Serialization::TolerantRead(d, kRequired, [&] {
        Serialization::DeserializerFieldScope scope(d, name);
        read();
        scope.Close();
    });
}

}  // namespace

// ---- backup scheme ------------------------------------------------------------------------

void SaveBackupSchemeParamsPtr(Serializer& s, const boost::shared_ptr<BackupSchemeParams>& p)
{
    Serialization::SerializeSharedPtr(s, p);
}

void LoadBackupSchemeParamsPtr(Deserializer& d, boost::shared_ptr<BackupSchemeParams>& p)
{
    Serialization::DeserializeSharedPtr(d, p);
}

Serializer& SaveBackupScheme(Serializer& s, const BackupScheme& r)
{
    s.Write("Scheme", r.Scheme);
    s.Write("Type", r.Type);
    SaveMember(s, "Schedule", kPolicyMemberVersion, r.Schedule, SaveBackupTypeSchedules);
    SaveMember(s, "SyntheticBackupOptions", kPolicyMemberVersion, r.SyntheticBackupOptions,
               SaveSyntheticBackupOptions);
    SaveMember(s, "RetentionRules", kPolicyMemberVersion, r.RetentionRules, SaveRetentionRules);
    Serialization::SerializerFieldScope params(s, "Params");
    SaveBackupSchemeParamsPtr(s, r.Params);
    params.Close();
    return s;
}

Deserializer& LoadBackupScheme(Deserializer& d, BackupScheme& r)
{
    Serialization::LoadGuardedField(d, kRequired, "Scheme", r.Scheme);
    Serialization::LoadGuardedField(d, kRequired, "Type", r.Type);
    Detail::LoadNested(d, kRequired, "Schedule", r.Schedule, LoadBackupTypeSchedules);
    Detail::LoadNested(d, kRequired, "SyntheticBackupOptions", r.SyntheticBackupOptions, LoadSyntheticBackupOptions);
    Detail::LoadNested(d, kRequired, "RetentionRules", r.RetentionRules, LoadRetentionRules);
    LoadGuardedForm(d, "Params", [&] { LoadBackupSchemeParamsPtr(d, r.Params); });
    return d;
}

// ---- backup source ------------------------------------------------------------------------

void SaveBackupSourceDataPtr(Serializer& s, const BackupSourceDataPtr& p)
{
    Serialization::SerializeSharedPtr(s, p);
}

void LoadBackupSourceDataPtr(Deserializer& d, BackupSourceDataPtr& p)
{
    Serialization::DeserializeSharedPtr(d, p);
}

Serializer& SaveSourceContent(Serializer& s, const SourceContent& r)
{
    s.Write("UsePolicyCredentials", r.UsePolicyCredentials);
    SaveCredentialsField(s, "Account", r.Account);
    Serialization::SerializerFieldScope source(s, "SourceData");
    SaveBackupSourceDataPtr(s, r.SourceData);
    source.Close();
    return s;
}

Deserializer& LoadSourceContent(Deserializer& d, SourceContent& r)
{
    Serialization::LoadGuardedField(d, kRequired, "UsePolicyCredentials", r.UsePolicyCredentials);
    Serialization::LoadGuardedField(d, kRequired, "Account", r.Account);
    LoadGuardedForm(d, "SourceData", [&] { LoadBackupSourceDataPtr(d, r.SourceData); });
    return d;
}

// ---- conversion to a virtual machine ------------------------------------------------------

Serializer& SaveConversionToVM(Serializer& s, const ConversionToVM& r)
{
    SaveMember(s, "Schedule", kPolicyMemberVersion, r.Schedule, SaveConversionSchedule);
    s.Write("TargetHost", r.TargetHost);
    SaveCredentialsField(s, "TargetHostAccount", r.TargetHostAccount);
    s.Write("VirtualServerType", r.VirtualServerType);
    s.Write("VirtualServerStorage", r.VirtualServerStorage);
    s.Write("VirtualMachineName", r.VirtualMachineName);
    Serialization::SaveField(s, FieldInfo("CpuCount"), r.CpuCount);
    Serialization::SaveField(s, FieldInfo("MemorySize"), r.MemorySize);
    Serialization::SaveField(s, FieldInfo("VirtualServerStorageCreds"), r.VirtualServerStorageCreds);
    {
        // The generic optional form would write the certificates as items without the
        // version 2 that the list's own writer gives them.
        Serialization::SerializerFieldScope field(s, "TargetHostCertificate");
        Serialization::SerializerFieldScope optional(s, "optional_type");
        s.Write("is_null", r.TargetHostCertificate.IsNull());
        if (r.TargetHostCertificate.HasValue()) {
            Serialization::SerializerFieldScope value(s, "value");
            SaveCertificateList(s, r.TargetHostCertificate.Value());
            value.Close();
        }
        optional.Close();
        field.Close();
    }
    return s;
}

Deserializer& LoadConversionToVM(Deserializer& d, ConversionToVM& r)
{
    Detail::LoadNested(d, kRequired, "Schedule", r.Schedule, LoadConversionSchedule);
    Serialization::LoadGuardedField(d, kRequired, "TargetHost", r.TargetHost);
    Serialization::LoadGuardedField(d, kRequired, "TargetHostAccount", r.TargetHostAccount);
    Serialization::LoadGuardedField(d, kRequired, "VirtualServerType", r.VirtualServerType);
    Serialization::LoadGuardedField(d, kRequired, "VirtualServerStorage", r.VirtualServerStorage);
    Serialization::LoadGuardedField(d, kRequired, "VirtualMachineName", r.VirtualMachineName);
    Serialization::LoadGuardedField(d, kRequired, "CpuCount", r.CpuCount);
    Serialization::LoadGuardedField(d, kRequired, "MemorySize", r.MemorySize);
    Serialization::LoadGuardedField(d, kRequired, "VirtualServerStorageCreds", r.VirtualServerStorageCreds);
    // The certificate items read whatever version they carry.
    Serialization::LoadGuardedField(d, kRequired, "TargetHostCertificate", r.TargetHostCertificate);
    return d;
}

void SaveOptionalConversionToVM(Serializer& s, const Core::Optional<ConversionToVM>& v)
{
    Serialization::SerializeOptional(s, v);
}

void LoadOptionalConversionToVM(Deserializer& d, Core::Optional<ConversionToVM>& v)
{
    Serialization::DeserializeOptional(d, v);
}

// ---- the policy ---------------------------------------------------------------------------

Serializer& SavePolicy(Serializer& s, const Policy& r)
{
    s.Write("ID", r.ID);
    s.Write("Name", r.Name);
    s.Write("Comments", r.Comments);
    s.Write("UseCurrentUserCredentials", r.UseCurrentUserCredentials);
    SaveCredentialsField(s, "Account", r.Account);
    SaveMember(s, "BackupScheme", kPolicyMemberVersion, r.BackupScheme, SaveBackupScheme);
    SaveMember(s, "SourceContent", kPolicyMemberVersion, r.SourceContent, SaveSourceContent);
    SaveMember(s, "Destination", kPolicyMemberVersion, r.Destination, SavePolicyDestination);
    SaveMember(s, "ArchiveValidation", kPolicyMemberVersion, r.ArchiveValidation, SaveArchiveValidation);
    SaveMember(s, "Statistics", kPolicyMemberVersion, r.Statistics, SavePolicyStatus);
    s.Write("IsCentralized", r.IsCentralized);
    SaveMember(s, "Owner", TaskManagement::kOwnerRecordVersion, r.Owner, TaskManagement::SaveOwner);
    SaveMember(s, "BackupOptions", kPolicyMemberVersion, r.BackupOptions, ConfigurationManagement::SaveBackupOptions);
    Serialization::SerializerFieldScope conversion(s, "ConversionToVM");
    SaveOptionalConversionToVM(s, r.ConversionToVM);
    conversion.Close();
    return s;
}

Deserializer& LoadPolicy(Deserializer& d, Policy& r)
{
    Serialization::LoadGuardedField(d, kRequired, "ID", r.ID);
    Serialization::LoadGuardedField(d, kRequired, "Name", r.Name);
    Serialization::LoadGuardedField(d, kRequired, "Comments", r.Comments);
    Serialization::LoadGuardedField(d, kRequired, "UseCurrentUserCredentials", r.UseCurrentUserCredentials);
    Serialization::LoadGuardedField(d, kRequired, "Account", r.Account);
    Detail::LoadNested(d, kRequired, "BackupScheme", r.BackupScheme, LoadBackupScheme);
    Detail::LoadNested(d, kRequired, "SourceContent", r.SourceContent, LoadSourceContent);
    Detail::LoadNested(d, kRequired, "Destination", r.Destination, LoadPolicyDestination);
    Detail::LoadNested(d, kRequired, "ArchiveValidation", r.ArchiveValidation, LoadArchiveValidation);
    Detail::LoadNested(d, kRequired, "Statistics", r.Statistics, LoadPolicyStatus);
    Serialization::LoadGuardedField(d, kRequired, "IsCentralized", r.IsCentralized);
    Detail::LoadNested(d, kRequired, "Owner", r.Owner, TaskManagement::LoadOwner);
    Detail::LoadNested(d, kRequired, "BackupOptions", r.BackupOptions, ConfigurationManagement::LoadBackupOptions);
    LoadGuardedForm(d, "ConversionToVM", [&] { LoadOptionalConversionToVM(d, r.ConversionToVM); });
    return d;
}

// ---- filter and event data ----------------------------------------------------------------

Deserializer& LoadPolicyFilter(Deserializer& d, PolicyFilter& r)
{
    Serialization::LoadGuardedField(d, kRequired, "Instances", r.Instances);
    Serialization::LoadGuardedField(d, kRequired, "Policies", r.Policies);
    Serialization::LoadGuardedField(d, kRequired, "OnlyCentralized", r.OnlyCentralized);
    return d;
}

Serializer& SaveBackupPlanEventObject(Serializer& s, const Events::BackupPlan& r)
{
    SaveMember(s, "BackupPlanObject", kPolicyMemberVersion, r.BackupPlanObject, SaveInstancePolicyInfo);
    s.Write("IsCentralized", r.IsCentralized);
    return s;
}

}  // namespace PolicyManagement

namespace Serialization {

void SerializePolicyList(Serializer& s, const std::list<PolicyManagement::Policy>& v)
{
    Save(s, v);
}

void DeserializePolicyList(Deserializer& d, std::list<PolicyManagement::Policy>& v)
{
    Load(d, v);
}

void SerializeInstancePolicyInfoVector(Serializer& s, const std::vector<PolicyManagement::InstancePolicyInfo>& v)
{
    Save(s, v);
}

void DeserializeInstancePolicyInfoVector(Deserializer& d, std::vector<PolicyManagement::InstancePolicyInfo>& v)
{
    Load(d, v);
}

}  // namespace Serialization
