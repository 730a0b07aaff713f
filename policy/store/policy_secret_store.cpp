/*
 * Keeps the passwords of a policy as one packed blob per GUID in the protected storage. The map
 * calls are layers over the packed ones: WriteMap packs and hands over to WritePacked, ReadMap
 * goes through ReadPacked and unpacks, so both forms reach the same entry.
 */
#include "policy/store/policy_secret_store.h"

#include "policy/store/packed_object.h"
#include "serialization/generic_forms.h"

namespace PolicyManagement {
namespace Managed {

PolicySecretStore::PolicySecretStore(Core::ProtectedStorage* storage)
    : m_credentials(ZUL::kObjectCredentialsPrefix, storage)
{
}

bool PolicySecretStore::ReadPacked(const Common::GUID& id, std::vector<uint8_t>& packed)
{
    return m_credentials.TryRead(id, packed);
}

CustomSerialization::PasswordMap PolicySecretStore::ReadMap(const Common::GUID& id)
{
    std::vector<uint8_t> packed;
    // Absence ends here, so Unpack is never given the empty buffer of a policy without an entry.
    if (!ReadPacked(id, packed))
        return CustomSerialization::PasswordMap();
    return Unpack(packed);
}

void PolicySecretStore::WritePacked(const Common::GUID& id, const std::vector<uint8_t>& packed)
{
    m_credentials.Write(id, packed);
}

void PolicySecretStore::WriteMap(const Common::GUID& id, const CustomSerialization::PasswordMap& map)
{
    // An empty map is packed and written too; only Remove takes the entry away.
    WritePacked(id, Pack(map));
}

bool PolicySecretStore::Remove(const Common::GUID& id) { return m_credentials.Remove(id); }

std::vector<uint8_t> PolicySecretStore::Pack(const CustomSerialization::PasswordMap& map)
{
    return PackSerializedObject([&](Serialization::Serializer& s) { Serialization::SaveStringMap(s, map); });
}

CustomSerialization::PasswordMap PolicySecretStore::Unpack(const std::vector<uint8_t>& packed)
{
    CustomSerialization::PasswordMap map;
    UnpackSerializedObject(packed, [&](Serialization::Deserializer& d) { Serialization::LoadStringMap(d, map); });
    return map;
}

}  // namespace Managed
}  // namespace PolicyManagement
