#include "network/network_settings.h"

#include "common/message_catalogue.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/network_error.h"

#include <atomic>

namespace Network {

const char16_t kNetworkSettingsKey[] = u"SOFTWARE\\Vornite\\Network";
const char kMulticastGroupIPv4[] = "239.255.219.45";
const char kMulticastGroupIPv6[] = "FF05::fAA5:741E";

namespace {

std::atomic<SettingsReader*> g_defaultReader{nullptr};
std::atomic<uint32_t> g_handshakeTimeoutMs{kDefaultSSLHandshakeTimeoutMs};

// The registry store under HKEY_LOCAL_MACHINE: the reader when none is installed.
class RegistrySettings : public SettingsReader {
public:
    bool ReadU32(const std::u16string& key, const std::u16string& name, uint32_t& value) override
    {
        Common::RegVariant v;
        if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, v).IsFailure())
            return false;
        const uint32_t* n = boost::get<uint32_t>(&v);
        if (!n)
            return false;
        value = *n;
        return true;
    }
    bool ReadString(const std::u16string& key, const std::u16string& name, std::u16string& value) override
    {
        return Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, key, 0, name, value).IsSuccess();
    }
};

SettingsReader& DefaultReader()
{
    static RegistrySettings registry;
    SettingsReader* r = g_defaultReader.load();
    return r ? *r : registry;
}

enum : uint32_t {
    kTextEncryptionServerKey = 1227,
    kTextClientKey = 1230,
    kTextEncryptionKey = 1231,
    kTextServerKey = 1232,
    kTextBadCertificateMode = 1423,
    kTextBadCipherPreference = 1426,
    kTextBadEncryptionMode = 1434,
    kTextPipeName = 2214,
};

void LogBadValue(uint32_t textNumber, const char16_t* fallback)
{
    Common::Trace::LogMessage(Common::Trace::kWarning, 3, ErrorCode::kGeneral,
                              Common::MessageCatalogue::StringOr(textNumber, fallback));
}

// A mode value 0, 1 or 2; anything else keeps the default and is logged. True when a value
// was taken.
bool ReadMode(SettingsReader& reader, const std::u16string& key, const char16_t* name, uint32_t& field,
              uint32_t badText, const char16_t* badFallback)
{
    uint32_t value = 0;
    if (!reader.ReadU32(key, name, value))
        return false;
    if (value <= 2) {
        field = value;
        return true;
    }
    LogBadValue(badText, badFallback);
    return false;
}

const char16_t kBadEncryption[] = u"Registry key 'EncryptionConfig' has an incorrect value. The default value is used.";
const char16_t kBadCertificate[] = u"Registry key 'AgentAuthMode' has an incorrect value. The default value is used.";
const char16_t kBadCipher[] =
    u"Registry key 'EncryptionCipherPreference' has an incorrect value. The default value is used.";
const char16_t kBadHandshakeTimeout[] =
    u"Registry key 'SSLHandshakeTimeout' has an incorrect value. The default value is used.";

}  // namespace

SettingsReader* SetDefaultSettingsReader(SettingsReader* reader) { return g_defaultReader.exchange(reader); }
SettingsReader* GetDefaultSettingsReader() { return g_defaultReader.load(); }

std::vector<uint32_t> EncryptionOptions::Words() const
{
    return {ClientEncryption, ClientCertificateAuthentication, TrustSelfSigned, ServerEncryption,
            ServerCertificateAuthentication, ServerFlag, EncryptionCipherPreference};
}

