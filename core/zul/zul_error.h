#pragma once
// Error codes and catalogue texts of the program-wide helpers.
#include <cstdint>

namespace ZUL {
namespace ErrorCode {
enum : uint32_t {
    // The components behaviour of the resource file is missing or not one of the three.
    kComponentsBehavior = 1,
    // The machine identifier could not be made or stored (catalogue text 39).
    kMachineIdNotStored = 0x7F0001,
    // The calling thread runs in no operational context.
    kNoOperationalContext = 0xB70010,
};

// Catalogue numbers.
enum : uint32_t {
    kTextMachineIdNotStored = 39,
    // The three module kinds of the components behaviour.
    kTextBehaviorZdm = 2208,
    kTextBehaviorKtp = 2210,
    kTextBehaviorQrv = 2212,
};
}  // namespace ErrorCode
}  // namespace ZUL
