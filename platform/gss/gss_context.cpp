/*
 * Runs either side of a SPNEGO exchange over GSS-API, one token per call. Each side's State
 * extends ContextBase, which owns the credential, the context, the channel binding and the last
 * failure. A Step passes Begin, checks the token's size, acquires the credential on the first leg,
 * calls the library and lets Outcome turn status and token into a GssStep. Both failure and
 * completion set done, after which Begin refuses further steps, so an object serves a single
 * exchange. The acceptor learns the peer's name, local account and binding state only on
 * completion.
 */
#include "platform/gss/gss_context.h"

#include "platform/password_check.h"
#include "platform/system_error.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <openssl/crypto.h>

#include <cstring>

namespace Platform {

const char kTlsExporterBindingLabel[] = "EXPORTER-Channel-Binding";

std::vector<uint8_t> TlsExporterBinding(const uint8_t* exported, size_t size)
{
    static const char prefix[] = "tls-exporter:";
    // The -1 drops the literal's terminating NUL: 14 - 1 = 13 prefix bytes, so 32 exported bytes
    // give a binding of 45.
    std::vector<uint8_t> binding(prefix, prefix + sizeof prefix - 1);
    binding.insert(binding.end(), exported, exported + size);
    return binding;
}

namespace {

// The identifier's bare content bytes, without tag and length; the count 6 must match the literal.
gss_OID_desc g_spnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_set_desc g_spnegoSet = {1, &g_spnego};

void Cleanse(void* p, size_t n)
{
    // OPENSSL_cleanse is used because a plain memset of memory about to be freed may be optimized
    // away.
    if (p && n)
        OPENSSL_cleanse(p, n);
}

void Cleanse(std::vector<uint8_t>& v)
{
    // Wipes size() bytes, so it must run before clear(); afterwards the size is 0 and nothing
    // would be wiped.
    Cleanse(v.data(), v.size());
}

void Cleanse(std::string& s)
{
    Cleanse(&s[0], s.size());
}

// The library's text for a status: the routine's part, then the mechanism's.
std::string StatusText(OM_uint32 major, OM_uint32 minor)
{
    std::string text;
    auto add = [&text](OM_uint32 code, int type) {
        OM_uint32 context = 0, m = 0;
        // One status can have several messages; context returns to 0 after the last, and the bound
        // of 8 ends the loop regardless.
        for (int i = 0; i < 8; ++i) {
            gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(gss_display_status(&m, code, type, GSS_C_NO_OID, &context, &b)))
                break;
            if (!text.empty())
                text += "; ";
            text.append(static_cast<const char*>(b.value), b.length);
            gss_release_buffer(&m, &b);
            if (context == 0)
                break;
        }
    };
    add(major, GSS_C_GSS_CODE);
    // A minor status of 0 carries no mechanism detail, so the text then has the routine's part
    // alone.
    if (minor != 0)
        add(minor, GSS_C_MECH_CODE);
    return text;
}

uint32_t Win32FromGss(OM_uint32 major)
{
    // The macro keeps just the routine error field, so supplementary bits cannot disturb the
    // match. Expired tickets, replays and missing keys all take the default, a logon failure.
    switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_DEFECTIVE_TOKEN:
        return kErrorInvalidParameter;
    case GSS_S_BAD_BINDINGS:
        return kErrorAccessDenied;
    default:
        return kErrorLogonFailure;
    }
}

// Takes the library's token into `out`, cleansing its copy.
bool TakeToken(gss_buffer_desc& token, std::vector<uint8_t>& out)
{
    // A local minor keeps the caller's status intact for the failure text that is built after the
    // token is taken.
    OM_uint32 minor = 0;
    // The limit is inclusive: 63 * 1024 = 64512 bytes fit, 64513 do not. An oversized token is
    // wiped and released like the others but never copied to out.
    const bool fits = token.length <= kMaxGssToken;
    if (fits && token.length)
        out.assign(static_cast<const uint8_t*>(token.value), static_cast<const uint8_t*>(token.value) + token.length);
    Cleanse(token.value, token.length);
    gss_release_buffer(&minor, &token);
    return fits;
}

