/*
 * Runs the password logon and the Kerberos logon as token exchanges: the caller feeds the peer's
 * last token into Step and sends whatever the step wrote, until a step returns something other
 * than kAuthContinue. The password logon takes one token each way, credentials and then a verdict;
 * Kerberos goes on for as many steps as the GSS library asks. On an SSL stream both are tied to
 * the connection by a value exported from it, so a token is of no use on another one. The objects
 * hold plain pointers to the stream, which has to stay alive while they step, and each object
 * serves a single exchange.
 */
#include "network/ssl/client_auth.h"

#include "network/network_error.h"
#include "network/ssl/ssl_stream.h"
#include "platform/gss/gss_context.h"
#include "platform/password_check.h"
#include "platform/system_error.h"
#include "platform/token.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"

#include <openssl/crypto.h>

#include <boost/make_shared.hpp>

#include <vector>

namespace Network {

namespace {

const uint8_t kTokenVersion = 1;
const uint8_t kTokenCredentials = 1;
const uint8_t kTokenVerdict = 2;
const size_t kBindingSize = 32;
// Both limits count UTF-16 units, not characters, so a character outside the basic plane uses up
// two of them.
const size_t kMaxNameUnits = 256;
const size_t kMaxPasswordUnits = 256;
const size_t kVerdictSize = 6;
// Header of 1 + 1 + 2 + 2 bytes, the binding, then both texts at two bytes a unit: 6 + 32 + 2 *
// (256 + 256) = 1062.
const size_t kMaxToken = 6 + kBindingSize + 2 * (kMaxNameUnits + kMaxPasswordUnits);
// The exported value depends on this label, so both ends must use the same text; a change on one
// side makes each logon fail the binding check.
const char kBindingLabel[] = "EXPORTER-agent-password-logon";

// The value both ends of one SSL connection compute, and no other connection has.
bool ChannelBinding(StreamSocket* channel, uint8_t* out)
{
    // The cast yields null for a null channel as well as for a stream of another type, so both
    // count as having no binding.
    SSLStream* ssl = dynamic_cast<SSLStream*>(channel);
    return ssl && ssl->ExportKeyingMaterial(kBindingLabel, out, kBindingSize);
}

// Clears a buffer that held a password, in a way the compiler keeps.
template <class T>
void Wipe(T& buffer)
{
    // Indexing an empty container is undefined, hence the test. The size is taken in bytes because
    // T may hold char16_t; the contents become zero but the length stays.
    if (!buffer.empty())
        OPENSSL_cleanse(&buffer[0], buffer.size() * sizeof buffer[0]);
}

// The client's side of the password logon. A normal exchange takes m_state from 0 to 1 when the
// credentials are handed out and from 1 to 2 when the verdict is read.
class PasswordContext : public ClientAuthContext {
public:
    PasswordContext(const std::u16string& user, const std::u16string& password, StreamSocket* channel)
        : m_user(user), m_password(password), m_channel(channel)
    {
    }
    // Covers an exchange dropped before its first step or failed in it; after a successful first
    // step the password is zeroed already.
    ~PasswordContext() override { Wipe(m_password); }

    size_t MaxTokenSize() const override { return kMaxToken; }
    uint32_t Error() const override { return m_error; }

    uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) override
    {
        outputSize = 0;
        if (m_state == 0) {
            // Marked as done before anything can fail, so that each early return below leaves the
            // context spent. Only the path that hands out a token sets it back to 1.
            m_state = 2;
            uint8_t binding[kBindingSize];
            // An empty user name is refused here, an empty password is not: whether it is
            // acceptable is left to the answering side.
            if (m_user.empty() || m_user.size() > kMaxNameUnits || m_password.size() > kMaxPasswordUnits) {
                m_error = Platform::kErrorInvalidParameter;
                return kAuthFailed;
            }
            // Never on a stream without SSL: the password would travel in the clear.
            if (!ChannelBinding(m_channel, binding)) {
                m_error = Platform::kErrorAccessDenied;
                return kAuthFailed;
            }
            std::vector<uint8_t> token;
            Common::PutU8(token, kTokenVersion);
            Common::PutU8(token, kTokenCredentials);
            // The limits checked above keep both counts at 256 or less, so the casts to 16 bits
            // lose nothing.
            Common::PutU16(token, static_cast<uint16_t>(m_user.size()));
            Common::PutU16(token, static_cast<uint16_t>(m_password.size()));
            Common::PutBytes(token, binding, sizeof binding);
            Common::PutUtf16(token, m_user);
            Common::PutUtf16(token, m_password);
            // The same limits keep the token within kMaxToken, the room the caller has to provide
            // through MaxTokenSize.
            std::copy(token.begin(), token.end(), output);
            outputSize = token.size();
            // The vector holds the password in the clear too. The copy in `output` stays, since
            // the caller still has to send it.
            Wipe(token);
            Wipe(m_password);
            m_state = 1;
            return kAuthContinue;
        }
        if (m_state == 1) {
            m_state = 2;
            // A null input is read as an empty token, whatever size came with it, and then fails
            // at the first U8.
            Common::ByteReader r(input, input ? inputSize : 0);
            uint8_t version = 0, kind = 0;
            uint32_t error = 0;
            // AtEnd makes the length exact: a verdict of five or seven bytes is as invalid as one
            // of another version or kind.
            if (!r.U8(version) || !r.U8(kind) || !r.U32(error) || !r.AtEnd() || version != kTokenVersion ||
                kind != kTokenVerdict) {
                m_error = Platform::kErrorInvalidParameter;
                return kAuthFailed;
            }
            // The answering side's error becomes this side's own, so Error() tells the caller why
            // the logon was refused, for example 1326.
            m_error = error;
            return error == 0 ? kAuthComplete : kAuthFailed;
        }
        // Reached once the exchange is over; m_error keeps what the last real step left there.
        return kAuthFailed;
    }

private:
    std::u16string m_user;
    std::u16string m_password;
    StreamSocket* m_channel;
    int m_state = 0;  // 0 first step, 1 awaiting the verdict, 2 done
    uint32_t m_error = 0;
};

// The channel binding of Negotiate: the TLS exporter of the SSL stream, none on another
// stream. False when the stream is SSL and the exporter fails.
bool NegotiateBinding(StreamSocket* channel, bool& ssl, std::vector<uint8_t>& binding)
{
    binding.clear();
    SSLStream* stream = dynamic_cast<SSLStream*>(channel);
    ssl = stream != nullptr;
    // A stream without SSL is no failure here: the binding stays empty and `ssl` tells the
    // answering side not to insist on one.
    if (!ssl)
        return true;
    uint8_t exported[Platform::kTlsExporterBindingSize];
    if (!stream->ExportKeyingMaterial(Platform::kTlsExporterBindingLabel, exported, sizeof exported))
        return false;
    binding = Platform::TlsExporterBinding(exported, sizeof exported);
    OPENSSL_cleanse(exported, sizeof exported);
    return true;
}

// Hands a token of the library into the caller's buffer, cleansing the copy.
void HandOut(std::vector<uint8_t>& token, uint8_t* output, size_t& outputSize)
{
    // An empty token is fine and gives a size of 0, which tells the caller there is nothing to
    // send.
    std::copy(token.begin(), token.end(), output);
    outputSize = token.size();
    Wipe(token);
}

// Kerberos as the caller: its credential cache, or a ticket from its password.
class NegotiateContext : public ClientAuthContext {
public:
    NegotiateContext(const std::u16string& principal, const std::u16string& user, const std::u16string& password,
                     StreamSocket* channel)
        : m_principal(Common::WideToUtf8(principal)), m_user(Common::WideToUtf8(user)),
          m_password(Common::WideToUtf8(password)), m_channel(channel)
    {
    }
    ~NegotiateContext() override { Wipe(m_password); }

    size_t MaxTokenSize() const override { return Platform::kMaxGssToken; }
    uint32_t Error() const override { return m_error; }

    uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) override
    {
        outputSize = 0;
        // The initiator is made on the first step rather than in the constructor, because the
        // exporter can only answer once the SSL handshake is done. Later steps continue with the
        // same one.
        if (!m_gss) {
            bool ssl = false;
            std::vector<uint8_t> binding;
            if (!NegotiateBinding(m_channel, ssl, binding)) {
                m_error = Platform::kErrorAccessDenied;
                return kAuthFailed;
            }
            m_gss.reset(new Platform::GssInitiator(m_principal, m_user, m_password, binding));
            // Must follow the construction above, which takes the password; this member is not
            // read again afterwards.
            Wipe(m_password);
            Wipe(binding);
        }
        std::vector<uint8_t> token;
        // Completion hands out a token just as continuing does, because the library may finish on
        // this side while the peer still needs the last one.
        switch (m_gss->Step(input, input ? inputSize : 0, token)) {
        case Platform::GssStep::kComplete:
            HandOut(token, output, outputSize);
            return kAuthComplete;
        case Platform::GssStep::kContinue:
            HandOut(token, output, outputSize);
            return kAuthContinue;
        case Platform::GssStep::kFailed:
            break;
        }
        m_error = m_gss->Error();
        std::string line = "Kerberos logon to '" + m_principal + "' not possible: " + m_gss->FailureText();
        Common::Trace::LogMessageA(Common::Trace::kInformation, 3, 0, line.c_str());
        return kAuthFailed;
    }

private:
    std::string m_principal;
    std::string m_user;
    std::string m_password;
    StreamSocket* m_channel;
    std::unique_ptr<Platform::GssInitiator> m_gss;
    uint32_t m_error = 0;
};

