#include "network/network_settings.h"

#include "common/registry.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "network/test_helpers.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Network::ComputerBrowserConfig;
using Network::EncryptionOptions;

const std::u16string kPorts = u"SOFTWARE\\Vornite\\Network";
const std::u16string kClient = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client";
const std::u16string kServer = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server";
const std::u16string kCommon = u"SOFTWARE\\Policies\\Vornite\\Encryption";

// Settings as a table of (key, value name) -> number or text.
class TableReader : public Network::SettingsReader {
public:
    std::map<std::pair<std::u16string, std::u16string>, uint32_t> numbers;
    std::map<std::pair<std::u16string, std::u16string>, std::u16string> texts;

    bool ReadU32(const std::u16string& key, const std::u16string& name, uint32_t& value) override
    {
        auto it = numbers.find({key, name});
        if (it == numbers.end())
            return false;
        value = it->second;
        return true;
    }
    bool ReadString(const std::u16string& key, const std::u16string& name, std::u16string& value) override
    {
        auto it = texts.find({key, name});
        if (it == texts.end())
            return false;
        value = it->second;
        return true;
    }
};

struct PortCase {
    const char* what;
    std::map<std::u16string, uint32_t> set;
    uint32_t serverUdp, clientUdp, serverTcp;
};

TEST(NetworkSettings, PortAcceptanceRules)
{
    const PortCase cases[] = {
        {"nothing set", {}, 0, 0, 9876},
        {"all in range", {{u"ServerTCPPort", 1234}, {u"ServerUDPPort", 2000}, {u"ClientUDPPort", 2001}}, 2000, 2001, 1234},
        {"TCP port too large", {{u"ServerTCPPort", 0x10000}}, 0, 0, 9876},
        {"TCP port highest", {{u"ServerTCPPort", 0xFFFF}}, 0, 0, 0xFFFF},
        {"TCP port all ones", {{u"ServerTCPPort", 0xFFFFFFFF}}, 0, 0, 9876},
        {"TCP port 0", {{u"ServerTCPPort", 0}}, 0, 0, 0},
        {"server UDP too large", {{u"ServerUDPPort", 0x10000}}, 0, 0, 9876},
        {"server UDP all ones", {{u"ServerUDPPort", 0xFFFFFFFF}}, 0xFFFFFFFF, 0, 9876},
        {"client UDP equal to server UDP", {{u"ServerUDPPort", 5000}, {u"ClientUDPPort", 5000}}, 5000, 0, 9876},
        {"client UDP 0 with server UDP 0", {{u"ClientUDPPort", 0}}, 0, 0, 9876},
        {"client UDP all ones", {{u"ServerUDPPort", 5000}, {u"ClientUDPPort", 0xFFFFFFFF}}, 5000, 0xFFFFFFFF, 9876},
        {"client UDP too large", {{u"ClientUDPPort", 0x12345}}, 0, 0, 9876},
        {"client UDP differs", {{u"ClientUDPPort", 7}}, 0, 7, 9876},
    };
    for (const PortCase& c : cases) {
        TableReader reader;
        for (auto& kv : c.set)
            reader.numbers[{kPorts, kv.first}] = kv.second;
        ComputerBrowserConfig config;
        config.ServerTCPPort = 1;  // the loader starts from the defaults
        Network::LoadNetworkSettings(reader, config, false);
        EXPECT_EQ(config.ServerUDPPort, c.serverUdp) << c.what;
        EXPECT_EQ(config.ClientUDPPort, c.clientUdp) << c.what;
        EXPECT_EQ(config.ServerTCPPort, c.serverTcp) << c.what;
    }
}

