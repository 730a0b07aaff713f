#pragma once
// Error codes and catalogue texts of the server dispatcher (component 185, 0xB9) and of the
// workers, operational contexts and caller identity (0xB7).
#include <cstdint>

namespace Core {
namespace DispatchErrorCode {
enum : uint32_t {
    // A request that could not be handled; the text says why.
    kRequestFailed = 0xB90001,
    // No stub serves the component number (catalogue text 559, then " (C::M)").
    kNoStub = 0xB90003,
    // Progress or a call-back of a request that runs as no job.
    kNoJobId = 0xB90004,
    // The service-calls component of a conversation without a caller.
    kNoCallerToken = 0xB90006,
    // The client has gone: a reply (text 558), progress (557) or a call-back (556).
    kClientDisconnected = 0xB90007,
    // The request's interface version is below the component's lowest (text 569).
    kVersionTooOld = 0xB9000E,
    // A call beyond the bound of calls in flight of its session or its local user
    // (core/dispatch/call_bounds.h); the caller may try again once its calls have ended.
    kCallsBusy = 0xB90010,

    // Cancel or disconnect with no handler on a plain handler chain.
    kNoHandlerForCancel = 0xB70001,
    kNoHandlerForDisconnect = 0xB70002,
    // A worker handler that is not registered.
    kHandlerNotRegistered = 0xB70003,
    // The operational-context bridge refused to set or to tell the thread's context.
    kContextNotSet = 0xB70007,
    kContextUnknown = 0xB70008,
    // An answer for a worker that has no call-back waiting.
    kNoCallbackWaiting = 0xB7000A,
    // A cancel of a worker that is not running, or is cancelled or being cancelled.
    kNotCancellable = 0xB7000E,
    // A user-info query that needs the caller's token, and there is none.
    kNoUserToken = 0xB7000F,
    // A call-back after the worker was cancelled.
    kCallbackAfterCancel = 0xB70012,
    // The service's own identity cannot be taken or given back.
    kServiceIdentity = 0xB70013,
    // The conversation's status dispatcher has gone (text 555).
    kStatusDispatcherGone = 0xB70014,
    // A wait for a worker ran out of time.
    kWaitTimeout = 0xB70015,
};

// Catalogue numbers of the texts of these errors and of the access checks.
enum : uint32_t {
    kTextAccessDenied = 508,
    kTextStatusDispatcherGone = 555,
    kTextCallbackDisconnected = 556,
    kTextProgressDisconnected = 557,
    kTextReplyDisconnected = 558,
    kTextComponentNotFound = 559,
    kTextNoMethodInfo = 560,
    kTextCallbackNoJob = 562,
    kTextProgressNoJob = 563,
    kTextMethodAccessDenied = 564,
    kTextNotArchiveOperator = 565,
    kTextNotLocalAdministrator = 566,
    kTextWrongPacketVersion = 568,
    kTextVersionTooOld = 569,
    kTextUnknownPacketFormat = 570,
    kTextRemoteDisabled = 803,
};
}  // namespace DispatchErrorCode

// Codes of the connection's access state and of the method access check.
namespace AccessErrorCode {
enum : uint32_t {
    kAccessDenied = 0x40014,
    kNotGranted = 0xAF0006,
    kRemoteDisabled = 0xAF0010,
};
}  // namespace AccessErrorCode

}  // namespace Core