// The local pipe and the client certificate: who the caller is, the pipe or the SSL stream
// itself tells the answering side; the exchange carries no token.
class NoTokenContext : public ClientAuthContext {
public:
    // Step writes nothing, but a caller that sizes its buffer from this gets one that is not
    // empty.
    size_t MaxTokenSize() const override { return 1; }
    uint32_t Error() const override { return 0; }
    uint32_t Step(const uint8_t*, size_t, uint8_t*, size_t& outputSize) override
    {
        outputSize = 0;
        return kAuthComplete;
    }
};

class DefaultHandler : public ClientAuthHandler {
public:
    uint32_t SupportedMethods() const override
    {
        return kAuthMethodNtlm | kAuthMethodNegotiate | kAuthMethodLocalPipe;
    }
    boost::shared_ptr<ClientAuthContext> Create(uint32_t method, const std::u16string& principal, const std::u16string& user,
                                                const std::u16string& password, StreamSocket* channel) override
    {
        // The whole value is compared, not single bits: a mask such as 0x18 matches no case and
        // gives null.
        switch (method) {
        case kAuthMethodLocalPipe:
        case kAuthMethodCertificate:
            return boost::make_shared<NoTokenContext>();
        case kAuthMethodNegotiate:
            return boost::make_shared<NegotiateContext>(principal, user, password, channel);
        case kAuthMethodNtlm:
            return boost::make_shared<PasswordContext>(user, password, channel);
        case kAuthMethodNone:
            // With no method named, both texts are needed to choose the password logon. Under
            // kAuthMethodNtlm a context is made even for an empty user name, and its first step
            // then fails.
            if (!user.empty() && !password.empty())
                return boost::make_shared<PasswordContext>(user, password, channel);
            return nullptr;
        default:
            return nullptr;
        }
    }
};

// Writes version, kind and the error with its low byte first: 1326 (0x52E) becomes 01 02 2E 05 00
// 00. `output` needs room for kVerdictSize bytes.
void Verdict(uint32_t error, uint8_t* output, size_t& outputSize)
{
    output[0] = kTokenVersion;
    output[1] = kTokenVerdict;
    Common::SetU32(output + 2, error);
    outputSize = kVerdictSize;
}

}  // namespace

boost::shared_ptr<ClientAuthHandler> GetDefaultClientAuthHandler()
{
    // Kept on the heap and not deleted, so the provider still works for code that runs while
    // static objects are being destroyed. The language makes the first initialization safe between
    // threads.
    static boost::shared_ptr<ClientAuthHandler>* handler =
        new boost::shared_ptr<ClientAuthHandler>(boost::make_shared<DefaultHandler>());
    return *handler;
}

PasswordLogon::PasswordLogon(StreamSocket* channel, const std::string& pamService)
    : m_channel(channel), m_service(pamService.empty() ? Platform::kDefaultPamService : pamService)
{
}

size_t PasswordLogon::MaxTokenSize() const
{
    return kVerdictSize;
}

uint32_t PasswordLogon::Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize)
{
    outputSize = 0;
    // One object checks one token. A further call fails without writing a verdict, so `outputSize`
    // stays 0.
    if (m_done) {
        m_error = Platform::kErrorInvalidParameter;
        return kAuthFailed;
    }
    // Set before parsing, so a malformed token uses up the attempt as well.
    m_done = true;
    Common::ByteReader r(input, input ? inputSize : 0);
    uint8_t version = 0, kind = 0;
    uint16_t userUnits = 0, passwordUnits = 0;
    std::vector<uint8_t> binding;
    std::u16string password;
    // The order matters: both counts are read and held to their limits before they decide how much
    // is read. For "ab" and "x" the token must be exactly 6 + 32 + 4 + 2 = 44 bytes. m_user is
    // filled here, before the password is checked, so it names a logged-on user only after Step
    // returned 0.
    bool ok = r.U8(version) && r.U8(kind) && r.U16(userUnits) && r.U16(passwordUnits) && version == kTokenVersion &&
              kind == kTokenCredentials && userUnits >= 1 && userUnits <= kMaxNameUnits &&
              passwordUnits <= kMaxPasswordUnits && r.Bytes(kBindingSize, binding) && r.Utf16(userUnits, m_user) &&
              r.Utf16(passwordUnits, password) && r.AtEnd();
    uint8_t own[kBindingSize];
    // `binding` is sure to hold kBindingSize bytes only when parsing succeeded, so the comparison
    // has to come after this test. PAM is asked last, once the token is known to belong to this
    // connection.
    if (!ok) {
        m_error = Platform::kErrorInvalidParameter;
    } else if (!ChannelBinding(m_channel, own) || CRYPTO_memcmp(own, binding.data(), kBindingSize) != 0) {
        // Not on this SSL connection: relayed from another one, or no SSL at all.
        m_error = Platform::kErrorAccessDenied;
    } else {
        std::string user = Common::WideToUtf8(m_user);
        std::string secret = Common::WideToUtf8(password);
        int pam = 0;
        // The PAM code serves the log line below; the peer gets only the returned error in the
        // verdict.
        m_error = Platform::CheckPassword(m_service, user, secret, &pam);
        Wipe(secret);
        if (m_error != 0) {
            std::string line = "Password logon of '" + user + "' refused (PAM " + std::to_string(pam) + ").";
            Common::Trace::LogMessageA(Common::Trace::kWarning, 3, 0, line.c_str());
        }
    }
    Wipe(password);
    // Written for a refusal too, so the caller has six bytes to send even when this returns
    // kAuthFailed; that is how the client learns the error.
    Verdict(m_error, output, outputSize);
    return m_error == 0 ? kAuthComplete : kAuthFailed;
}