TEST(NetworkSettings, GroupsPipeNameAndCertificate)
{
    TableReader reader;
    reader.texts[{u"Software\\Vornite\\Encryption\\Server", u"UseCertificate"}] = u"file:///etc/agent/cert.pem";
    ComputerBrowserConfig config;
    Network::LoadNetworkSettings(reader, config, true);
    ASSERT_EQ(config.groups.size(), 2u);
    std::string text;
    ASSERT_TRUE(config.groups[0].address.GetHostName(text));
    EXPECT_EQ(text, "239.255.219.45");
    EXPECT_EQ(config.groups[1].address.Family(), Network::kFamilyIPv6);
    ASSERT_TRUE(config.groups[1].address.GetHostName(text));
    EXPECT_EQ(text, "ff05::faa5:741e");
    EXPECT_EQ(config.groups[0].hopLimit, 32u);
    EXPECT_EQ(config.groups[1].hopLimit, 32u);
    EXPECT_EQ(config.UseCertificate, u"file:///etc/agent/cert.pem");
    EXPECT_EQ(config.optionText, "VorniteAgent");
    config.hostName = u"host.example";
    EXPECT_EQ(config.PrincipalName(), u"VorniteAgent/host.example");

    ComputerBrowserConfig without;
    Network::LoadNetworkSettings(reader, without, false);
    EXPECT_TRUE(without.groups.empty());
}

TEST(NetworkSettings, EncryptionDefaultsAndGoodValues)
{
    TableReader empty;
    EncryptionOptions o;
    o.ClientEncryption = 2;
    o.ClientCertificateAuthenticationSet = true;
    Network::LoadEncryptionOptions(empty, o);
    EXPECT_EQ(o.Words(), (std::vector<uint32_t>{1, 0, 0, 1, 1, 1, 0}));
    EXPECT_FALSE(o.ClientCertificateAuthenticationSet);

    TableReader reader;
    reader.numbers[{kClient, u"ClientEncryption"}] = 2;
    reader.numbers[{kClient, u"CertificateAuthentication"}] = 1;
    reader.numbers[{kClient, u"TrustSelfSigned"}] = 77;  // any non-zero value means yes
    reader.numbers[{kServer, u"ServerEncryption"}] = 0;
    reader.numbers[{kServer, u"CertificateAuthentication"}] = 2;
    reader.numbers[{kCommon, u"EncryptionCipherPreference"}] = 1;
    Network::LoadEncryptionOptions(reader, o);
    EXPECT_EQ(o.Words(), (std::vector<uint32_t>{2, 1, 1, 0, 2, 1, 1}));
    EXPECT_TRUE(o.ClientCertificateAuthenticationSet);

    // 0 given is a choice of its own, unlike 0 by default.
    TableReader off;
    off.numbers[{kClient, u"CertificateAuthentication"}] = 0;
    Network::LoadEncryptionOptions(off, o);
    EXPECT_EQ(o.ClientCertificateAuthentication, 0u);
    EXPECT_TRUE(o.ClientCertificateAuthenticationSet);
}

// The texts the log must show for each bad value; with no catalogue loaded the shipped
// texts are used.
TEST(NetworkSettings, BadEncryptionValuesAreLoggedAndDefaultsKept)
{
    const std::u16string encryption = u"Registry key 'EncryptionConfig' has an incorrect value. The default value is used.";
    const std::u16string authMode = u"Registry key 'AgentAuthMode' has an incorrect value. The default value is used.";
    const std::u16string cipher =
        u"Registry key 'EncryptionCipherPreference' has an incorrect value. The default value is used.";
    struct Case {
        std::u16string key, name;
        uint32_t value;
        std::u16string text;
    } cases[] = {
        {kClient, u"ClientEncryption", 3, encryption},
        {kServer, u"ServerEncryption", 0xFFFFFFFF, encryption},
        {kClient, u"CertificateAuthentication", 3, authMode},
        {kServer, u"CertificateAuthentication", 9, authMode},
        {kCommon, u"EncryptionCipherPreference", 2, cipher},
    };
    for (const Case& c : cases) {
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        TableReader reader;
        reader.numbers[{c.key, c.name}] = c.value;
        EncryptionOptions o;
        Network::LoadEncryptionOptions(reader, o);
        EXPECT_EQ(o.Words(), (std::vector<uint32_t>{1, 0, 0, 1, 1, 1, 0})) << Common::WideToUtf8(c.name);
        EXPECT_FALSE(o.ClientCertificateAuthenticationSet) << Common::WideToUtf8(c.name);
        auto messages = log->Messages();
        ASSERT_EQ(messages.size(), 1u) << Common::WideToUtf8(c.name);
        EXPECT_EQ(messages[0].level, 3u);
        EXPECT_EQ(messages[0].source, 3u);
        EXPECT_EQ(messages[0].code, 0x30002u);
        EXPECT_EQ(messages[0].text, c.text);
    }
}

