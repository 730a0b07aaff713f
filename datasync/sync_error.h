#pragma once
// The error codes of data synchronisation (component 178): those of the card handlers'
// side of the site (the handler registry and the object storages), of its background work,
// of the incoming-card processing and of the site itself (attachment and the slot's calls).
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
    // The site's settings could not be stored (catalogue text 2277); the cause says why.
    kSettingsNotSaved = 0xB20001,
    // The machine is attached to another master (catalogue text 2281).
    kOtherMaster = 0xB20002,
    // The stored master could not be read and was reset to none (catalogue text 2287; logged).
    kSettingsReset = 0xB20004,
    // The master attaches again (catalogue text 2286; logged).
    kSameMaster = 0xB20005,
    // An incoming card could not be handled (catalogue text 2285); the cause is the handler's.
    kCardNotProcessed = 0xB20007,
    // The master's binding names another machine (catalogue text 2279).
    kOtherSlot = 0xB20008,
    // The machine's description could not be had (catalogue text 2276).
    kNoMachineInfo = 0xB2000A,
    // The machine is attached to no master (catalogue text 2282).
    kNotAttached = 0xB2000C,
    // The caller of the slot lacks the administrator privilege; the cause is Win32 error 5.
    kNotPrivileged = 0xB2000D,
};

enum : uint32_t {
    kTextHandlerNotFound = 2278,
    kTextBleatFailed = 2275,
    kTextBackgroundCommandFailed = 2274,
    kTextNoMachineInfo = 2276,
    kTextSettingsNotSaved = 2277,
    kTextOtherSlot = 2279,
    kTextOtherMaster = 2281,
    kTextNotAttached = 2282,
    kTextDetached = 2283,  // "{0}" the master's name
    kTextAttached = 2284,
    kTextCardNotProcessed = 2285,
    kTextSameMaster = 2286,
    kTextSettingsReset = 2287,
};

// The numbers of the site's informational log lines (source 178).
enum : uint32_t {
    kMessageAttached = 6,
    kMessageDetached = 13,
};

}  // namespace ErrorCode
}  // namespace DataSynchronization
