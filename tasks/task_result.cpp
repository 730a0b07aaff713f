/*
 * Packs the error and log rows of a run into an XML packet, unpacks them and keeps the packet as
 * one storage entry. Packing deals in bytes alone, while writing, reading and removing work on
 * whatever storage the caller passes: boot media before a restart, the Windows directory after it.
 * Reading leaves the entry in place, so the caller has to remove it once it is used.
 */
#include "tasks/task_result.h"

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "fs/file_system.h"
#include "platform/directory.h"
#include "platform/path_map.h"
#include "platform/system_error.h"
#include "serialization/field_scope.h"
#include "serialization/generic_forms.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/data_file_storage.h"

#include <limits>

namespace TaskManagement {

const char16_t kTaskResultKey[] = u"task_result_file";

namespace {

enum : uint64_t {
    kSiteNoData = 0x0090016100000101ull,
    kSiteTooLarge = 0x0090016100000102ull,
    kSiteNoFolder = 0x0090015300000001ull,
};

const char kErrorField[] = "Error";
const char kLogsField[] = "Logs";

}  // namespace

std::vector<uint8_t> PackTaskResult(const TaskResult& result)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SaveField(*s, Serialization::FieldInfo(kErrorField, 0), result.Error);
    Serialization::SerializerFieldScope logs(*s, Serialization::FieldInfo(kLogsField, 0));
    LogViewManagement::SaveLogRowList(*s, result.Logs);
    // The list must be closed before GetOutput, or the packet would be taken with Logs still open.
    logs.Close();
    return s->GetOutput();
}

TaskResult UnpackTaskResult(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        throw Common::Error(kSiteNoData, ErrorCode::kNoTaskResultData,
                            Common::MessageCatalogue::StringOr(
                                CatalogueText::kNoTaskResultData,
                                u"Не удалось десериализировать результаты задания из-за отсутствия данных."));
    // The deserializer takes a 32-bit length. Without this test a size of 0x100000005 would be
    // cast to 5 and the rest silently ignored.
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        throw Common::FileError::Make(kSiteTooLarge, Common::FileError::kCorrupt, "the task result is too large");
    TaskResult result;
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    // Fields are read in the order in which PackTaskResult writes them; Logs before Error is
    // refused.
    Serialization::LoadField(*d, Serialization::FieldInfo(kErrorField, 0), result.Error);
    Serialization::DeserializerFieldScope logs(*d, Serialization::FieldInfo(kLogsField, 0));
    LogViewManagement::LoadLogRowList(*d, result.Logs);
    logs.Close();
    return result;
}

std::unique_ptr<DB::DataStorage> OpenTaskResultStorage()
{
    const std::string windows = Platform::PathMap::WindowsDirectory();
    // The stand-in is made on first use; when it cannot be, there is no Windows directory.
    if (windows.empty() || !Platform::CreateDirectories(windows)) {
        // Fetched before the error is built, because the calls that look up its text could change
        // the last system error.
        const uint32_t reason = Platform::GetLastError();
        Common::Error error(kSiteNoFolder, ErrorCode::kNoTaskResultFolder,
                            Common::MessageCatalogue::StringOr(CatalogueText::kNoTaskResultFolder,
                                                               u"Не удалось получить папку результатов задания."));
        error.AttachWin32Error(reason);
        throw error;
    }
    std::unique_ptr<i_dir> current = OpenCurrentDirectory();
    std::unique_ptr<i_dir> base = current->OpenDir(Common::Utf8ToWide(windows + "/"));
    // OpenDir reports failure by a null result; the details are asked of the directory it was
    // called on.
    if (!base)
        throw current->GetError();
    return std::unique_ptr<DB::DataStorage>(new DataFileStorage(std::move(base)));
}

void WriteTaskResult(DB::DataStorage& storage, const TaskResult& result)
{
    storage.Write(kTaskResultKey, PackTaskResult(result));
}

TaskResult ReadTaskResult(DB::DataStorage& storage)
{
    const std::vector<uint8_t> bytes = storage.Read(kTaskResultKey);
    if (!bytes.empty())
        return UnpackTaskResult(bytes);
    // This looks the same as a kept success. A caller that must tell them apart has to look at the
    // entry first, as ReadKeptRunResult does.
    return TaskResult{Common::Error::NoError(), {}};
}

void RemoveTaskResult(DB::DataStorage& storage)
{
    // DoesExist stands inside the try because it can throw too, as it does for the boot-media
    // storage.
    try {
        if (storage.DoesExist(kTaskResultKey))
            storage.Remove(kTaskResultKey);
    } catch (const Common::Error& error) {
        Common::Trace::LogError(Common::Trace::kError, error);
    }
}

}  // namespace TaskManagement
