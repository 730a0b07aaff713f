#pragma once
// The computer's name.
#include <string>

namespace Network {

// The host name (gethostname); throws Common::Error (code kComputerName, the system
// error attached) when it cannot be read.
std::u16string GetComputerName();

}  // namespace Network

namespace Common {
namespace ErrorCode {
enum : uint32_t { kComputerName = 49 };
}
}  // namespace Common
