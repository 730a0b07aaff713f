#pragma once
// Core::ProtectedStorage: the service's store of generic credentials for the other
// components (component 201, reached through the component manager, never served to
// remote callers).
//
// Every name a caller passes is given the storage's suffix ("." and the module's
// components-behaviour name, "QRV" here), so that the names of different owners stay apart;
// names may hold the store's wildcards ("*", "?", "\"). Every operation, those of the
// records and enumerators handed out included, runs on the storage's own thread, one at a
// time, whatever thread asks; callers wait for it to finish.
//
// Failures come back in `error` (the shared no-error value on success), not as exceptions:
// the store's codes (0x750001 to 0x75000b), 0xB90006 when the storage has not been
// initialised by the component manager yet (it has no owner to take the suffix from), and
// 0xB90001 when it is stopped or has no store. The records and enumerators handed out throw
// their failures, as store records do.
#include "common/error.h"
#include "core/storage/credentials.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Core {

namespace ProtectedStorageErrorCode {
enum : uint32_t {
    kUnavailable = 0xB90001,
    kNoOwner = 0xB90006,
};
}  // namespace ProtectedStorageErrorCode

const uint32_t kProtectedStorageComponent = 201;

class ProtectedStorage {
public:
    // The stored generic credentials whose target matches name + "." + suffix.
    virtual void EnumerateGeneric(Common::Error& error, const std::u16string& name,
                                  std::unique_ptr<Credentials::GenericEnumerator>& enumerator) = 0;
    // Creates (or empties) the generic credential name + "." + suffix.
    virtual void CreateGeneric(Common::Error& error, const std::u16string& name,
                               std::unique_ptr<Credentials::Generic>& record) = 0;
    // Deletes a record obtained from this storage; the record goes in any case.
    virtual void Delete(Common::Error& error, std::unique_ptr<Credentials::Generic> record) = 0;
    virtual ~ProtectedStorage() = default;
};

}  // namespace Core
