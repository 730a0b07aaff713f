/*
 * Stores each category as base64 XML in one registry value and lays single registry values, then
 * policy values, over it on reading. A read takes the lock, lets EnsureStored supply the packet
 * bytes and loads the object through nested deserializers. A write takes the same lock, passes the
 * object through a comparing serializer first, and only then through the one that updates the
 * registry. The private helpers take no lock themselves: the two public entry points hold it, and
 * a std::mutex must not be locked twice by one thread.
 */
#include "configuration/configuration_storage.h"

#include "common/message_catalogue.h"
#include "common/registry.h"
#include "common/trace.h"
#include "configuration/category_helper.h"
#include "configuration/configuration_error.h"
#include "configuration/configuration_utils.h"
#include "serialization/dual_archive.h"
#include "serialization/field_scope.h"
#include "serialization/registry_archive.h"
#include "serialization/xml/xml_packet.h"

namespace ConfigurationManagement {

const char16_t kCurrentConfigurationValue[] = u"CurrentConfiguration";

namespace {

const uint64_t kSiteNotSupported = 0x6400c1869564b476ull;
const uint64_t kSiteStoreFailed = 0x6400c1869564b488ull;
const uint64_t kSitePolicyConflict = 0x6400c1869564b43dull;

// Saving and loading must use the same name, and it is also the first segment of the prefix that
// ConfigurationPathTransformer strips. If only this one changed, the registry paths would keep
// their full archive form and match no single value.
const char kSerializedConfigField[] = "SerializedConfig";
const uint32_t kErrorWriteProtect = 19;
const uint32_t kErrorDiskFull = 112;
const uint32_t kRestoredMessage = 1;


Common::Error NotSupported(uint32_t category)
{
    Common::Error e = Common::Error::FromCatalogue(kSiteNotSupported, ErrorCode::kCategoryNotSupported,
                                                   CatalogueText::kCategoryNotSupported);
    e.SetParameter("category", static_cast<int64_t>(category));
    return e;
}

// Whether the failure is the file system's refusal of any write: the disk is full or
// mounted read-only (ERROR_DISK_FULL, ERROR_WRITE_PROTECT).
bool IsFileSystemRefusal(const Common::Error& e)
{
    // Follows the chain of reasons, because StoreBytes wraps a failed value write in kStoreFailed
    // and the system error then sits one level down. The loop ends at the first reason that is no
    // failure.
    for (Common::Error r = e; r.IsFailure(); r = r.Reason()) {
        int64_t code = 0;
        // The parameter is compared as an HRESULT, so the Win32 numbers are converted first: 112
        // becomes 0x80070070 and 19 becomes 0x80070013.
        if (r.Code() == Common::ErrorCode::kSystem && r.GetIntParameter("code", code) &&
            (code == Common::HResultFromWin32(kErrorDiskFull) || code == Common::HResultFromWin32(kErrorWriteProtect)))
            return true;
    }
    return false;
}

std::unique_ptr<Serialization::PathTransformer> NewTransformer()
{
    return std::make_unique<Utils::ConfigurationPathTransformer>();
}

// The policy check of every field: a field whose value exists under the policy key must
// hold that value, whether or not its path is one the category keeps in step on writes.
class PolicyComparison : public Serialization::Destination {
public:
    explicit PolicyComparison(const std::u16string& policyKey) : m_key(policyKey) {}

