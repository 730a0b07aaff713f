#pragma once
// Error codes and catalogue texts of the machine manager (component 145) and of the
// system-information collector (component 225).
#include <cstdint>

namespace MachineManagement {
namespace ErrorCode {
enum : uint32_t {
    // The machine manager's own refusals and failures to collect the machine.
    kFailure = 1,
    // No connection to the server of a machine report (catalogue text 470).
    kReportNoConnection = 0x910001,
    // A machine report that cannot be sent or whose answer cannot be interpreted
    // (catalogue text 821).
    kReportInvalidData = 0x910002,
};

enum : uint32_t {
    kTextReportNoConnection = 470,
    kTextCannotGetSettings = 471,
    kTextCannotGetMachineId = 472,
    kTextCannotGetMachineInfo = 473,
    kTextReportInvalidData = 821,
    kTextStandalone = 1194,
};
}  // namespace ErrorCode
}  // namespace MachineManagement

namespace SysinfoManagement {
namespace ErrorCode {
enum : uint32_t {
    // Every failure of a collection (catalogue text 2413); the cause says why.
    kCollectFailed = 0xE10002,
};
enum : uint32_t {
    kTextCollectFailed = 2413,
};
}  // namespace ErrorCode
}  // namespace SysinfoManagement
