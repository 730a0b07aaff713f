#pragma once
// Binding::RequestSender: what a component proxy hands its requests to. It runs one request
// synchronously (sends it, waits for its reply, reads the result and the out-arguments back
// into the caller's variables) and gives the call's Common::Error; the request dies with
// the call. A proxy holds its sender by shared reference for its whole life.
#include "binding/binding_error.h"
#include "binding/request.h"
#include "common/error.h"

#include <memory>
#include <utility>

namespace Binding {

class RequestSender {
public:
    // The result is the shared no-error value on success. The sender never throws: every
    // failure of the call is its result.
    virtual void Submit(Common::Error& result, std::unique_ptr<Request> request) = 0;
    virtual ~RequestSender() = default;
};

namespace Detail {

// One proxy operation: the request that `make` builds goes through the sender. A
// Common::Error thrown while the request is built is the result, and nothing is sent.
template <class Make>
Common::Error SubmitThrough(RequestSender* sender, uint64_t site, Make make)
{
    if (!sender)
        return Common::Error(site, ErrorCode::kGeneral, "The proxy has no way to send its request.");
    std::unique_ptr<Request> request;
    try {
        request = make();
    } catch (const Common::Error& e) {
        return e;
    }
    Common::Error result;
    sender->Submit(result, std::move(request));
    return result;
}

}  // namespace Detail

}  // namespace Binding
