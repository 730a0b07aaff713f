#pragma once
// Return-code errors: a Common::Error that is an expected outcome for the caller (a result
// code), not a failure of the service. It carries the integer parameter "IsReturnCode" = 1,
// which crosses the wire with the error; the server dispatcher does not log such errors as
// failed requests.
#include "common/error.h"

#include <cstdint>
#include <string>

namespace Binding {

extern const char kIsReturnCodeParameter[];  // "IsReturnCode"

// Code 0 gives the shared no-error value; otherwise a new error with the flag. A catalogue
// text is held by reference, any other text is copied.
void MakeReturnCodeError(Common::Error& out, uint64_t site, uint32_t code, const char16_t* text);
void MakeReturnCodeError(Common::Error& out, uint64_t site, uint32_t code, const std::u16string& text);

// True when the error's "IsReturnCode" parameter is 1; false for success and for every
// other error.
bool IsReturnCode(const Common::Error& error);

}  // namespace Binding
