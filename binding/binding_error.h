#pragma once
// Error codes of the binding layer (component 173) and of the component infos.
#include <cstdint>

namespace Binding {
namespace ErrorCode {
enum : uint32_t {
    // General failure; the text says which ("Wrong formatter version.", a request script
    // that does not hold together).
    kGeneral = 0xAD0001,
    // A method number that the component does not have ("ERROR_UNKNOWN_COMPONENT_METHOD").
    kUnknownComponentMethod = 0xAD000B,
    // The component method threw (catalogue text 554); the cause is what it threw.
    kRoutineException = 0xAD000F,
    // The reply of a call could not be written (catalogue text 553).
    kRoutineSerialize = 0xAD0010,
    // No interface version acceptable to both sides (catalogue text 549).
    kNoAcceptableVersion = 0xAD0017,
    // A method number outside a component info's table.
    kMethodOutsideTable = 0xB9000C,
    // A properties block whose length runs past the call body.
    kPropertiesBlock = 0xB7000C,
};

// Catalogue numbers of the texts above.
enum : uint32_t {
    kTextVersionNotSupported = 549,
    kTextRoutineSerialize = 553,
    kTextRoutineException = 554,
};
}  // namespace ErrorCode

extern const char kTextWrongFormatterVersion[];   // "Wrong formatter version."
extern const char kTextUnknownComponentMethod[];  // "ERROR_UNKNOWN_COMPONENT_METHOD"

}  // namespace Binding
