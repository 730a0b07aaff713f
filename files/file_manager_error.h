#pragma once
// The error codes of the file manager (component 146) and their catalogue texts.
#include <cstdint>

namespace FileManagement {
namespace ErrorCode {

enum : uint32_t {
    kCreateDirectoryFailed = 0x920020,  // CreateDirectory caught a thrown error (text 1037)
    kRenameFailed = 0x920021,           // RenameItem caught a thrown error (text 1061)
    kRemoveFailed = 0x920022,           // RemoveItem caught a thrown error (text 1038)
    kNoFileSystem = 0x92001e,           // no provider serves the path (text 1047)
    kReadTooLarge = 0x920023,           // ReadFile asked for more than the limit; parameter "Size"
    kBadProperties = 0x920024,          // a provider's description lacks a key or holds a wrong kind
    kNotSupported = 0x920032,           // an operation of the null directory-service browser (text 1056)
    kAccessDenied = 0x40014,            // the failure was a refusal (text 1020)
};

enum : uint32_t {
    kTextAccessDenied = 1020,
    kTextCreateDirectoryFailed = 1037,
    kTextRemoveFailed = 1038,
    kTextNoFileSystem = 1047,
    kTextNotSupported = 1056,
    kTextRenameFailed = 1061,
};

}  // namespace ErrorCode
}  // namespace FileManagement

#include "common/error.h"

namespace FileManagement {

// What every failure that leaves a file-manager method becomes: when the chain holds an
// access refusal (0x40014 or the file layer's 0x4000f) a new 0x40014 (text 1020) caused by
// the error stands in front of it; then the top error is copied as a text error
// (CopyErrorAsText). Success is returned as it is.
Common::Error NormalizeError(const Common::Error& error);
// A text error with the error's raising site, code and rendered text, caused by its cause;
// only the top error is copied. Success is returned as it is.
Common::Error CopyErrorAsText(const Common::Error& error);

}  // namespace FileManagement
