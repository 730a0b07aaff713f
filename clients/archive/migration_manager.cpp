#include "clients/archive/migration_manager.h"

#include "clients/archive/archive_requests.h"
#include "clients/archive/record_fields.h"
#include "serialization/field_scope.h"

namespace MigrationManagement {

const char kMigrationManagerName[] = "MigrationManager";

namespace {
using ArchiveManagement::Detail::WriteNestedField;
}  // namespace

Serialization::Serializer& SerializeConvertArchiveParameters(Serialization::Serializer& s,
                                                             const ConvertArchiveParameters& v)
{
    WriteNestedField(s, "SourceArchive", kMigrationRecordVersion,
                     [&] { DiskManagement::SerializeArchiveLocation(s, v.SourceArchive); });
    WriteNestedField(s, "VM", kMigrationRecordVersion, [&] { SerializeVmDescription(s, v.VM); });
    Serialization::SaveUnnamedULongField(s, "Flags", v.Flags);
    Serialization::SaveField(s, "StorageCredentials", v.StorageCredentials);
    return s;
}

Serialization::Serializer& SerializeVmDescription(Serialization::Serializer& s, const VmDescription& v)
{
    s.Write("Type", v.Type);
    s.Write("Storage", v.Storage);
    s.Write("Name", v.Name);
    WriteNestedField(s, "Memory", 0, [&] { Serialization::SerializeOptionalU64(s, v.Memory); });
    WriteNestedField(s, "Processors", 0, [&] { Serialization::SerializeOptionalULong(s, v.Processors); });
    WriteNestedField(s, "Disks", 0, [&] { SerializeVmDiskList(s, v.Disks); });
    s.Write("TargetUri", v.TargetUri);
    return s;
}

Serialization::Serializer& SerializeVmDiskDescription(Serialization::Serializer& s, const VmDiskDescription& v)
{
    s.Write("Index", v.Index);
    s.Write("Size", v.Size);
    s.Write("Type", v.Type);
    WriteNestedField(s, "Volumes", 0, [&] { SerializeVmVolumeList(s, v.Volumes); });
    return s;
}

Serialization::Serializer& SerializeVmVolumeDescription(Serialization::Serializer& s, const VmVolumeDescription& v)
{
    s.Write("Index", v.Index);
    s.Write("Size", v.Size);
    return s;
}

Serialization::Serializer& SerializeVmDiskList(Serialization::Serializer& s, const std::vector<VmDiskDescription>& v)
{
    ArchiveManagement::Detail::SerializeRecordVector(s, v, kMigrationRecordVersion, SerializeVmDiskDescription);
    return s;
}

Serialization::Serializer& SerializeVmVolumeList(Serialization::Serializer& s,
                                                 const std::vector<VmVolumeDescription>& v)
{
    ArchiveManagement::Detail::SerializeRecordVector(s, v, kMigrationRecordVersion, SerializeVmVolumeDescription);
    return s;
}

std::unique_ptr<Binding::Request> MakeConvertArchiveRequest(const ConvertArchiveParameters& params)
{
    ArchiveManagement::RequestHolder request;
    ArchiveManagement::Detail::BuildInto(request, [&] {
        const Binding::Detail::MethodDescriptor descriptor(kMigrationManagerId, kConvertArchiveMethod,
                                                           kMigrationManagerName, "ConvertArchive", 3, 2);
        return Binding::Detail::MakeRequest<ConvertArchiveParameters>(descriptor,
                                                                      {params, "params", Binding::Detail::kModeInOut});
    });
    return request;
}

}  // namespace MigrationManagement
