#pragma once
// ConfigurationManagement::ConfigurationStorage: where each supported category lives in the
// registry, and how it is read and written there. It keeps no configuration in memory.
//
// Under HKEY_LOCAL_MACHINE, with R(c) = brand (catalogue text 69) \ root key \ "Configuration"
// \ category name: the category key K(c) = "SOFTWARE\" R(c) holds the REG_SZ value
// "CurrentConfiguration", the base64 text of an XML packet (with byte-order mark and
// declaration) whose one top field "SerializedConfig" holds the object's "ConfigurationBase"
// record; single values of the object's fields may lie below K(c) (registry values) and below
// the policy key P(c) = "SOFTWARE\Policies\" R(c) (policy values), at the path of the field
// (configuration/configuration_utils.h) split at its dots into subkeys and a value name.
//
// ReadCategory gives a policy value precedence over a registry value, and that over the stored
// one; a category whose stored text is missing or does not decode is first restored from its
// starting values (logged once, component 182, number 1, catalogue text 204). Where the disk
// is full or read-only the starting values are answered without being stored (the refusal
// logged as a warning). With getDefault
// it returns the starting values and touches nothing. WriteCategory first compares every field
// that has a policy value with it (a difference is 0xb60007 with the registry's 0x9c0001 as
// reason, and nothing is written), then writes the existing registry values of the category's
// override paths (never creating one) and the stored text (0xb60003 when it cannot be
// written). A category outside the supported list is 0xb60002. The registry's and archives'
// errors pass on.
//
// Thread safety: one lock serialises the reads, the restores and the writes, so that two
// writers of one category never store a mix of both objects.
#include "configuration/records/configuration_base.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ConfigurationManagement {

extern const char16_t kCurrentConfigurationValue[];  // "CurrentConfiguration"

class ConfigurationStorage {
public:
    // Throws 0xb60006 for a listed number that has no category helper; a number listed twice
    // is kept once.
    ConfigurationStorage(const std::u16string& rootKey, const std::vector<uint32_t>& categories);

    ConfigurationPtr ReadCategory(uint32_t category, bool getDefault);
    // An empty pointer does nothing.
    void WriteCategory(const ConfigurationPtr& configuration);

    // K(c) and P(c) of a category the storage keeps.
    std::u16string CategoryKey(uint32_t category) const;
    std::u16string PolicyKey(uint32_t category) const;
    std::vector<uint32_t> Categories() const;

private:
    enum class Mode { kPlain, kPolicyCheck, kWrite };

    const std::set<std::string>& OverridePaths(uint32_t category) const;
    std::u16string RelativePath(uint32_t category) const;
    // The stored bytes of the category, restoring its starting values first when there are
    // none; those values unstored where the disk takes no writes.
    std::vector<uint8_t> EnsureStored(uint32_t category);
    void CheckAgainstPolicy(const ConfigurationPtr& configuration);
    std::unique_ptr<Serialization::Serializer> CreateSerializer(Mode mode, uint32_t category);
    std::unique_ptr<Serialization::Deserializer> CreateDeserializer(uint32_t category,
                                                                    const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> Serialized(Serialization::Serializer& s, const ConfigurationPtr& configuration);
    void SaveConfiguration(Serialization::Serializer& s, const ConfigurationPtr& configuration);
    void StoreBytes(uint32_t category, const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> LoadStoredBytes(const std::u16string& key);

    std::u16string m_root;
    std::map<uint32_t, std::set<std::string>> m_categories;
    std::mutex m_lock;
};

}  // namespace ConfigurationManagement
