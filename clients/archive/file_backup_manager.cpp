#include "clients/archive/file_backup_manager.h"

#include "clients/archive/archive_requests.h"
#include "clients/archive/record_fields.h"
#include "serialization/field_scope.h"

namespace FileManagement {

namespace {

using ArchiveManagement::Detail::WriteNestedField;

const Serialization::EnumName kPathListItemTypeNames[] = {
    {PATH_INCLUDE, "PATH_INCLUDE"},
    {PATH_EXCLUDE, "PATH_EXCLUDE"},
};

}  // namespace

Serialization::Serializer& SerializeFileBackupParams(Serialization::Serializer& s, const FileBackupParams& v)
{
    s.Write("IncType", v.IncType);
    s.Write("SplitSize", v.SplitSize);
    s.Write("WriteSpeed", v.WriteSpeed);
    WriteNestedField(s, "EncryptionParams", kEncryptionParamsVersion,
                     [&] { DiskManagement::SerializeCryptoInformation(s, v.EncryptionParams); });
    s.Write("AskFirstMedia", v.AskFirstMedia);
    s.Write("AskTapeOverwrite", v.AskTapeOverwrite);
    s.Write("PreserveSecurity", v.PreserveSecurity);
    s.Write("DecryptEncrypted", v.DecryptEncrypted);
    s.Write("ExcludeMountedNetworkShares", v.ExcludeMountedNetworkShares);
    s.Write("ExcludeHidden", v.ExcludeHidden);
    s.Write("ExcludeSystem", v.ExcludeSystem);
    WriteNestedField(s, "PathList", 0, [&] { SerializePathList(s, v.PathList); });
    Serialization::SaveField(s, "Credentials", v.Credentials);
    Serialization::SaveField(s, "SourceCredentials", v.SourceCredentials);
    s.Write("Comment", v.Comment);
    s.Write("AllowSilentMedia", v.AllowSilentMedia);
    s.Write("IgnoreBadSectors", v.IgnoreBadSectors);
    s.Write("AllowOverwriteTape", v.AllowOverwriteTape);
    s.Write("MultiVolumeSnapshot", v.MultiVolumeSnapshot);
    Serialization::SaveUnnamedULongField(s, "RotationScheme", v.RotationScheme);
    WriteNestedField(s, "FileBackupOptions", kFileBackupOptionsVersion,
                     [&] { ConfigurationManagement::SaveBackupOptions(s, v.FileBackupOptions); });
    s.Write("SetLevel", v.SetLevel);
    return s;
}

Serialization::Serializer& SerializePathList(Serialization::Serializer& s, const std::vector<PathListItem>& v)
{
    Serialization::SerializerFieldScope list(s, "list");
    for (const PathListItem& entry : v)
        WriteNestedField(s, "item", kPathListItemVersion, [&] { SerializePathListItem(s, entry); });
    list.Close();
    return s;
}

Serialization::Serializer& SerializePathListItem(Serialization::Serializer& s, const PathListItem& v)
{
    WriteNestedField(s, "Type", 0, [&] { SerializePathListItemType(s, v.Type); });
    s.Write("Path", v.Path);
    return s;
}

Serialization::Serializer& SerializePathListItemType(Serialization::Serializer& s, PathListItemType v)
{
    Serialization::SaveEnum(s, "PathListItemType", v, kPathListItemTypeNames);
    return s;
}

}  // namespace FileManagement

namespace FileBackupManagement {

const char kFileBackupManagerName[] = "FileBackupManager";

std::unique_ptr<Binding::Request> MakeBackupRequest(const std::u16string& dstArchive,
                                                    const FileManagement::FileBackupParams& params)
{
    ArchiveManagement::RequestHolder request;
    ArchiveManagement::Detail::BuildInto(request, [&] {
        const Binding::Detail::MethodDescriptor descriptor(kFileBackupManagerId, kBackupMethod,
                                                           kFileBackupManagerName, "Backup", 3, 1);
        return Binding::Detail::MakeRequest<std::u16string, FileManagement::FileBackupParams>(
            descriptor, {dstArchive, "dstArchive", Binding::Detail::kModeInOut},
            {params, "params", Binding::Detail::kModeInOut});
    });
    return request;
}

}  // namespace FileBackupManagement
