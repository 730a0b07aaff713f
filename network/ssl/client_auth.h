#pragma once
// Client authentication of the connect request: the provider of outgoing connections
// (`ClientAuthHandler`, the default one from `GetDefaultClientAuthHandler`), the exchange
// it creates per connection, and the answering side of the password logon. The password
// logon stands in for the Negotiate and NTLM packages of the original platform: the client
// sends the user name and the password inside the SSL stream, bound to it, and the
// answering side checks them with PAM. The tokens are described in docs/formats.md.
#include "network/stream_socket.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Network {

// Authentication methods: bits of the method mask.
enum : uint32_t {
    kAuthMethodNone = 0,
    kAuthMethodNtlm = 0x08,       // the password logon
    kAuthMethodNegotiate = 0x10,  // the password logon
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
    // An exchange for `method`, or null. `channel` is the stream its tokens travel on: a
    // password is only ever sent on an SSL stream, and bound to it. Method 0 with a user
    // name and a password is the password logon too.
    virtual boost::shared_ptr<ClientAuthContext> Create(uint32_t method, const std::u16string& principal,
                                                        const std::u16string& user, const std::u16string& password,
                                                        StreamSocket* channel) = 0;
};

// The process-wide default provider.
boost::shared_ptr<ClientAuthHandler> GetDefaultClientAuthHandler();

// The answering side of the password logon.
class PasswordLogon {
public:
    // `channel` is the stream the client's token came on (it must be an SSL stream).
    explicit PasswordLogon(StreamSocket* channel, const std::string& pamService = std::string());
    // Takes the client's token and writes the verdict token (at most MaxTokenSize bytes):
    // 0 the user is logged on, 2 refused. Unknown users and wrong passwords are refused
    // alike, with ERROR_LOGON_FAILURE.
    uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize);
    // The Win32 error of a refusal; the user name given.
    uint32_t Error() const { return m_error; }
    const std::u16string& User() const { return m_user; }

    static size_t MaxTokenSize();

private:
    StreamSocket* m_channel;
    std::string m_service;
    uint32_t m_error = 0;
    std::u16string m_user;
    bool m_done = false;
};

}  // namespace Network
