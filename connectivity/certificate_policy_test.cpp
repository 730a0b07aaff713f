// The certificate policy of the computer connector: one table of certificates made by the
// openssl command line and the contexts the SSL layer gives, then real handshakes.
#include "connectivity/certificate_policy.h"
#include "connectivity/testing/connect_peer.h"

#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/ssl_stream.h"
#include "platform/local_socket.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <thread>

using ConnectTesting::Certificates;
using Connectivity::PolicyBasedCallback;
using Network::CertificateCheckContext;

namespace {

// Decodes the named certificate's DER bytes without any SSL stream, so the table can ask the
// policy directly. Gives null when the bytes don't decode, which is why the caller asserts before
// it dereferences the result.
std::unique_ptr<Network::CertificateObjectImpl> Load(const std::string& name)
{
    ConnectTesting::Bytes der = Certificates::Get().Der(name);
    Network::X509Ptr x = Network::DecodeCertificate(der.data(), der.size());
    if (!x)
        return nullptr;
    return std::unique_ptr<Network::CertificateObjectImpl>(
        new Network::CertificateObjectImpl(std::move(x), nullptr, nullptr, 0));
}

// A check with a fixed answer that counts how often it is asked and keeps the context it was
// given, so a test can tell what the policy had filled in by the time it asked.
class Extra : public Network::CheckCertificateCallback {
public:
    Extra(bool accept, bool mandatory) : m_accept(accept), m_mandatory(mandatory) {}
    bool Check(Network::Certificate&, CertificateCheckContext& context) override
    {
        ++calls;
        // A copy, because the context belongs to the caller and may change after this call.
        seen = context;
        return m_accept;
    }
    bool IsMandatory() const override { return m_mandatory; }
    int calls = 0;
    CertificateCheckContext seen;

private:
    bool m_accept, m_mandatory;
};

// Split into two flags by the test: only kAccepts accepts and only kRefusesMandatory is mandatory,
// so the accepting check is an optional one.
enum ExtraKind { kNoExtra, kRefusesMandatory, kRefusesOptional, kAccepts };

// One row: what goes into the context, the two options, the extra check, and what must come out.
// The verdict and the result are separate: SelfSignedWrongNameLeftToExtraCheck goes in with result
// 3 and error 18, and is accepted because the extra check accepts, yet its result ends as 4, the
// value that marks a name mismatch.
struct PolicyCase {
    const char* name;
    const char* certificate;
    uint32_t result;       // what the SSL layer found: 1 verified, 3 not
    int32_t verifyError;   // -1 none
    int32_t depth;
    uint32_t authentication;  // client CertificateAuthentication
    uint32_t trustSelfSigned;
    ExtraKind extra;
    bool accepted;
    uint32_t resultAfter;
};

class Policy : public ::testing::TestWithParam<PolicyCase> {
protected:
    // A fatal failure here keeps the test body from running, so missing certificates are reported
    // once and not as wrong decisions.
    void SetUp() override { ASSERT_TRUE(Certificates::Get().ok) << "openssl could not make the certificates"; }
};

TEST_P(Policy, DecidesByOptionsNameAndExtraChecks)
{
    const PolicyCase& c = GetParam();
    Network::EncryptionOptions options;
    options.ClientCertificateAuthentication = c.authentication;
    options.TrustSelfSigned = c.trustSelfSigned;
    // Upper case on purpose: the handshakes below expect "agent.test" from the same "server"
    // certificate, so the two together show that the host name is compared without regard to case.
    PolicyBasedCallback policy(options, u"AGENT.test", 35);
    // The policy keeps only a pointer to this object, which therefore has to live until Check has
    // returned.
    Extra extra(c.extra == kAccepts, c.extra == kRefusesMandatory);
    if (c.extra != kNoExtra)
        policy.AddCallback(&extra);
    // Added in every row, so null must not count as an extra check: in WrongNameOfTrustedAuthority
    // the outright refusal depends on there being none.
    policy.AddCallback(nullptr);

    auto certificate = Load(c.certificate);
    ASSERT_TRUE(certificate);
    CertificateCheckContext context;
    // A placeholder that the policy must replace with its own host name, as expected after the
    // call.
    context.peerHost = u"what the SSL layer was given";
    context.result = c.result;
    context.verifyError = c.verifyError;
    context.depth = c.depth;
    EXPECT_EQ(policy.Check(*certificate, context), c.accepted);
    EXPECT_EQ(context.result, c.resultAfter);
    EXPECT_EQ(context.peerHost, u"AGENT.test");
    EXPECT_EQ(context.service, 35u);
    // The extra check isn't asked in every row. VerifiedNotAskedOfOptionalCheck has one that would
    // refuse, so its acceptance already shows that it was passed over.
    if (extra.calls > 0) {
        EXPECT_EQ(extra.seen.peerHost, u"AGENT.test");
        EXPECT_EQ(extra.seen.service, 35u);
    }
    EXPECT_TRUE(policy.IsMandatory()) << "the SSL layer must ask it about verified certificates too";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Policy,
    ::testing::Values(
        PolicyCase{"RightName", "server", 1, -1, 0, 1, 0, kNoExtra, true, 1},
        PolicyCase{"WrongNameOfTrustedAuthority", "other", 1, -1, 0, 1, 0, kNoExtra, false, 4},
        PolicyCase{"NameInAlternativeNamesOnly", "sanonly", 1, -1, 0, 1, 0, kNoExtra, true, 1},
        PolicyCase{"NameHiddenInAnotherAttribute", "spoof", 1, -1, 0, 1, 0, kNoExtra, false, 4},
        PolicyCase{"NoCommonName", "nocn", 1, -1, 0, 1, 0, kNoExtra, false, 4},
        PolicyCase{"SelfSignedTrusted", "self", 3, 18, 0, 1, 1, kNoExtra, true, 1},
        PolicyCase{"SelfSignedNotTrusted", "self", 3, 18, 0, 1, 0, kNoExtra, false, 3},
        PolicyCase{"SelfSignedTrustedWrongName", "selfother", 3, 18, 0, 1, 1, kNoExtra, false, 4},
        PolicyCase{"SelfSignedWrongNameLeftToExtraCheck", "selfother", 3, 18, 0, 1, 1, kAccepts, true, 4},
        PolicyCase{"SelfSignedRootOfChainTrusted", "root", 3, 19, 2, 1, 1, kNoExtra, true, 1},
        PolicyCase{"SelfSignedRootOfChainNotTrusted", "root", 3, 19, 2, 1, 0, kNoExtra, false, 3},
        PolicyCase{"UnknownAuthority", "server", 3, 20, 0, 1, 1, kNoExtra, false, 3},
        PolicyCase{"UnknownAuthorityAcceptedByExtraCheck", "server", 3, 20, 0, 1, 0, kAccepts, true, 3},
        PolicyCase{"AuthenticationOffTakesAnything", "selfother", 3, 18, 0, 0, 0, kNoExtra, true, 1},
        PolicyCase{"AuthenticationOffStillAsksMandatoryCheck", "server", 3, 20, 0, 0, 0, kRefusesMandatory, false, 1},
        PolicyCase{"VerifiedRefusedByMandatoryCheck", "server", 1, -1, 0, 1, 0, kRefusesMandatory, false, 1},
        PolicyCase{"VerifiedNotAskedOfOptionalCheck", "server", 1, -1, 0, 1, 0, kRefusesOptional, true, 1},
        PolicyCase{"UnverifiedRefusedByOptionalCheck", "server", 3, 20, 0, 2, 0, kRefusesOptional, false, 3},
        PolicyCase{"WrongNameRefusedByOptionalCheck", "other", 1, -1, 0, 2, 0, kRefusesOptional, false, 4}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// In a real handshake: the SSL layer gives the policy what it found.

struct Handshake {
    bool ok = false;
    std::string error;
};

// Runs one client start under the policy against a server with the given certificate, over a local
// socket pair, and tells whether the client's start succeeded.
Handshake RunHandshake(const boost::shared_ptr<Network::SSLCredentials>& serverCertificate,
                       const Network::EncryptionOptions& options, uint32_t verification, uint32_t cipherMode)
{
    Handshake h;
    Platform::Descriptor a, b;
    if (Platform::CreateSocketPair(a, b) != 0)
        return h;
    auto wrap = [](Platform::Descriptor fd) {
        return Network::CreateInterruptibleSocket(
            std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
    };
    auto sa = wrap(std::move(a));
    auto sb = wrap(std::move(b));
    // The server needs its own thread because each side of a handshake waits for the other's
    // messages. It uses locals by reference, so it must be joined before they go.
    std::thread server([&] {
        Network::SSLParameters p;
        p.certificate = serverCertificate;
        try {
            auto s = Network::StartSSLServer(p, std::move(sb));
            char c;
            // Waits for the client's single byte, which keeps the server's stream open until the
            // client has finished its start.
            s->ReadAll(&c, 1, nullptr, 0, false);
        } catch (const Common::Error&) {
        }
    });
    Network::SSLParameters p;
    p.verification = verification;
    p.cipherMode = cipherMode;
    p.callback = boost::make_shared<PolicyBasedCallback>(options, u"agent.test", 0xFFFF);
    try {
        auto client = Network::StartSSLClient(p, std::move(sa));
        // Set before the write, so it speaks for the start alone.
        h.ok = true;
        client->Write("x", 1);
    } catch (const Common::Error& e) {
        h.error = Common::WideToUtf8(e.Text());
    }
    server.join();
    return h;
}

class PolicyHandshake : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Certificates::Get().ok); }
    Network::EncryptionOptions Options(uint32_t authentication, uint32_t trustSelfSigned)
    {
        Network::EncryptionOptions o;
        o.ClientCertificateAuthentication = authentication;
        o.TrustSelfSigned = trustSelfSigned;
        return o;
    }
};

TEST_F(PolicyHandshake, TrustedAuthorityAndRightNameConnects)
{
    // A named local, so that it lives through the handshake; a temporary would be gone before it
    // began.
    ConnectTesting::TrustTestRoot trust;
    Handshake h = RunHandshake(Certificates::Get().Credentials("server"), Options(2, 0), 2, 2);
    EXPECT_TRUE(h.ok) << h.error;
}

// The root is trusted here so that the host name is the only ground for refusal; without that, the
// unverified chain alone would refuse it.
TEST_F(PolicyHandshake, TrustedAuthorityForAnotherHostIsRefused)
{
    ConnectTesting::TrustTestRoot trust;
    Handshake h = RunHandshake(Certificates::Get().Credentials("other"), Options(2, 0), 2, 2);
    EXPECT_FALSE(h.ok);
}

// The test root isn't trusted here, and the two runs differ only in TrustSelfSigned. The chain is
// "chained", "inter", "root", so the root stands at depth 2, as in the table's
// SelfSignedRootOfChain rows.
TEST_F(PolicyHandshake, ChainToAnUntrustedSelfSignedRootNeedsTrustSelfSigned)
{
    auto chain = Certificates::Get().Credentials("chained", {"inter", "root"});
    EXPECT_FALSE(RunHandshake(chain, Options(1, 0), 2, 3).ok);
    Handshake h = RunHandshake(chain, Options(1, 1), 2, 3);
    EXPECT_TRUE(h.ok) << h.error;
}

// The first two runs change only the option and the last only the certificate, so each refusal has
// one cause: first the missing trust, then the wrong name.
TEST_F(PolicyHandshake, SelfSignedServerNeedsTrustSelfSignedAndItsName)
{
    EXPECT_FALSE(RunHandshake(Certificates::Get().Credentials("self"), Options(2, 0), 2, 2).ok);
    EXPECT_TRUE(RunHandshake(Certificates::Get().Credentials("self"), Options(2, 1), 2, 2).ok);
    EXPECT_FALSE(RunHandshake(Certificates::Get().Credentials("selfother"), Options(2, 1), 2, 2).ok);
}

}  // namespace
