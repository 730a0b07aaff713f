#include "security/certificate_use.h"

#include "common/message_catalogue.h"
#include "common/registry.h"

namespace {

const uint32_t kTextServerKey = 1227;
const char16_t kValueName[] = u"UseCertificate";
const uint32_t kView64 = 0;
const uint32_t kView32 = 3;

class RegistryValue : public UseCertificateRegistry {
public:
    Common::Error Exists(uint32_t view, bool& exists) override
    {
        return Common::RegValueExists(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), view, kValueName, exists);
    }
    Common::Error Read(uint32_t view, std::u16string& text) override
    {
        return Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), view, kValueName, text);
    }
    Common::Error Write(uint32_t view, const std::u16string& text) override
    {
        return Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), view, kValueName,
                                     Common::RegVariant(text));
    }
    Common::Error Delete(uint32_t view) override
    {
        return Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), view, kValueName);
    }
};

}  // namespace

std::u16string EncryptionServerKeyPath()
{
    return Common::MessageCatalogue::StringOr(kTextServerKey, u"Software\\Vornite\\Encryption\\Server");
}

UseCertificateRegistry& TheUseCertificateRegistry()
{
    static RegistryValue registry;
    return registry;
}

void MigrateUseCertificate(UseCertificateRegistry& registry)
{
    bool exists = false;
    if (registry.Exists(kView64, exists).IsFailure() || exists)
        return;
    std::u16string text;
    if (registry.Read(kView32, text).IsFailure())
        return;
    if (registry.Write(kView64, text).IsFailure())
        return;
    registry.Delete(kView32);
}

void MigrateUseCertificate()
{
    MigrateUseCertificate(TheUseCertificateRegistry());
}

std::unique_ptr<Network::Uri> GetUseCertificateLocation(UseCertificateRegistry& registry)
{
    MigrateUseCertificate(registry);
    std::u16string text;
    if (registry.Read(kView64, text).IsFailure() || text.empty())
        return nullptr;
    return Network::Uri::Create(text);
}

std::unique_ptr<Network::Uri> GetUseCertificateLocation()
{
    return GetUseCertificateLocation(TheUseCertificateRegistry());
}