// What both sides hold: the binding, the context and the last failure.
struct ContextBase {
    // The library's binding struct points into this object's own vector, so binding must not
    // change or reallocate while the context is in use, and the object must not be copied.
    explicit ContextBase(const std::vector<uint8_t>& bytes) : binding(bytes)
    {
        std::memset(&bindings, 0, sizeof bindings);
        bindings.initiator_addrtype = GSS_C_AF_NULLADDR;
        bindings.acceptor_addrtype = GSS_C_AF_NULLADDR;
        bindings.application_data.length = binding.size();
        bindings.application_data.value = binding.empty() ? nullptr : binding.data();
    }
    // Runs after the derived State's destructor, so the names held there are already released.
    ~ContextBase()
    {
        OM_uint32 minor = 0;
        if (context != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
        if (credential != GSS_C_NO_CREDENTIAL)
            gss_release_cred(&minor, &credential);
        Cleanse(binding);
    }
    // An empty binding means no channel bindings at all, which the library treats differently from
    // a binding of zero bytes.
    gss_channel_bindings_t Bindings() { return binding.empty() ? GSS_C_NO_CHANNEL_BINDINGS : &bindings; }
    // Returns kFailed so that a caller can record the failure and leave in one statement; done
    // makes that failure final.
    GssStep Fail(uint32_t win32, const std::string& text)
    {
        error = win32;
        failure = text;
        done = true;
        return GssStep::kFailed;
    }
    GssStep Fail(OM_uint32 major, OM_uint32 minor)
    {
        return Fail(Win32FromGss(major), StatusText(major, minor));
    }
    // Clears the last token; false (failed) when the context has ended.
    bool Begin(std::vector<uint8_t>& output)
    {
        // Wiped before it is emptied, because the caller's vector may still hold the previous
        // leg's token.
        Cleanse(output);
        output.clear();
        if (!done)
            return true;
        // This replaces the earlier error and text, so a caller that wants the original reason
        // must read it before stepping again.
        Fail(kErrorInvalidParameter, "The context has ended.");
        return false;
    }
    // What a call of the library that wrote `out` comes to; its token goes to `output`.
    GssStep Outcome(OM_uint32 major, OM_uint32 minor, gss_buffer_desc& out, std::vector<uint8_t>& output)
    {
        const bool fits = TakeToken(out, output);
        // A token that comes with an error status is dropped too, so the caller has nothing to
        // send after a failure here.
        if (GSS_ERROR(major) || !fits) {
            Cleanse(output);
            output.clear();
            return fits ? Fail(major, minor) : Fail(kErrorInvalidParameter, "The token is too large.");
        }
        // The continue bit is supplementary, not an error, so it passes GSS_ERROR and is tested
        // separately.
        return (major & GSS_S_CONTINUE_NEEDED) ? GssStep::kContinue : GssStep::kComplete;
    }
    // Only Kerberos inside SPNEGO, whatever else the library offers.
    bool LimitToKerberos(OM_uint32& minor)
    {
        gss_OID_set_desc krb5 = {1, const_cast<gss_OID>(gss_mech_krb5)};
        return !GSS_ERROR(gss_set_neg_mechs(&minor, credential, &krb5));
    }

    std::vector<uint8_t> binding;
    gss_channel_bindings_struct bindings;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    uint32_t error = 0;
    std::string failure;
    bool done = false;
};

// The local name of a mechanism name; false when there is none, or none a caller can use.
bool MapToLocal(gss_name_t name, gss_OID mech, std::string& local)
{
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_localname(&minor, name, mech, &text)))
        return false;
    local.assign(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&minor, &text);
    // An embedded NUL would cut the name short for code that reads it as a C string, turning it
    // into another account's name.
    return !local.empty() && local.find('\0') == std::string::npos;
}

bool TokenTooLarge(size_t size)
{
    return size > kMaxGssToken;
}

}  // namespace

bool GssLocalName(const std::string& principal, std::string& name)
{
    OM_uint32 minor = 0;
    gss_name_t imported = GSS_C_NO_NAME;
    gss_buffer_desc text = {principal.size(), const_cast<char*>(principal.data())};
    // An empty principal is refused before the library is asked, and name is written only when the
    // mapping succeeds.
    if (principal.empty() || GSS_ERROR(gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &imported)))
        return false;
    std::string local;
    const bool mapped = MapToLocal(imported, const_cast<gss_OID>(gss_mech_krb5), local);
    gss_release_name(&minor, &imported);
    if (mapped)
        name = local;
    return mapped;
}

