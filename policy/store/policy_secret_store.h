#pragma once
// PolicyManagement::Managed::PolicySecretStore: the passwords of one stored policy, kept as
// its password map (pair number "1", "2", ... to password) packed like the policy itself
// ("SerializedObject" holding the "map" of "item"s with "first" and "second") in the secret
// of one generic credential of the protected storage, named "Vornite_Credentials_", the
// module's components-behaviour text, "_" and the policy's GUID text
// (ZUL::ObjectCredentials). The protected storage seals the secret; nothing of it is kept
// elsewhere.
//
// Reading a credential that the storage cannot open is logged at level 4 and counts as
// absent; a write that fails is thrown (a caller must not believe a password stored that is
// not); a removal that fails answers false. The storage must outlive the object.
#include "common/guid.h"
#include "datasync/zul/object_credentials.h"
#include "serialization/credential_pair.h"

#include <cstdint>
#include <vector>

namespace PolicyManagement {
namespace Managed {

class PolicySecretStore {
public:
    explicit PolicySecretStore(Core::ProtectedStorage* storage);

    // The stored packed map; false, `packed` untouched, when the policy has none.
    bool ReadPacked(const Common::GUID& id, std::vector<uint8_t>& packed);
    // The stored map; empty when the policy has none. A packed map that does not read is
    // thrown.
    CustomSerialization::PasswordMap ReadMap(const Common::GUID& id);
    void WritePacked(const Common::GUID& id, const std::vector<uint8_t>& packed);
    void WriteMap(const Common::GUID& id, const CustomSerialization::PasswordMap& map);
    bool Remove(const Common::GUID& id);

    static std::vector<uint8_t> Pack(const CustomSerialization::PasswordMap& map);
    static CustomSerialization::PasswordMap Unpack(const std::vector<uint8_t>& packed);

private:
    ZUL::ObjectCredentials m_credentials;
};

}  // namespace Managed
}  // namespace PolicyManagement
