// Feeds arbitrary bytes to the reader of a kept task result, as "task_result_file" holds
// it after a restart. Nothing may crash, allocate without bound or fail other than by
// Common::Error. A result that reads is packed again and must read back the same.
#include "tasks/task_result.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    TaskManagement::TaskResult result;
    try {
        result = TaskManagement::UnpackTaskResult(bytes);
    } catch (const Common::Error&) {
        return 0;
    }
    std::vector<uint8_t> again;
    try {
        again = TaskManagement::PackTaskResult(result);
    } catch (const Common::Error&) {
        return 0;  // a text that XML cannot carry
    }
    const TaskManagement::TaskResult back = TaskManagement::UnpackTaskResult(again);
    if (back.Error.Code() != result.Error.Code() || back.Error.Text() != result.Error.Text() ||
        !(back.Logs == result.Logs))
        std::abort();
    return 0;
}
