#pragma once
// SSL streams over a stream socket: the client (`SSLClient`, started by `StartSSLClient`)
// and the answering side (`SSLSocket`), on OpenSSL. Also the SSL kind of a transferred
// socket (docs/formats.md, "SSL socket state").
#include "network/ssl/certificate.h"
#include "network/ssl/certificate_check.h"
#include "network/ssl/certificate_object_impl.h"
#include "network/stream_socket.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Network {

// Cipher-suite modes.
enum : uint32_t {
    kCipherModeDefault = 0,        // the library's list: the secure choice
    kCipherModeAnonymous = 1,      // anonymous Diffie-Hellman suites only
    kCipherModeAuthenticated = 2,  // authenticated suites only
    kCipherModeDheRsaFirst = 3,    // Diffie-Hellman with RSA first, then the rest
};

struct SSLParameters {
    // 0: any certificate of the peer is accepted (only a mandatory callback may refuse);
    // 2: the peer's certificates must verify or be accepted by the callback; 3: as 2, and
    // the client presents `certificate`. The answering side asks for a client certificate
    // only when a callback is given.
    uint32_t verification = 0;
    boost::shared_ptr<CheckCertificateCallback> callback;
    // The peer's host name: what the checks compare, and the name a client asks for.
    std::u16string peerHost;
    // What this end presents: the client's certificate (verification 3) or the server's.
    boost::shared_ptr<SSLCredentials> certificate;
    uint32_t cipherMode = kCipherModeDefault;
    // 1: AES-256 suites before AES-128.
    uint32_t cipherPreference = 0;
    // Offer (client) or accept (server) that the stream stays encrypted after the
    // authentication, where the peer would otherwise drop SSL (see KeepsEncryption).
    bool keepEncryption = true;
    // Server: answer a client that offers only anonymous suites, with those suites.
    bool allowAnonymous = true;
    // Server: also take the TLS 1.2 suites whose key exchange is static RSA, which keep no
    // forward secrecy (whoever has the key later reads every recorded session), for an old
    // client that has nothing else. Off: forward-secret suites only.
    bool allowStaticRsa = false;
    // How long the whole handshake may take before the peer is dropped; 0: the process's
    // setting (GetSSLHandshakeTimeout, network_settings.h).
    uint32_t handshakeTimeoutMs = 0;
};

// The cipher list of a mode (empty for the default mode).
std::string CipherListFor(uint32_t cipherMode, uint32_t cipherPreference);

namespace Detail {
class SSLEngine;
}

class SSLStream : public StreamSocket {
public:
    ~SSLStream() override;

    bool SetNoDelay(bool on) override;
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override;
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override;
    void Interrupt() override;
    // Sends the SSL close alert, then shuts the underlying stream's sending direction.
    bool ShutdownSend() override;
    // Drops the SSL state without a word to the peer and hands out the TCP descriptor, with
    // the parameters needed to run a new handshake on it (docs/formats.md). The stream is
    // unusable afterwards. Throws 0x30002 when the stream is not a TCP socket or holds data
    // that was received but not read.
    void Serialize(std::vector<uint8_t>& state, std::unique_ptr<SocketDescriptor>& descriptor) override;
    SocketDescriptor* GetDescriptor() override;

    // The negotiated suite ("TLS_AES_256_GCM_SHA384") and protocol ("TLSv1.3").
    std::string CipherName() const;
    std::string ProtocolVersion() const;
    // True when both ends agreed that the stream stays encrypted after the authentication
    // (both are ours); a foreign peer never agrees.
    bool KeepsEncryption() const;
    // Keying material of this connection (RFC 5705 / RFC 8446 exporter); false on failure.
    bool ExportKeyingMaterial(const std::string& label, uint8_t* out, size_t size) const;
    // The peer's certificate with the chain it sent and the library's verification result,
    // null when it sent none.
    std::unique_ptr<CertificateObjectImpl> PeerCertificate() const;
    // The result the last certificate check gave (0 when none ran).
    uint32_t LastCheckResult() const;

protected:
    SSLStream(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream, bool server);
    // Runs the handshake; throws Common::Error 0x30002 on failure. A handshake that has not
    // ended by its deadline is broken off (the stream is interrupted and unusable), logged
    // at level 2 and thrown as 0x30002 with the parameter "timeout".
    void Handshake();
    std::unique_ptr<Detail::SSLEngine> m_engine;
};

class SSLClient : public SSLStream {
public:
    // Drops the SSL state (without alerts: the peer has dropped it too, or is another
    // process that takes the stream over) and runs a new handshake on the same stream with
    // the parameters the client was built with. Throws on failure.
    void Restart();

private:
    friend std::unique_ptr<SSLClient> StartSSLClient(const SSLParameters&, std::unique_ptr<StreamSocket>);
    SSLClient(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream)
        : SSLStream(parameters, std::move(stream), false)
    {
    }
};

// The answering side.
class SSLSocket : public SSLStream {
private:
    friend std::unique_ptr<SSLSocket> StartSSLServer(const SSLParameters&, std::unique_ptr<StreamSocket>);
    SSLSocket(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream)
        : SSLStream(parameters, std::move(stream), true)
    {
    }
};

// Runs a client handshake over `stream` (which passes to the SSL stream, also on failure).
// Throws Common::Error 0x30002 when the stream is null or the handshake fails.
std::unique_ptr<SSLClient> StartSSLClient(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream);
// Runs the answering side's handshake; `parameters.certificate` is the server's own (none:
// only anonymous clients can be answered).
std::unique_ptr<SSLSocket> StartSSLServer(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream);

// The certificates that verify peers (DER), asked for each new stream. None by default:
// then nothing verifies, and the checks decide. The security subsystem installs its store.
typedef boost::function<std::vector<std::vector<uint8_t>>()> TrustedRootsProvider;
void SetTrustedRootsProvider(const TrustedRootsProvider& provider);

// The server certificate that a transferred SSL socket of the answering side presents in
// its new handshake (null: anonymous only). Installing one also registers the SSL kind.
typedef boost::function<boost::shared_ptr<SSLCredentials>()> ServerCredentialsProvider;
void SetServerCredentialsProvider(const ServerCredentialsProvider& provider);

// Makes DeserializeSocket rebuild SSL sockets (kind 2); every start of an SSL stream does
// it too.
void RegisterSSLSocketKind();

}  // namespace Network
