#include "common/computer_name.h"

#include "common/error.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/system_error.h"

namespace Network {

std::u16string GetComputerName()
{
    std::string name;
    if (!Platform::HostName(name)) {
        Common::Error e(0x0031000000000001ull, Common::ErrorCode::kComputerName, "Cannot read the computer's name.");
        e.AttachWin32Error(Platform::GetLastError());
        throw e;
    }
    return Common::Utf8ToWide(name);
}

}  // namespace Network
