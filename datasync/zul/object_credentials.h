#pragma once
// ZUL::ObjectCredentials: the secret parts of objects that keep passwords (backup policies)
// live outside their records, one generic credential per object in the service's protected
// storage. This finds, reads, writes and removes the credential of one object.
//
// The credential of an object is named: the prefix, the module's components-behaviour text
// ("QRV"), "_", the object's GUID text (upper case, no braces); the protected storage adds
// its own suffix. So modules of different kinds keep apart the credentials of one object.
//
// A failure of the protected storage is logged at level 4. Find and TryRead then answer as
// for a missing credential; Write throws it (a caller must not believe a secret stored that
// is not), and Remove answers false. No lock of its own: the protected storage serialises its
// operations. The storage is not owned and must outlive the object.
#include "common/guid.h"
#include "core/storage/credentials.h"
#include "core/storage/protected_storage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZUL {

// The prefix of the credentials of backup policies.
extern const char16_t kObjectCredentialsPrefix[];

class ObjectCredentials {
public:
    // The persistence that a new credential is given: kept on this machine.
    static constexpr uint32_t kPersistLocalMachine = 2;

    ObjectCredentials(const std::u16string& prefix, Core::ProtectedStorage* storage);

    // The object's credential name (before the storage's suffix).
    std::u16string NameOf(const Common::GUID& id) const;

    // The object's credential, or null when it has none.
    std::unique_ptr<Credentials::Generic> Find(const Common::GUID& id);
    // Replaces `data` with the credential's data; false, `data` untouched, when there is none
    // or it cannot be read.
    bool TryRead(const Common::GUID& id, std::vector<uint8_t>& data);
    // Stores the data in the object's credential, made first when missing. Throws the
    // storage's Common::Error.
    void Write(const Common::GUID& id, const std::vector<uint8_t>& data);
    // Removes the object's credential; false when there was none or it could not be removed.
    bool Remove(const Common::GUID& id);

private:
    std::u16string m_prefix;
    Core::ProtectedStorage* m_storage;
};

}  // namespace ZUL
