#include "policy/records/small_records.h"

#include "policy/records/scheme_members.h"
#include "serialization/generic_forms.h"

namespace PolicyManagement {

using Serialization::Deserializer;
using Serialization::Serializer;

Serializer& SaveSourceVolume(Serializer& s, const SourceVolume& r)
{
    s.Write("DiskDeviceName", r.DiskDeviceName);
    s.Write("VolumeDeviceName", r.VolumeDeviceName);
    s.Write("VolumeSize", r.VolumeSize);
    return s;
}

Deserializer& LoadSourceVolume(Deserializer& d, SourceVolume& r)
{
    Serialization::LoadGuardedField(d, 1, "DiskDeviceName", r.DiskDeviceName);
    Serialization::LoadGuardedField(d, 1, "VolumeDeviceName", r.VolumeDeviceName);
    Serialization::LoadGuardedField(d, 1, "VolumeSize", r.VolumeSize);
    return d;
}

Serializer& SaveSourceFileItem(Serializer& s, const SourceFileItem& r)
{
    s.Write("Type", r.Type);
    s.Write("Path", r.Path);
    s.Write("Size", r.Size);
    return s;
}

Deserializer& LoadSourceFileItem(Deserializer& d, SourceFileItem& r)
{
    Serialization::LoadGuardedField(d, 1, "Type", r.Type);
    Serialization::LoadGuardedField(d, 1, "Path", r.Path);
    Serialization::LoadGuardedField(d, 1, "Size", r.Size);
    return d;
}

Serializer& SaveCentralizedDiskRule(Serializer& s, const CentralizedDiskRule& r)
{
    s.Write("Rule", r.Rule);
    return s;
}

Deserializer& LoadCentralizedDiskRule(Deserializer& d, CentralizedDiskRule& r)
{
    Serialization::LoadGuardedField(d, 1, "Rule", r.Rule);
    return d;
}

Serializer& SaveVmPropertyRule(Serializer& s, const VmPropertyRule& r)
{
    s.Write("VmPropertyName", r.VmPropertyName);
    s.Write("VmPropertyValue", r.VmPropertyValue);
    return s;
}

Deserializer& LoadVmPropertyRule(Deserializer& d, VmPropertyRule& r)
{
    Serialization::LoadGuardedField(d, 1, "VmPropertyName", r.VmPropertyName);
    Serialization::LoadGuardedField(d, 1, "VmPropertyValue", r.VmPropertyValue);
    return d;
}

Serializer& SaveCentralizedFileRule(Serializer& s, const CentralizedFileRule& r)
{
    s.Write("DiskPartRule", r.DiskPartRule);
    s.Write("FilePartRule", r.FilePartRule);
    return s;
}

Deserializer& LoadCentralizedFileRule(Deserializer& d, CentralizedFileRule& r)
{
    Serialization::LoadGuardedField(d, 1, "DiskPartRule", r.DiskPartRule);
    Serialization::LoadGuardedField(d, 1, "FilePartRule", r.FilePartRule);
    return d;
}

Serializer& SaveSyntheticBackupOptions(Serializer& s, const SyntheticBackupOptions& r)
{
    s.Write("Enabled", r.Enabled);
    return s;
}

Deserializer& LoadSyntheticBackupOptions(Deserializer& d, SyntheticBackupOptions& r)
{
    Serialization::LoadGuardedField(d, 1, "Enabled", r.Enabled);
    return d;
}

Deserializer& LoadGetPolicyListFilter(Deserializer& d, GetPolicyListFilter& r)
{
    Serialization::LoadGuardedField(d, 1, "OnlyNames", r.OnlyNames);
    return d;
}

Serializer& SaveCardConfirmation(Serializer& s, const CardConfirmation& r)
{
    s.Write("ObjectID", r.ObjectID);
    s.Write("Operation", r.Operation);
    s.Write("HandleResult", r.HandleResult);
    return s;
}

Serializer& SaveBackupPlanRemoved(Serializer& s, const Events::BackupPlanRemoved& r)
{
    s.Write("BackupPlanID", r.BackupPlanID);
    return s;
}

}  // namespace PolicyManagement
