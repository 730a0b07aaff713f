#include "tasks/reboot_mark.h"

#include <string>

namespace TaskManagement {

namespace {

constexpr size_t kMarkLength = 36;

}  // namespace

const char16_t kRebootTaskKey[] = u"reboot_task";

std::vector<uint8_t> MakeRebootMark(const Common::GUID& id)
{
    const std::string text = Common::GuidToString(id);
    return std::vector<uint8_t>(text.begin(), text.end());
}

Common::GUID ParseRebootMark(const std::vector<uint8_t>& bytes)
{
    Common::GUID id;
    if (bytes.size() != kMarkLength || !Common::Guid::Parse(std::string(bytes.begin(), bytes.end()), id))
        return Common::GUID();
    return id;
}

}  // namespace TaskManagement
