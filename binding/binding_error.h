#pragma once
// Error codes of the binding layer (component 173) and of the component infos.
#include <cstdint>

namespace Binding {
namespace ErrorCode {
enum : uint32_t {
    // General failure; the text says which ("Wrong formatter version.", a request script
    // that does not hold together).
    kGeneral = 0xAD0001,
    // The connection could not be established; always the outer error, the concrete
    // failure is its cause (catalogue texts 545 to 548 say which).
    kConnectionNotEstablished = 0xAD0003,
    // None of the services could be listed: the computer was not found, could not be
    // opened or refused the credentials (no text).
    kServicesNotAvailable = 0xAD0002,
    // The computer was not found by the network computer browser.
    kComputerNotFound = 0xAD0018,
    // A service kind other than 33, 34 and 35 where one of them is needed.
    kUnknownServiceKind = 0xAD0004,
    // A method number that the component does not have ("ERROR_UNKNOWN_COMPONENT_METHOD").
    kUnknownComponentMethod = 0xAD000B,
    // The component method threw (catalogue text 554); the cause is what it threw.
    kRoutineException = 0xAD000F,
    // The reply of a call could not be written (catalogue text 553).
    kRoutineSerialize = 0xAD0010,
    // A host text that resolves to no usable address (catalogue text 550).
    kInvalidAddress = 0xAD0011,
    // The connector was interrupted.
    kConnectorInterrupted = 0xAD0012,
    // A call job asked to start while it is not idle.
    kJobBusy = 0xAD0005,
    // A call job's conversation could not be had or failed.
    kJobConversation = 0xAD0006,
    // A call job stopped by its caller.
    kJobStopped = 0xAD0007,
    // A call job asked for something its state does not allow.
    kJobWrongState = 0xAD0008,
    // The call job has gone.
    kJobGone = 0xAD000D,
    // A job asked for without a request.
    kNoRequest = 0xAD000E,
    // The peer does not serve the request's component (catalogue text 559).
    kComponentNotServed = 0xAD0013,
    // The peer's component does not accept cancellation.
    kCancelNotSupported = 0xAD001A,
    // A cancel of the call is outstanding already.
    kCancelOutstanding = 0xAD001B,
    // The conversation did not send the cancel.
    kCancelNotSent = 0xAD001C,
    // Logged when no elevated token could be had (the failure is its cause).
    kElevationFailed = 0xAD0014,
    // Logged when a user could not be logged on (the failure is its cause).
    kLogonFailed = 0xAD0016,
    // No interface version acceptable to both sides (catalogue text 549).
    kNoAcceptableVersion = 0xAD0017,
    // A method number outside a component info's table.
    kMethodOutsideTable = 0xB9000C,
    // A properties block whose length runs past the call body.
    kPropertiesBlock = 0xB7000C,
};

// Catalogue numbers of the texts above.
enum : uint32_t {
    // Per service kind: a connection interrupted, a local connection that failed.
    kTextManagementServerInterrupted = 509,
    kTextConnectionInterrupted = 510,
    kTextAgentInterrupted = 511,
    kTextStorageServerInterrupted = 512,
    kTextLocalManagementServerFailed = 544,
    kTextLocalAgentFailed = 545,
    kTextLocalStorageServerFailed = 546,
    kTextCannotConnect = 547,
    kTextConnectionNotEstablished = 548,
    kTextVersionNotSupported = 549,
    kTextInvalidAddress = 550,
    kTextCannotListInterfaces = 551,
    kTextCannotListAddresses = 552,
    kTextRoutineSerialize = 553,
    kTextRoutineException = 554,
    kTextComponentNotFound = 559,
    // The failures of a call job, one each.
    kTextJobBusy = 571,
    kTextJobConversation = 572,
    kTextJobStopped = 573,
    kTextJobWrongState = 574,
    kTextJobGone = 575,
    kTextCancelNotSupported = 576,
    kTextCancelOutstanding = 577,
    kTextCancelNotSent = 578,
    kTextNoChannel = 1432,
};
}  // namespace ErrorCode

extern const char kTextWrongFormatterVersion[];   // "Wrong formatter version."
extern const char kTextUnknownComponentMethod[];  // "ERROR_UNKNOWN_COMPONENT_METHOD"

}  // namespace Binding