TEST(NetworkSettings, SSLHandshakeTimeout)
{
    const std::u16string bad = u"Registry key 'SSLHandshakeTimeout' has an incorrect value. The default value is used.";
    struct Case {
        const char* what;
        bool set;
        uint32_t value;
        uint32_t loaded;
        bool logged;
    } cases[] = {
        {"not set", false, 0, 10000, false},
        {"shorter", true, 2500, 2500, false},
        {"one millisecond", true, 1, 1, false},
        {"the longest", true, 600000, 600000, false},
        {"zero", true, 0, 10000, true},
        {"too long", true, 600001, 10000, true},
    };
    for (const Case& c : cases) {
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        TableReader reader;
        if (c.set)
            reader.numbers[{kPorts, u"SSLHandshakeTimeout"}] = c.value;
        ComputerBrowserConfig config;
        Network::LoadNetworkSettings(reader, config, false);
        EXPECT_EQ(config.SSLHandshakeTimeoutMs, c.loaded) << c.what;
        auto messages = log->Messages();
        ASSERT_EQ(messages.size(), c.logged ? 1u : 0u) << c.what;
        if (c.logged) {
            EXPECT_EQ(messages[0].level, 3u);
            EXPECT_EQ(messages[0].text, bad);
        }
    }
    // The process's deadline, which every handshake without one of its own runs under.
    EXPECT_EQ(Network::GetSSLHandshakeTimeout(), 10000u);
    Network::SetSSLHandshakeTimeout(2500);
    EXPECT_EQ(Network::GetSSLHandshakeTimeout(), 2500u);
    Network::SetSSLHandshakeTimeout(0);
    EXPECT_EQ(Network::GetSSLHandshakeTimeout(), 10000u);
}

TEST(NetworkSettings, BadValueTextsComeFromTheCatalogueWhenLoaded)
{
    ASSERT_TRUE(
        CommonTesting::LoadCatalogue({{1434, u"catalogue 1434"}, {1423, u"catalogue 1423"}, {1426, u"catalogue 1426"}})
            .IsSuccess());

    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    TableReader reader;
    reader.numbers[{kClient, u"ClientEncryption"}] = 5;
    reader.numbers[{kServer, u"CertificateAuthentication"}] = 5;
    reader.numbers[{kCommon, u"EncryptionCipherPreference"}] = 5;
    EncryptionOptions o;
    Network::LoadEncryptionOptions(reader, o);
    auto messages = log->Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, u"catalogue 1434");
    EXPECT_EQ(messages[1].text, u"catalogue 1423");
    EXPECT_EQ(messages[2].text, u"catalogue 1426");
    // Empty catalogue texts (the key paths, the pipe name) fall back to the shipped ones.
    ComputerBrowserConfig config;
    Network::LoadNetworkSettings(reader, config, false);
    EXPECT_EQ(config.optionText, "VorniteAgent");
}

TEST(NetworkSettings, DefaultReaderIsUsedWhenInstalled)
{
    TableReader reader;
    reader.numbers[{kPorts, u"ServerTCPPort"}] = 4321;
    Network::SettingsReader* old = Network::SetDefaultSettingsReader(&reader);
    ComputerBrowserConfig config;
    Network::LoadNetworkSettings(config, false);
    Network::SetDefaultSettingsReader(old);
    EXPECT_EQ(config.ServerTCPPort, 4321u);
}