struct GssInitiator::State : ContextBase {
    State(const std::vector<uint8_t>& b) : ContextBase(b) {}
    ~State()
    {
        OM_uint32 minor = 0;
        if (target != GSS_C_NO_NAME)
            gss_release_name(&minor, &target);
        // Acquire wipes the password after use; this covers an object that was never stepped or
        // whose name import failed first.
        Cleanse(password);
    }
    bool Acquire(OM_uint32& major, OM_uint32& minor);

    std::string targetText;
    std::string user;
    std::string password;
    gss_name_t target = GSS_C_NO_NAME;
};

// Called on the first leg alone: it imports the target, then takes the credential from the cache
// or by password. On false, major and minor describe the failure for Fail.
bool GssInitiator::State::Acquire(OM_uint32& major, OM_uint32& minor)
{
    gss_buffer_desc targetName = {targetText.size(), const_cast<char*>(targetText.data())};
    major = gss_import_name(&minor, &targetName, GSS_KRB5_NT_PRINCIPAL_NAME, &target);
    if (GSS_ERROR(major))
        return false;
    if (user.empty()) {
        major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &g_spnegoSet, GSS_C_INITIATE, &credential,
                                 nullptr, nullptr);
    } else {
        gss_name_t name = GSS_C_NO_NAME;
        gss_buffer_desc userName = {user.size(), const_cast<char*>(user.data())};
        major = gss_import_name(&minor, &userName, GSS_C_NT_USER_NAME, &name);
        if (GSS_ERROR(major))
            return false;
        gss_buffer_desc secret = {password.size(), password.empty() ? nullptr : &password[0]};
        major = gss_acquire_cred_with_password(&minor, name, &secret, GSS_C_INDEFINITE, &g_spnegoSet, GSS_C_INITIATE,
                                               &credential, nullptr, nullptr);
        // The release gets its own minor so that the status of the credential call above survives
        // for the failure text.
        OM_uint32 m = 0;
        gss_release_name(&m, &name);
    }
    // The password has served its purpose whether or not the call succeeded, so it is wiped before
    // the result is examined.
    Cleanse(password);
    password.clear();
    if (GSS_ERROR(major))
        return false;
    if (!LimitToKerberos(minor)) {
        // LimitToKerberos hands back only minor, so major must be set here; Win32FromGss then maps
        // it to a logon failure.
        major = GSS_S_FAILURE;
        return false;
    }
    return true;
}

// Only stores its arguments; a bad name or password shows up as a failure of the first Step.
GssInitiator::GssInitiator(const std::string& target, const std::string& user, const std::string& password,
                           const std::vector<uint8_t>& binding)
    : m_state(new State(binding))
{
    m_state->targetText = target;
    m_state->user = user;
    m_state->password = password;
}

GssInitiator::~GssInitiator() = default;

GssStep GssInitiator::Step(const uint8_t* input, size_t inputSize, std::vector<uint8_t>& output)
{
    State& s = *m_state;
    if (!s.Begin(output))
        return GssStep::kFailed;
    const bool first = s.context == GSS_C_NO_CONTEXT;
    // The first leg must have no input and later legs must have some. With 0 bytes, first gives
    // true == false and passes; with 2 bytes, true == true and fails. Later legs are the reverse.
    if (first == (inputSize != 0) || TokenTooLarge(inputSize))
        return s.Fail(kErrorInvalidParameter, first ? "An answer before any request." : "The answer is empty or too large.");
    OM_uint32 major = 0, minor = 0;
    if (first && !s.Acquire(major, minor))
        return s.Fail(major, minor);
    gss_buffer_desc in = {inputSize, const_cast<uint8_t*>(input)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 flags = 0;
    // The context is passed by address: the library creates it on the first leg and updates it on
    // the others, which is what makes first false from then on.
    major = gss_init_sec_context(&minor, s.credential, &s.context, s.target, &g_spnego,
                                 GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG, 0, s.Bindings(), first ? GSS_C_NO_BUFFER : &in,
                                 nullptr, &out, &flags, nullptr);
    const GssStep step = s.Outcome(major, minor, out, output);
    if (step != GssStep::kComplete)
        return step;
    // Set before the flag check, since the exchange is over whichever way that check goes.
    s.done = true;
    // The peer must have proved that it holds the service's key.
    if (!(flags & GSS_C_MUTUAL_FLAG))
        return s.Fail(kErrorLogonFailure, "The service did not authenticate itself.");
    return GssStep::kComplete;
}

uint32_t GssInitiator::Error() const
{
    return m_state->error;
}

const std::string& GssInitiator::FailureText() const
{
    return m_state->failure;
}

struct GssAcceptor::State : ContextBase {
    State(const std::vector<uint8_t>& b) : ContextBase(b) {}
    ~State()
    {
        OM_uint32 minor = 0;
        if (source != GSS_C_NO_NAME)
            gss_release_name(&minor, &source);
    }
    bool Acquire(OM_uint32& major, OM_uint32& minor)
    {
        // The element only points at the keytab string, which must stay unchanged during the call.
        gss_key_value_element_desc element = {"keytab", keytab.c_str()};
        gss_key_value_set_desc store = {1, &element};
        major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &g_spnegoSet, GSS_C_ACCEPT, &store,
                                      &credential, nullptr, nullptr);
        if (GSS_ERROR(major))
            return false;
        if (!LimitToKerberos(minor)) {
            major = GSS_S_FAILURE;
            return false;
        }
        return true;
    }
    void Complete(gss_OID mech, OM_uint32 flags);

    std::string keytab;
    gss_name_t source = GSS_C_NO_NAME;
    std::string initiator;
    std::string localName;
    bool mapped = false;
    bool bound = false;
};

