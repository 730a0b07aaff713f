#pragma once
// The agent's network settings: ports, multicast groups, the encryption options, the
// server certificate setting and the pipe name, read from the registry; and the capability
// word that carries a client's encryption options to its peer.
#include "network/socket_address.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Network {

// Where the settings are read from: HKLM key paths and value names. The registry store
// implements it; tests give a table.
class SettingsReader {
public:
    virtual ~SettingsReader() = default;
    // False when the key or the value is missing or the value is of another type.
    virtual bool ReadU32(const std::u16string& key, const std::u16string& name, uint32_t& value) = 0;
    virtual bool ReadString(const std::u16string& key, const std::u16string& name, std::u16string& value) = 0;
};

// The reader that LoadNetworkSettings and LoadEncryptionOptions use when given none (the
// registry store installs itself at start-up). Without one, every setting keeps its
// default. The reader must outlive its use; null removes it.
SettingsReader* SetDefaultSettingsReader(SettingsReader* reader);
SettingsReader* GetDefaultSettingsReader();

// Key of the port settings ("ServerTCPPort", "ServerUDPPort", "ClientUDPPort"), under HKLM.
extern const char16_t kNetworkSettingsKey[];

// How long a TLS handshake may take, on either side, before the peer is dropped: the
// value "SSLHandshakeTimeout" (milliseconds) under kNetworkSettingsKey, 10 s by default.
// A value of 0 or above kMaxSSLHandshakeTimeoutMs keeps the default and is logged.
constexpr uint32_t kDefaultSSLHandshakeTimeoutMs = 10000;
constexpr uint32_t kMaxSSLHandshakeTimeoutMs = 600000;
uint32_t LoadSSLHandshakeTimeout(SettingsReader& reader);
// The deadline every handshake of the process runs under unless its parameters name one;
// the start-up sets it from the settings. 0 restores the default.
void SetSSLHandshakeTimeout(uint32_t ms);
uint32_t GetSSLHandshakeTimeout();

// Modes of the encryption options: 0 off, 1 used when the peer agrees, 2 required.
struct EncryptionOptions {
    // The local client's half.
    uint32_t ClientEncryption = 1;
    uint32_t ClientCertificateAuthentication = 0;
    // Whether the settings gave ClientCertificateAuthentication. Unset, a connection that
    // carries a logon to another machine checks the peer's certificate as mode 2 does
    // (connectivity/encryption_negotiation.h); not part of the seven words.
    bool ClientCertificateAuthenticationSet = false;
    uint32_t TrustSelfSigned = 0;
    // The server half: the local server's options, or what a peer announced.
    uint32_t ServerEncryption = 1;
    uint32_t ServerCertificateAuthentication = 1;
    uint32_t ServerFlag = 1;
    // 1: AES-256 suites before AES-128.
    uint32_t EncryptionCipherPreference = 0;

    // The seven words in their order.
    std::vector<uint32_t> Words() const;
};

// Reads the options (defaults 1, 0, 0, 1, 1, 1, 0). A value outside its accepted set is
// logged (level 3, source 3, code 0x30002, with the text of what was wrong) and the
// default kept; a client "CertificateAuthentication" that is missing or refused leaves
// ClientCertificateAuthenticationSet false.
void LoadEncryptionOptions(SettingsReader& reader, EncryptionOptions& options);
void LoadEncryptionOptions(EncryptionOptions& options);

struct MulticastGroup {
    SocketAddress address;
    uint32_t hopLimit = 32;
};

// The settings of the agent's network endpoints.
struct ComputerBrowserConfig {
    uint32_t ServerUDPPort = 0;
    uint32_t ClientUDPPort = 0;
    uint32_t ServerTCPPort = 9876;
    std::vector<MulticastGroup> groups;
    EncryptionOptions options;
    // The location of the server certificate ("UseCertificate"); empty when not set.
    std::u16string UseCertificate;
    // The TLS handshake deadline ("SSLHandshakeTimeout"), see LoadSSLHandshakeTimeout.
    uint32_t SSLHandshakeTimeoutMs = kDefaultSSLHandshakeTimeoutMs;
    // The agent's pipe name, which is also the service class of its principal name.
    std::string optionText = "VorniteAgent";
    // The host of the principal name; set by whoever connects.
    std::u16string hostName;

    // The service class widened, "/", the host name.
    std::u16string PrincipalName() const;
};

// The multicast groups and their hop limit.
extern const char kMulticastGroupIPv4[];
extern const char kMulticastGroupIPv6[];
const uint32_t kMulticastHopLimit = 32;

// Fills the settings; with `addDefaultGroups` the two multicast groups are added.
void LoadNetworkSettings(SettingsReader& reader, ComputerBrowserConfig& config, bool addDefaultGroups);
void LoadNetworkSettings(ComputerBrowserConfig& config, bool addDefaultGroups);

// The capability word of the options exchange.
//   bits 0-1  ClientEncryption: 1 sets bit 0, 2 sets bit 1
//   bit 2     TrustSelfSigned
//   bit 3     the client uses certificate mode on this connection
//   bit 4     always 1: bits 5-6 are valid
//   bits 5-6  client CertificateAuthentication: 1 sets bit 5, 2 sets bit 6
//   bits 7-15 0
// Encoding keeps bit 3 of `word` as it is and sets every other bit from the options.
void EncodeCapabilityWord(const EncryptionOptions& clientHalf, uint16_t& word);
void SetCapabilityCertificateMode(bool on, uint16_t& word);
// Reads a peer's word into the server half: ServerEncryption (bit 1: 2, else bit 0),
// ServerFlag (bit 2) and, only when bit 4 is set, ServerCertificateAuthentication (bit 6:
// 2, else bit 5). The other fields are left alone.
void DecodeCapabilityWord(uint16_t word, EncryptionOptions& peerHalf);

}  // namespace Network
