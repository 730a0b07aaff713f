// Feeds arbitrary bytes to the readers of what a restart leaves behind: the kept task
// result, as "task_result_file" holds it, and the mark "reboot_task". Nothing may crash,
// allocate without bound or fail other than by Common::Error. A result that reads is packed
// again and must read back the same; a mark that names a task is written back as the same
// bytes, but for the case of its hexadecimal digits.
#include "tasks/reboot_mark.h"
#include "tasks/task_result.h"

#include <cctype>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    const Common::GUID marked = TaskManagement::ParseRebootMark(bytes);
    if (!marked.IsNull()) {
        std::vector<uint8_t> upper(bytes);
        for (uint8_t& c : upper)
            c = static_cast<uint8_t>(std::toupper(c));
        if (TaskManagement::MakeRebootMark(marked) != upper)
            std::abort();
    }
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