// Without an installed reader the settings come from the registry store.
TEST(NetworkSettings, RegistryStoreIsTheDefaultReader)
{
    NetworkTest::StateDir state;
    const std::u16string client = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client";
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kPorts, 0, u"ServerTCPPort",
                                      Common::RegVariant(uint32_t(2345)))
                    .IsSuccess());
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kPorts, 0, u"ServerUDPPort",
                                      Common::RegVariant(std::u16string(u"7000")))
                    .IsSuccess());
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, client, 0, u"ClientEncryption",
                                      Common::RegVariant(uint32_t(2)))
                    .IsSuccess());
    ComputerBrowserConfig config;
    Network::LoadNetworkSettings(config, false);
    EXPECT_EQ(config.ServerTCPPort, 2345u);
    EXPECT_EQ(config.ServerUDPPort, 0u) << "a text where a number belongs is not a port";
    Network::EncryptionOptions options;
    Network::LoadEncryptionOptions(options);
    EXPECT_EQ(options.ClientEncryption, 2u);
}

struct EncodeCase {
    uint32_t encryption, trust, certificateAuth;
    uint16_t word;
};

TEST(CapabilityWord, EncodesBitForBit)
{
    const EncodeCase cases[] = {
        {0, 0, 0, 0x0010}, {1, 0, 0, 0x0011}, {2, 0, 0, 0x0012}, {0, 1, 0, 0x0014},
        {0, 0, 1, 0x0030}, {0, 0, 2, 0x0050}, {2, 1, 2, 0x0056}, {1, 1, 1, 0x0035},
    };
    for (const EncodeCase& c : cases) {
        EncryptionOptions o;
        o.ClientEncryption = c.encryption;
        o.TrustSelfSigned = c.trust;
        o.ClientCertificateAuthentication = c.certificateAuth;
        o.ServerEncryption = 2;  // the server half takes no part
        uint16_t word = 0xFFF7;   // every bit but the certificate mode is rebuilt
        Network::EncodeCapabilityWord(o, word);
        EXPECT_EQ(word, c.word) << c.encryption << c.trust << c.certificateAuth;
        uint16_t withMode = 0;
        Network::SetCapabilityCertificateMode(true, withMode);
        Network::EncodeCapabilityWord(o, withMode);
        EXPECT_EQ(withMode, c.word | 0x0008);
        Network::SetCapabilityCertificateMode(false, withMode);
        EXPECT_EQ(withMode, c.word);
    }
}

TEST(CapabilityWord, DecodesIntoThePeerHalf)
{
    struct Case {
        uint16_t word;
        uint32_t encryption, flag, certificateAuth;
    } cases[] = {
        {0x0010, 0, 0, 0}, {0x0011, 1, 0, 0}, {0x0012, 2, 0, 0}, {0x0013, 2, 0, 0}, {0x0014, 0, 1, 0},
        {0x0030, 0, 0, 1}, {0x0050, 0, 0, 2}, {0x0070, 0, 0, 2}, {0xFF96, 2, 1, 0},
        // Bit 4 clear: the certificate-authentication mode stays as it was (7 here).
        {0x0060, 0, 0, 7}, {0x0001, 1, 0, 7},
    };
    for (const auto& c : cases) {
        EncryptionOptions o;
        o.ClientEncryption = 9;
        o.ServerCertificateAuthentication = 7;
        Network::DecodeCapabilityWord(c.word, o);
        EXPECT_EQ(o.ServerEncryption, c.encryption) << std::hex << c.word;
        EXPECT_EQ(o.ServerFlag, c.flag) << std::hex << c.word;
        EXPECT_EQ(o.ServerCertificateAuthentication, c.certificateAuth) << std::hex << c.word;
        EXPECT_EQ(o.ClientEncryption, 9u);
    }
}

}  // namespace
