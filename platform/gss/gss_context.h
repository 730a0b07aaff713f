#pragma once
// Kerberos security contexts through GSS-API, in place of the Negotiate package of the
// original platform: SPNEGO with Kerberos as its only mechanism, so that what goes on the
// wire is what a Negotiate peer expects.
//
// GssInitiator is the calling side: it logs on as the caller's credential cache (the
// default one, KRB5CCNAME) or, given a user name and a password, asks the KDC for a ticket
// of its own in memory, and always asks for mutual authentication and replay detection.
// GssAcceptor is the answering side: it takes the keys of a keytab file and learns who the
// initiator is and which local account that principal names (the realm's auth_to_local
// rules). Both bind the context to the bytes of a channel when given some.
//
// Each step takes the peer's last token (none at first) and hands out the next one; a
// failure gives a Win32 error number (ERROR_LOGON_FAILURE for credentials, tickets and
// realms alike, ERROR_INVALID_PARAMETER for a malformed or oversized token,
// ERROR_ACCESS_DENIED for a context bound to another channel) and a text of the library's
// for the log. Tokens and secrets are cleansed when released and never put in a text.
// One object belongs to one thread at a time; distinct objects may be used at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

enum class GssStep {
    kComplete,  // the context is established (the token, if any, still goes to the peer)
    kContinue,  // the token goes to the peer and its answer is needed
    kFailed,    // nothing to send
};

// The largest token either side takes or hands out: with its framing (a u16 length in a
// message of at most 64 KiB) it must fit one message of the connect-time exchange.
constexpr size_t kMaxGssToken = 63 * 1024;

// Channel-binding bytes of a TLS connection (RFC 9266: "tls-exporter:" and 32 bytes of the
// exporter with the label below and no context).
extern const char kTlsExporterBindingLabel[];
constexpr size_t kTlsExporterBindingSize = 32;
std::vector<uint8_t> TlsExporterBinding(const uint8_t* exported, size_t size);

// The local account name that the realm's rules (auth_to_local, by default: a one-part
// principal of the default realm) map the Kerberos principal `principal` to; false when
// they map it to none. The acceptor maps its initiators the same way.
bool GssLocalName(const std::string& principal, std::string& name);

class GssInitiator {
public:
    // `target`: the service's principal "service/host", in the default realm unless it
    // names one. An empty `user` takes the credential cache; else `user` (a principal,
    // "name" or "name@REALM") logs on with `password`. `binding` empty: none.
    GssInitiator(const std::string& target, const std::string& user, const std::string& password,
                 const std::vector<uint8_t>& binding);
    ~GssInitiator();
    GssInitiator(const GssInitiator&) = delete;
    GssInitiator& operator=(const GssInitiator&) = delete;

    GssStep Step(const uint8_t* input, size_t inputSize, std::vector<uint8_t>& output);
    uint32_t Error() const;
    // What the library said of the last failure (no secret is in it).
    const std::string& FailureText() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

class GssAcceptor {
public:
    // `keytab`: the path of the keytab file whose keys it accepts with.
    GssAcceptor(const std::string& keytab, const std::vector<uint8_t>& binding);
    ~GssAcceptor();
    GssAcceptor(const GssAcceptor&) = delete;
    GssAcceptor& operator=(const GssAcceptor&) = delete;

    GssStep Step(const uint8_t* input, size_t inputSize, std::vector<uint8_t>& output);
    uint32_t Error() const;
    const std::string& FailureText() const;

    // Once complete: the initiator's principal ("name@REALM"), and whether the initiator
    // bound the context to the same channel bytes.
    const std::string& Initiator() const;
    bool ChannelBound() const;
    // Once complete: the local account name the principal maps to; false when it maps to
    // none.
    bool LocalName(std::string& name) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Platform