void GssAcceptor::State::Complete(gss_OID mech, OM_uint32 flags)
{
    done = true;
    // An initiator that sent no binding can still complete against an acceptor that has one; this
    // flag is how a caller tells the two apart.
    bound = (flags & GSS_C_CHANNEL_BOUND_FLAG) != 0;
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    // If the name cannot be displayed, initiator stays empty and the step still completes.
    if (!GSS_ERROR(gss_display_name(&minor, source, &text, nullptr))) {
        initiator.assign(static_cast<const char*>(text.value), text.length);
        gss_release_buffer(&minor, &text);
    }
    // Mapped once here and kept, so LocalName needs no library call; a principal without a local
    // account does not fail the exchange.
    mapped = MapToLocal(source, mech, localName);
}

GssAcceptor::GssAcceptor(const std::string& keytab, const std::vector<uint8_t>& binding) : m_state(new State(binding))
{
    m_state->keytab = keytab;
}

GssAcceptor::~GssAcceptor() = default;

GssStep GssAcceptor::Step(const uint8_t* input, size_t inputSize, std::vector<uint8_t>& output)
{
    State& s = *m_state;
    if (!s.Begin(output))
        return GssStep::kFailed;
    if (!input || inputSize == 0 || TokenTooLarge(inputSize))
        return s.Fail(kErrorInvalidParameter, "The token is empty or too large.");
    OM_uint32 major = 0, minor = 0;
    // An empty path is refused here and never reaches the credential store.
    if (s.keytab.empty())
        return s.Fail(kErrorLogonFailure, "No keytab.");
    // The credential is acquired once and reused for the later legs of the same context.
    if (s.credential == GSS_C_NO_CREDENTIAL && !s.Acquire(major, minor))
        return s.Fail(major, minor);
    gss_buffer_desc in = {inputSize, const_cast<uint8_t*>(input)};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    gss_OID mech = GSS_C_NO_OID;
    OM_uint32 flags = 0;
    // An earlier leg may have left a name here; it is released first because the call below
    // overwrites the handle.
    if (s.source != GSS_C_NO_NAME) {
        OM_uint32 m = 0;
        gss_release_name(&m, &s.source);
    }
    major = gss_accept_sec_context(&minor, &s.context, s.credential, &in, s.Bindings(), &s.source, &mech, &out, &flags,
                                   nullptr, nullptr);
    const GssStep step = s.Outcome(major, minor, out, output);
    if (step == GssStep::kComplete)
        s.Complete(mech, flags);
    return step;
}

uint32_t GssAcceptor::Error() const
{
    return m_state->error;
}

const std::string& GssAcceptor::FailureText() const
{
    return m_state->failure;
}

const std::string& GssAcceptor::Initiator() const
{
    return m_state->initiator;
}

bool GssAcceptor::ChannelBound() const
{
    return m_state->bound;
}

bool GssAcceptor::LocalName(std::string& name) const
{
    // On false the caller's name is left untouched, as in GssLocalName.
    if (!m_state->mapped)
        return false;
    name = m_state->localName;
    return true;
}

}  // namespace Platform
