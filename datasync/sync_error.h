#pragma once
// The error codes of data synchronisation (component 178) raised by the card handlers'
// side of the site (the handler registry and the object storages) and by its background
// work.
#include <cstdint>

namespace DataSynchronization {
namespace ErrorCode {

enum : uint32_t {
    // A card of an object type that has no handler (catalogue text 2278, "{0}" the type).
    kHandlerNotFound = 0xB20009,
    // A synchronisation storage of a kind that the agent does not keep.
    kUnknownStorageKind = 0xB2000F,
    // The wake-up notice to the master failed (catalogue text 2275); the cause says why.
    kBleatFailed = 0xB2000B,
    // A command of the site's background executor failed (catalogue text 2274).
    kBackgroundCommandFailed = 0xB2000E,
};

enum : uint32_t {
    kTextHandlerNotFound = 2278,
    kTextBleatFailed = 2275,
    kTextBackgroundCommandFailed = 2274,
};

}  // namespace ErrorCode
}  // namespace DataSynchronization
