#include "clients/archive/migration_manager.h"

#include "clients/archive/archive_requests.h"
#include "clients/archive/record_fields.h"
#include "serialization/field_scope.h"

namespace MigrationManagement {

const char kMigrationManagerName[] = "MigrationManager";

Serialization::Serializer& SerializeConvertArchiveParameters(Serialization::Serializer& s,
                                                             const ConvertArchiveParameters& v)
{
    {
        Serialization::SerializerRecordScope field(s, "SourceArchive", kMigrationRecordVersion);
        DiskManagement::SerializeArchiveLocation(s, v.SourceArchive);
        field.Close();
    }
    {
        Serialization::SerializerRecordScope field(s, "VM", kMigrationRecordVersion);
        SerializeVmDescription(s, v.VM);
        field.Close();
    }
    Serialization::SaveUnnamedULongField(s, "Flags", v.Flags);
    Serialization::SaveField(s, "StorageCredentials", v.StorageCredentials);
    return s;
}

Serialization::Serializer& SerializeVmDescription(Serialization::Serializer& s, const VmDescription& v)
{
    s.Write("Type", v.Type);
    s.Write("Storage", v.Storage);
    s.Write("Name", v.Name);
    {
        Serialization::SerializerFieldScope field(s, "Memory");
        Serialization::SerializeOptionalU64(s, v.Memory);
        field.Close();
    }
    {
        Serialization::SerializerFieldScope field(s, "Processors");
        Serialization::SerializeOptionalULong(s, v.Processors);
        field.Close();
    }
    {
        Serialization::SerializerFieldScope field(s, "Disks");
        SerializeVmDiskList(s, v.Disks);
        field.Close();
    }
    s.Write("TargetUri", v.TargetUri);
    return s;
}

Serialization::Serializer& SerializeVmDiskDescription(Serialization::Serializer& s, const VmDiskDescription& v)
{
    s.Write("Index", v.Index);
    s.Write("Size", v.Size);
    s.Write("Type", v.Type);
    Serialization::SerializerFieldScope field(s, "Volumes");
    SerializeVmVolumeList(s, v.Volumes);
    field.Close();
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
