#pragma once
// The outcome of a task run that ends in a restart of the machine (its error and the log rows
// of the run), its packed form, and the entry "task_result_file" through which it survives
// the restart: a data storage over the stand-in for the Windows directory (STATE/windows, the
// entry STATE/windows/Vornite/task_result_file) or the boot-media storage
// (data_file_storage.h).
//
// Packed form (docs/formats.md, "Task result"): an XML packet with the UTF-8 byte-order mark
// and the declaration, holding "Error" (the error's value form) and "Logs" (the rows as a
// "list" of "item"s), in that order.
#include "common/error.h"
#include "logs/records/log_records.h"
#include "serialization/db/data_storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TaskManagement {

namespace ErrorCode {
enum : uint32_t {
    // A task result to unpack from no bytes (catalogue text 2298).
    kNoTaskResultData = 0x90001B,
    // No folder for task results (catalogue text 2302).
    kNoTaskResultFolder = 0x90001C,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kNoTaskResultData = 2298,
    kNoTaskResultFolder = 2302,
};
}  // namespace CatalogueText

// The key of the kept task result.
extern const char16_t kTaskResultKey[];  // "task_result_file"

struct TaskResult {
    Common::Error Error;
    LogViewManagement::LogRowList Logs;
};

// The packed form. Errors of the serializer are thrown.
std::vector<uint8_t> PackTaskResult(const TaskResult& result);
// Reads the packed form; no bytes throw 0x90001B, bytes that are not the form throw the
// deserializer's error.
TaskResult UnpackTaskResult(const std::vector<uint8_t>& bytes);

// A data file storage over the Windows directory. Throws 0x90001C (with the system error as
// its reason) when that directory is not there and cannot be made, else the directory
// layer's error when it cannot be opened.
std::unique_ptr<DB::DataStorage> OpenTaskResultStorage();
// Packs the result and writes it as the entry; errors are thrown.
void WriteTaskResult(DB::DataStorage& storage, const TaskResult& result);
// The kept result; an entry that is missing or empty gives success with no rows. Errors of
// reading and unpacking are thrown.
TaskResult ReadTaskResult(DB::DataStorage& storage);
// Removes the entry when it is there. Never throws: a failure is logged at level 4, and the
// entry may stay behind.
void RemoveTaskResult(DB::DataStorage& storage);

}  // namespace TaskManagement