void LoadEncryptionOptions(SettingsReader& reader, EncryptionOptions& options)
{
    options = EncryptionOptions();
    using Common::MessageCatalogue;
    const std::u16string client =
        MessageCatalogue::StringOr(kTextClientKey, u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client");
    const std::u16string server =
        MessageCatalogue::StringOr(kTextServerKey, u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server");
    const std::u16string common =
        MessageCatalogue::StringOr(kTextEncryptionKey, u"SOFTWARE\\Policies\\Vornite\\Encryption");

    ReadMode(reader, client, u"ClientEncryption", options.ClientEncryption, kTextBadEncryptionMode, kBadEncryption);
    options.ClientCertificateAuthenticationSet =
        ReadMode(reader, client, u"CertificateAuthentication", options.ClientCertificateAuthentication,
                 kTextBadCertificateMode, kBadCertificate);
    uint32_t value = 0;
    if (reader.ReadU32(client, u"TrustSelfSigned", value))
        options.TrustSelfSigned = value != 0 ? 1 : 0;
    ReadMode(reader, server, u"ServerEncryption", options.ServerEncryption, kTextBadEncryptionMode, kBadEncryption);
    ReadMode(reader, server, u"CertificateAuthentication", options.ServerCertificateAuthentication,
             kTextBadCertificateMode, kBadCertificate);
    if (reader.ReadU32(common, u"EncryptionCipherPreference", value)) {
        if (value <= 1)
            options.EncryptionCipherPreference = value;
        else
            LogBadValue(kTextBadCipherPreference, kBadCipher);
    }
}

void LoadEncryptionOptions(EncryptionOptions& options) { LoadEncryptionOptions(DefaultReader(), options); }

uint32_t LoadSSLHandshakeTimeout(SettingsReader& reader)
{
    uint32_t value = 0;
    if (!reader.ReadU32(kNetworkSettingsKey, u"SSLHandshakeTimeout", value))
        return kDefaultSSLHandshakeTimeoutMs;
    if (value == 0 || value > kMaxSSLHandshakeTimeoutMs) {
        Common::Trace::LogMessage(Common::Trace::kWarning, 3, ErrorCode::kGeneral, kBadHandshakeTimeout);
        return kDefaultSSLHandshakeTimeoutMs;
    }
    return value;
}

void SetSSLHandshakeTimeout(uint32_t ms) { g_handshakeTimeoutMs = ms != 0 ? ms : kDefaultSSLHandshakeTimeoutMs; }

uint32_t GetSSLHandshakeTimeout() { return g_handshakeTimeoutMs.load(); }

std::u16string ComputerBrowserConfig::PrincipalName() const
{
    return Common::WidenAscii(optionText) + u"/" + hostName;
}

void LoadNetworkSettings(SettingsReader& reader, ComputerBrowserConfig& config, bool addDefaultGroups)
{
    config = ComputerBrowserConfig();
    const std::u16string key = kNetworkSettingsKey;
    uint32_t value = 0;
    if (reader.ReadU32(key, u"ServerUDPPort", value) && (value < 0x10000 || value == 0xFFFFFFFFu))
        config.ServerUDPPort = value;
    if (reader.ReadU32(key, u"ClientUDPPort", value) &&
        ((value < 0x10000 && value != config.ServerUDPPort) || value == 0 || value == 0xFFFFFFFFu))
        config.ClientUDPPort = value;
    if (reader.ReadU32(key, u"ServerTCPPort", value) && value < 0x10000)
        config.ServerTCPPort = value;

    if (addDefaultGroups) {
        for (const char* text : {kMulticastGroupIPv4, kMulticastGroupIPv6}) {
            MulticastGroup g;
            g.address = ParseNumericAddress(text);
            g.hopLimit = kMulticastHopLimit;
            if (!g.address.IsEmpty())
                config.groups.push_back(g);
        }
    }

    LoadEncryptionOptions(reader, config.options);

    std::u16string certificate;
    const std::u16string serverKey =
        Common::MessageCatalogue::StringOr(kTextEncryptionServerKey, u"Software\\Vornite\\Encryption\\Server");
    if (reader.ReadString(serverKey, u"UseCertificate", certificate))
        config.UseCertificate = certificate;
    config.SSLHandshakeTimeoutMs = LoadSSLHandshakeTimeout(reader);

    std::u16string pipe = Common::MessageCatalogue::String(kTextPipeName);
    if (!pipe.empty())
        config.optionText = Common::WideToUtf8(pipe);
}

void LoadNetworkSettings(ComputerBrowserConfig& config, bool addDefaultGroups)
{
    LoadNetworkSettings(DefaultReader(), config, addDefaultGroups);
}

void EncodeCapabilityWord(const EncryptionOptions& clientHalf, uint16_t& word)
{
    uint16_t w = word & 0x0008;  // the certificate-mode bit is set on its own
    if (clientHalf.ClientEncryption == 1)
        w |= 0x0001;
    else if (clientHalf.ClientEncryption == 2)
        w |= 0x0002;
    if (clientHalf.TrustSelfSigned != 0)
        w |= 0x0004;
    w |= 0x0010;
    if (clientHalf.ClientCertificateAuthentication == 1)
        w |= 0x0020;
    else if (clientHalf.ClientCertificateAuthentication == 2)
        w |= 0x0040;
    word = w;
}

void SetCapabilityCertificateMode(bool on, uint16_t& word)
{
    if (on)
        word |= 0x0008;
    else
        word &= static_cast<uint16_t>(~0x0008);
}

void DecodeCapabilityWord(uint16_t word, EncryptionOptions& peerHalf)
{
    peerHalf.ServerEncryption = (word & 0x0002) ? 2u : (word & 0x0001);
    peerHalf.ServerFlag = (word & 0x0004) ? 1u : 0u;
    if (word & 0x0010)
        peerHalf.ServerCertificateAuthentication = (word & 0x0040) ? 2u : ((word & 0x0020) ? 1u : 0u);
}

}  // namespace Network