    // Builds a compare-mode destination for each field, with that field's own path as its whole
    // path list, so no field is skipped. The path is transformed beforehand, hence the null
    // transformer: SerializedConfig.ConfigurationBase.impl.LogCleanupRules.MaxSize is looked up as
    // value MaxSize in subkey LogCleanupRules of the policy key. A difference surfaces as
    // kInconsistentSerialize, which CheckAgainstPolicy translates.
    void Put(const std::string& path, Serialization::ValueKind kind, const std::u16string& text) override
    {
        const std::string place = m_transformer.Transform(path);
        Serialization::RegistryDestination(m_key, Serialization::RegistryDestination::kCompare, nullptr, {place})
            .Put(place, kind, text);
    }

private:
    std::u16string m_key;
    Utils::ConfigurationPathTransformer m_transformer;
};

}  // namespace

ConfigurationStorage::ConfigurationStorage(const std::u16string& rootKey, const std::vector<uint32_t>& categories)
    : m_root(rootKey)
{
    for (uint32_t category : categories) {
        std::unique_ptr<CategoryHelper> helper = CreateCategoryHelper(category);
        // Only the paths are kept; the helper is dropped and later calls create another. The map
        // sorts its keys, so the list {3, 1, 3} is kept as 1 and 3.
        m_categories.emplace(category, helper->GetOverridePaths());
    }
}

std::vector<uint32_t> ConfigurationStorage::Categories() const
{
    std::vector<uint32_t> numbers;
    for (const auto& entry : m_categories)
        numbers.push_back(entry.first);
    return numbers;
}

// Doubles as the check that a category is kept here: several methods call it only for its
// exception. The map is filled in the constructor and not changed afterwards, so the reference
// stays valid for the storage's lifetime and needs no lock.
const std::set<std::string>& ConfigurationStorage::OverridePaths(uint32_t category) const
{
    auto found = m_categories.find(category);
    if (found == m_categories.end())
        throw NotSupported(category);
    return found->second;
}

std::u16string ConfigurationStorage::RelativePath(uint32_t category) const
{
    // Called for its exception alone; a category that has a helper but was not listed would
    // otherwise get a key.
    OverridePaths(category);
    return Common::MessageCatalogue::String(CatalogueText::kBrandName) + u"\\" + m_root + u"\\Configuration\\" +
           CreateCategoryHelper(category)->GetCategoryName();
}

std::u16string ConfigurationStorage::CategoryKey(uint32_t category) const
{
    return u"SOFTWARE\\" + RelativePath(category);
}

std::u16string ConfigurationStorage::PolicyKey(uint32_t category) const
{
    return u"SOFTWARE\\Policies\\" + RelativePath(category);
}

ConfigurationPtr ConfigurationStorage::ReadCategory(uint32_t category, bool getDefault)
{
    // Comes before the getDefault branch, so an unlisted category is refused in both modes.
    OverridePaths(category);
    if (getDefault)
        return ConfigurationPtr(CreateCategoryHelper(category)->CreateConfiguration().release());

    // Covers the loading as well as the stored bytes, since the single values are read from the
    // registry too; a write in between would combine two configurations.
    std::lock_guard<std::mutex> hold(m_lock);
    const std::vector<uint8_t> bytes = EnsureStored(category);
    // The deserializer is given a pointer into bytes, which is declared earlier and therefore
    // outlives it.
    std::unique_ptr<Serialization::Deserializer> d = CreateDeserializer(category, bytes);
    ConfigurationPtr configuration;
    Serialization::DeserializerFieldScope field(*d, kSerializedConfigField);
    LoadConfigurationBase(*d, configuration);
    field.Close();
    return configuration;
}

void ConfigurationStorage::WriteCategory(const ConfigurationPtr& configuration)
{
    if (!configuration)
        return;
    const uint32_t category = configuration->GetCategory();
    OverridePaths(category);
    std::lock_guard<std::mutex> hold(m_lock);
    // A complete pass of its own, before the writing serializer exists. Comparing and writing in
    // one pass could meet a conflict after earlier fields had already changed registry values.
    CheckAgainstPolicy(configuration);
    std::unique_ptr<Serialization::Serializer> s = CreateSerializer(Mode::kWrite, category);
    SaveConfiguration(*s, configuration);
}

std::vector<uint8_t> ConfigurationStorage::EnsureStored(uint32_t category)
{
    std::vector<uint8_t> stored = LoadStoredBytes(CategoryKey(category));
    // Empty bytes stand alike for a missing value, a value of another type and text that does not
    // decode.
    if (!stored.empty())
        return stored;
    ConfigurationPtr defaults(CreateCategoryHelper(category)->CreateConfiguration().release());
    // The plain mode leaves single registry values alone, where kWrite would overwrite them with
    // defaults, and it compares no policy, so a policy that differs from the defaults cannot block
    // a restore.
    std::unique_ptr<Serialization::Serializer> s = CreateSerializer(Mode::kPlain, category);
    const std::vector<uint8_t> bytes = Serialized(*s, defaults);
    try {
        StoreBytes(category, bytes);
    } catch (const Common::Error& e) {
        if (!IsFileSystemRefusal(e))
            throw;
        // A full or read-only disk leaves the category readable: its starting values are
        // answered now and stored by the first read once the disk takes writes again.
        Common::Trace::LogError(Common::Trace::kWarning, e);
        // ReadCategory still lays registry and policy values over these bytes, just as over stored
        // ones.
        return bytes;
    }
    Common::Trace::LogMessage(Common::Trace::kInformation, kConfigurationManagerId, kRestoredMessage,
                              Common::MessageCatalogue::String(CatalogueText::kRestored));
    // Reads the value back, so the caller decodes what the registry now holds.
    return LoadStoredBytes(CategoryKey(category));
}

void ConfigurationStorage::CheckAgainstPolicy(const ConfigurationPtr& configuration)
{
    try {
        std::unique_ptr<Serialization::Serializer> s =
            CreateSerializer(Mode::kPolicyCheck, configuration->GetCategory());
        // The returned packet is discarded; the pass is made only so that PolicyComparison sees
        // the fields.
        Serialized(*s, configuration);
    } catch (const Common::Error& e) {
        // Only a value mismatch is a policy conflict. Other failures, such as an unreadable policy
        // key, keep their own code.
        if (e.Code() != Serialization::ErrorCode::kInconsistentSerialize)
            throw;
        Common::Error conflict = Common::Error::FromCatalogue(kSitePolicyConflict, ErrorCode::kPolicyConflict,
                                                              CatalogueText::kPolicyConflict);
        conflict.SetCause(e);
        throw conflict;
    }
}

std::unique_ptr<Serialization::Serializer> ConfigurationStorage::CreateSerializer(Mode mode, uint32_t category)
{
    // All modes start from the packet, because Serialized takes its output from whichever
    // serializer it is handed.
    std::unique_ptr<Serialization::Serializer> packet =
        Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    switch (mode) {
    case Mode::kPlain: return packet;
    case Mode::kPolicyCheck:
        return Serialization::MakeDualSerializer(std::move(packet),
                                                 std::make_unique<PolicyComparison>(PolicyKey(category)));
    case Mode::kWrite:
    default:
        return Serialization::MakeDualSerializer(
            std::move(packet),
            std::make_unique<Serialization::RegistryDestination>(CategoryKey(category),
                                                                 Serialization::RegistryDestination::kWrite,
                                                                 NewTransformer(), OverridePaths(category)));
    }
}

std::unique_ptr<Serialization::Deserializer> ConfigurationStorage::CreateDeserializer(uint32_t category,
                                                                                      const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<Serialization::Deserializer> packet =
        Serialization::CreateXMLPacketDeserializer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    // The nesting sets the precedence: the inner pair lays category values over the packet, the
    // outer pair lays policy values over that result. With a stored trace level of 3 and a policy
    // value of 4, the object loads with 4.
    std::unique_ptr<Serialization::Deserializer> registry = Serialization::MakeDualDeserializer(
        std::move(packet), std::make_unique<Serialization::RegistrySource>(CategoryKey(category), NewTransformer()));
    return Serialization::MakeDualDeserializer(
        std::move(registry), std::make_unique<Serialization::RegistrySource>(PolicyKey(category), NewTransformer()));
}

std::vector<uint8_t> ConfigurationStorage::Serialized(Serialization::Serializer& s,
                                                      const ConfigurationPtr& configuration)
{
    Serialization::SerializerFieldScope field(s, kSerializedConfigField);
    SaveConfigurationBase(s, configuration);
    // The scope object lives until the function returns, so without this call GetOutput would run
    // while the field is still open.
    field.Close();
    return s.GetOutput();
}

void ConfigurationStorage::SaveConfiguration(Serialization::Serializer& s, const ConfigurationPtr& configuration)
{
    // The argument is evaluated first: the single registry values are handled while the fields are
    // serialized, and the packet text is stored afterwards.
    StoreBytes(configuration->GetCategory(), Serialized(s, configuration));
}

void ConfigurationStorage::StoreBytes(uint32_t category, const std::vector<uint8_t>& bytes)
{
    const std::u16string text = Base64Encode(bytes);
    const std::u16string key = CategoryKey(category);
    Common::RegKeyPtr opened;
    Common::Error e = Common::CreateRegKey(Common::HKEY_LOCAL_MACHINE, key, 0, opened);
    // Thrown as it is, while a failed value write below is wrapped; IsFileSystemRefusal recognises
    // both forms because it searches the reasons.
    if (e.IsFailure())
        throw e;
    e = Common::WriteRegKeyValue(opened, kCurrentConfigurationValue, Common::RegVariant(text));
    if (e.IsFailure()) {
        Common::Error failed =
            Common::Error::FromCatalogue(kSiteStoreFailed, ErrorCode::kStoreFailed, CatalogueText::kStoreFailed);
        failed.SetCause(e);
        throw failed;
    }
}

std::vector<uint8_t> ConfigurationStorage::LoadStoredBytes(const std::u16string& key)
{
    std::u16string text;
    Common::Error e = Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, key, 0, kCurrentConfigurationValue, text);
    if (e.IsSuccess())
        return Base64Decode(text);
    // A store that cannot be read is no missing configuration: restoring the defaults over
    // it would lose the one stored.
    if (e.Code() != Common::ErrorCode::kRegistryKeyNotFound && e.Code() != Common::ErrorCode::kRegistryValueNotFound &&
        e.Code() != Common::ErrorCode::kRegistryTypeMismatch)
        throw e;
    // Reached for a missing key, a missing value or a value of another type, which EnsureStored
    // answers by restoring the defaults.
    return {};
}

}  // namespace ConfigurationManagement