// Defined here so that the header needs no GSS types. `ssl` is kept from the first step because
// the check that needs it runs when the exchange completes, perhaps several calls later.
struct NegotiateLogon::Context {
    explicit Context(const std::string& keytab, const std::vector<uint8_t>& binding, bool onSsl)
        : gss(keytab, binding), ssl(onSsl)
    {
    }
    Platform::GssAcceptor gss;
    bool ssl;
};

NegotiateLogon::NegotiateLogon(StreamSocket* channel, const std::string& keytab) : m_channel(channel), m_keytab(keytab)
{
}

// Defaulted here and not in the header, since destroying the unique_ptr needs the complete
// Context.
NegotiateLogon::~NegotiateLogon() = default;

size_t NegotiateLogon::MaxTokenSize() const
{
    return Platform::kMaxGssToken;
}

// Ends the exchange for good. The reason goes to the log only; the caller gets the error code, and
// no token is sent because Step has already set `outputSize` to 0.
uint32_t NegotiateLogon::Refuse(uint32_t error, const std::string& why)
{
    m_done = true;
    m_error = error;
    m_user.clear();
    std::string line = "Kerberos logon refused: " + why;
    Common::Trace::LogMessageA(Common::Trace::kWarning, 3, 0, line.c_str());
    return kAuthFailed;
}

uint32_t NegotiateLogon::Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize)
{
    outputSize = 0;
    if (m_done) {
        m_error = Platform::kErrorInvalidParameter;
        return kAuthFailed;
    }
    if (!m_context) {
        bool ssl = false;
        std::vector<uint8_t> binding;
        if (!NegotiateBinding(m_channel, ssl, binding))
            return Refuse(Platform::kErrorAccessDenied, "the stream's binding cannot be had");
        m_context.reset(new Context(m_keytab, binding, ssl));
        Wipe(binding);
    }
    Platform::GssAcceptor& gss = m_context->gss;
    std::vector<uint8_t> token;
    switch (gss.Step(input, input ? inputSize : 0, token)) {
    case Platform::GssStep::kContinue:
        HandOut(token, output, outputSize);
        return kAuthContinue;
    case Platform::GssStep::kFailed:
        return Refuse(gss.Error(), gss.FailureText());
    // A finished GSS exchange proves the principal but is not yet a logon: the token is held back
    // until the two checks below have passed.
    case Platform::GssStep::kComplete:
        break;
    }
    // A context the initiator did not bind to this SSL stream may have been taken from
    // another connection.
    if (m_context->ssl && !gss.ChannelBound()) {
        Wipe(token);
        return Refuse(Platform::kErrorAccessDenied, "'" + gss.Initiator() + "' did not bind to this stream");
    }
    std::string local;
    uint32_t uid = 0;
    // The principal is first mapped to a local name, then the account must exist. The uid itself
    // is not used, only whether the lookup succeeds.
    if (!gss.LocalName(local) || !Platform::LookupUserId(local, uid)) {
        Wipe(token);
        return Refuse(Platform::kErrorLogonFailure, "'" + gss.Initiator() + "' is no local account");
    }
    m_done = true;
    // The only place that sets m_user, so User() stays empty until a logon succeeds.
    m_user = Common::Utf8ToWide(local);
    HandOut(token, output, outputSize);
    return kAuthComplete;
}

}  // namespace Network
