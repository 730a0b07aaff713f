#pragma once
// Error codes of the packet connections (component 175, 0xAF) and of conversations and
// messages (component 174, 0xAE).
#include "common/error.h"

#include <cstdint>

namespace Connectivity {

namespace ErrorCode {
enum : uint32_t {
    // Any failure of a connection that has no code of its own; the text says which. Also
    // a token failure: the system error as cause, or text 910 (a token of an unknown kind)
    // or 698 (an invalid token).
    kGeneral = 0xAF0002,
    // A local pipe that cannot be opened, or whose name tells no pipe version.
    kPipeOpen = 0xAF0007,
    // An empty security token; also the refusal of each request of a denied caller.
    kEmptyToken = 0xAF0006,
    // A stream socket that cannot be made over an opened pipe.
    kPipeSocket = 0xAF0008,
    // The access check of an incoming connection refused the caller or could not be made
    // (the cause says which).
    kAccessCheck = 0xAF0009,
    // The resource file does not hold an access rule.
    kAccessRuleMissing = 0xAF000A,
    // An incoming connection's socket has no descriptor, or its peer address is unreadable.
    kPeerAddress = 0xAF000B,
    // An incoming connection's own address is unreadable.
    kLocalAddress = 0xAF000C,
    // A socket-transfer peer that speaks another pipe version.
    kTransferVersion = 0xAF000E,
    // An elevated token could not be had.
    kElevation = 0xAF000F,
    // The cause of kElevation for a thread that impersonates a limited token.
    kImpersonationElevation = 0xAF0010,
    // A user could not be logged on.
    kLogon = 0xAF0011,
    // A connection beyond the sessions the server holds at once, per local user or in all;
    // it is refused (connectivity/session_bounds.h).
    kSessionLimit = 0xAF0012,
};
}

// A local pipe client that speaks another pipe version (a code of the transport's range).
const uint32_t kLocalPipeVersionCode = 0x30421;

// Catalogue texts used by the connection layer.
enum : uint32_t {
    kTextOutOfMemory = 273,
    kTextComponentNotFound = 559,
    kTextInvalidToken = 698,
    kTextUnknownTokenType = 910,
};

// The error a delivery reports when memory ran out: the foundation's code 2
// (Common::ErrorCode::kOutOfMemory), catalogue text 273.
Common::Error OutOfMemoryError(uint64_t site);

// The error of the exception being handled; call it only inside a catch block. A
// Common::Error is answered as it is, running out of memory as OutOfMemoryError at
// `outOfMemorySite`, anything else as kGeneral at `otherSite` with the exception's text.
Common::Error CurrentExceptionError(uint64_t outOfMemorySite, uint64_t otherSite);

}  // namespace Connectivity

namespace Communication {

namespace ErrorCode {
enum : uint32_t {
    // No random conversation identifier could be made.
    kNoConversationId = 0xAE0001,
    // A message or conversation frame whose lengths do not fit the bytes that are there.
    kMalformedMessage = 0xAE0002,
    // The connection under a conversation was closed by the peer or the transport.
    kConnectionLost = 0xAE0003,
    // A reply arrived for a conversation that is already gone.
    kConversationGone = 0xAE0004,
    // A message layout version other than 1 and 2.
    kUnsupportedVersion = 0xAE0006,
};
}

enum : uint32_t {
    kTextConnectionLost = 605,
    kTextConversationGone = 679,
};

// The text of kUnsupportedVersion.
extern const char kUnsupportedVersionText[];

}  // namespace Communication
