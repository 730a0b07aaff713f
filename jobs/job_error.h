#pragma once
// The error codes of the job manager (component 143) and the catalogue texts they carry.
//   0x8f0001 (1215)  no job of that ID
//   0x8f0002 (1216)  the caller may not act on another user's job
//   0x8f0003         a worker's result: the job was cancelled
//   0x8f0004         a worker's result: completed, with a warning
//   0x8f0005 (1218)  a job could not be resumed; the cause attached
#include <cstdint>

namespace JobManagement {

namespace ErrorCode {
enum : uint32_t {
    kUnknownJob = 0x8F0001,
    kAccessDenied = 0x8F0002,
    kJobCancelled = 0x8F0003,
    kCompletedWithWarning = 0x8F0004,
    kResumeFailed = 0x8F0005,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kUnknownJob = 1215,
    kAccessDenied = 1216,
    kResumeFailed = 1218,
};
}  // namespace CatalogueText

}  // namespace JobManagement
