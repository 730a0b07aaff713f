#include "core/zul/time_helpers.h"

#include "common/computer_name.h"
#include "common/time_format.h"

namespace ZUL {

namespace {
// Date, one blank, time.
const uint32_t kDateAndTime = 2;
}  // namespace

int64_t GetCurrentTimeSeconds() { return Common::Time::Now().ToSeconds(); }

void FormatTime(std::u16string& text, const Common::Time& time, uint32_t style)
{
    text.clear();
    uint64_t fileTime = 0;
    // The date of file time 0 (1601) is no text for a time that has none.
    if (!time.ToFileTime(fileTime))
        return;
    text = Common::TimeFormatWin(style, kDateAndTime).FormatFileTime(fileTime);
}

std::u16string GetLocalMachineName() { return Network::GetComputerName(); }

}  // namespace ZUL
