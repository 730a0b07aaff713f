#pragma once
// The error codes of data synchronisation (component 178) raised by the card handlers'
// side of the site: the handler registry and the object storages.
#include <cstdint>

namespace DataSynchronization {
namespace ErrorCode {

enum : uint32_t {
    // A card of an object type that has no handler (catalogue text 2278, "{0}" the type).
    kHandlerNotFound = 0xB20009,
    // A synchronisation storage of a kind that the agent does not keep.
    kUnknownStorageKind = 0xB2000F,
};

enum : uint32_t {
    kTextHandlerNotFound = 2278,
};

}  // namespace ErrorCode
}  // namespace DataSynchronization
