#pragma once
// Client authentication of the connect request: the provider of outgoing connections
// (`ClientAuthHandler`, the default one from `GetDefaultClientAuthHandler`), the exchange
// it creates per connection, and the answering sides of the logons.
//
// Negotiate (0x10) is Kerberos through GSS-API (platform/gss): single sign-on with the
// caller's own tickets, or a ticket of its own from a user name and a password; on an SSL
// stream the context is bound to the stream (the TLS exporter). The answering side accepts
// with the keys of a keytab and maps the initiator to a local account by the realm's
// rules. NTLM (0x08), and method 0 with a user name and a password, are the password logon:
// the client sends the user name and the password inside the SSL stream, bound to it, and
// the answering side checks them with PAM (docs/formats.md, "Password logon tokens").
// Secrets and tokens are cleansed after use and never logged.
#include "network/stream_socket.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Network {

// Authentication methods: bits of the method mask.
enum : uint32_t {
    kAuthMethodNone = 0,
    kAuthMethodNtlm = 0x08,       // the password logon
    kAuthMethodNegotiate = 0x10,  // Kerberos
    kAuthMethodCertificate = 0x20,  // the client certificate of the SSL stream says who it is
    kAuthMethodLocalPipe = 0x40,  // the local pipe: the peer's credentials say who the caller is
};

// Outcomes of a step.
enum : uint32_t {
    kAuthComplete = 0,
    kAuthContinue = 1,
    kAuthFailed = 2,
};

// One authentication exchange of a connection.
class ClientAuthContext {
public:
    virtual ~ClientAuthContext() = default;
    // The largest token a step writes.
    virtual size_t MaxTokenSize() const = 0;
    // Takes the peer's last token (none at first) and writes the next one into `output`
    // (at least MaxTokenSize bytes), its length into `outputSize`: 0 complete, 1 the peer's
    // answer is needed, 2 failed (nothing to send).
    virtual uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) = 0;
    // The Win32 error of a failure (0 when none).
    virtual uint32_t Error() const = 0;
};

class ClientAuthHandler {
public:
    virtual ~ClientAuthHandler() = default;
    virtual uint32_t SupportedMethods() const = 0;
    // An exchange for `method`, or null. `principal` is the service's ("VorniteAgent/host")
    // for Negotiate; an empty user name takes the caller's credential cache. `channel` is
    // the stream its tokens travel on: a password is only ever sent on an SSL stream, and
    // bound to it. Method 0 with a user name and a password is the password logon too.
    virtual boost::shared_ptr<ClientAuthContext> Create(uint32_t method, const std::u16string& principal,
                                                        const std::u16string& user, const std::u16string& password,
                                                        StreamSocket* channel) = 0;
};

// The process-wide default provider.
boost::shared_ptr<ClientAuthHandler> GetDefaultClientAuthHandler();

// The answering side of one logon.
class ServerLogon {
public:
    virtual ~ServerLogon() = default;
    // The largest token a step writes.
    virtual size_t MaxTokenSize() const = 0;
    // Takes the client's token and writes this side's answer into `output` (at least
    // MaxTokenSize bytes): 0 the user is logged on, 1 the client's next token is needed,
    // 2 refused.
    virtual uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) = 0;
    // The Win32 error of a refusal.
    virtual uint32_t Error() const = 0;
    // The local account logged on (once a step returned 0).
    virtual const std::u16string& User() const = 0;
};

// The answering side of the password logon.
class PasswordLogon : public ServerLogon {
public:
    // `channel` is the stream the client's token came on (it must be an SSL stream).
    explicit PasswordLogon(StreamSocket* channel, const std::string& pamService = std::string());
    // Takes the client's token and writes the verdict token: 0 the user is logged on, 2
    // refused. Unknown users and wrong passwords are refused alike, with
    // ERROR_LOGON_FAILURE.
    uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) override;
    uint32_t Error() const override { return m_error; }
    // The user name given.
    const std::u16string& User() const override { return m_user; }
    size_t MaxTokenSize() const override;

private:
    StreamSocket* m_channel;
    std::string m_service;
    uint32_t m_error = 0;
    std::u16string m_user;
    bool m_done = false;
};

// The answering side of the Negotiate logon: Kerberos with the keys of `keytab`. The
// initiator's principal must map to a local account that exists (else ERROR_LOGON_FAILURE,
// as for a wrong password); on an SSL stream the initiator must have bound its context to
// this stream (else ERROR_ACCESS_DENIED). A malformed or oversized token is
// ERROR_INVALID_PARAMETER. Refusals are logged with the library's reason.
class NegotiateLogon : public ServerLogon {
public:
    NegotiateLogon(StreamSocket* channel, const std::string& keytab);
    ~NegotiateLogon() override;
    uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) override;
    uint32_t Error() const override { return m_error; }
    // The local account the principal maps to.
    const std::u16string& User() const override { return m_user; }
    size_t MaxTokenSize() const override;

private:
    uint32_t Refuse(uint32_t error, const std::string& why);

    StreamSocket* m_channel;
    std::string m_keytab;
    struct Context;
    std::unique_ptr<Context> m_context;
    uint32_t m_error = 0;
    std::u16string m_user;
    bool m_done = false;
};

}  // namespace Network
