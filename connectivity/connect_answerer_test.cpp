// The answering side of the connect-time exchange: against the computer connector over
// TCP and over the agent pipe (peer credentials, client certificates, the password logon
// under a test PAM service), then against hand-laid requests that it must refuse.
#include "connectivity/connect_answerer.h"
#include "connectivity/computer_connector.h"
#include "connectivity/connector_error.h"
#include "connectivity/encryption_negotiation.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/connect_peer.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "network/pipe_listener.h"
#include "network/ssl/client_auth.h"
#include "network/ssl/ssl_stream.h"
#include "network/test_helpers.h"
#include "platform/testing/kerberos_realm.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using ConnectTesting::Bytes;
using ConnectTesting::Certificates;
using ConnectTesting::FromHex;
using ConnectTesting::Hex;
using Connectivity::AnsweredCaller;
using Connectivity::AnswererSettings;
using Connectivity::ComputerDataPtr;
using Connectivity::ComputerIdentifierPrivateData;
using Connectivity::ServiceTriple;

namespace {

// Takes whatever certificate the peer shows when ServeLikeTheAgent rebuilds a kept SSL stream for
// its next handshake. The tests read who the caller is from the result of AnswerConnect, so this
// callback has no say in it.
class AcceptAll : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext&) override { return true; }
    bool IsMandatory() const override { return true; }
};

// The settings the tests start from and then adjust. Service 35 is served at versions 1 to 2, so a
// request for version 2 passes and one for version 3 is refused. No keytab is set, so method 0x10
// is refused until a test adds one, and judgeCertificate stays unset, so a client certificate is
// not judged here.
AnswererSettings Settings()
{
    AnswererSettings s;
    s.certificate = Certificates::Get().Credentials("server");
    s.services[35] = Connectivity::ServiceEntry{1, 2, 1};
    s.timeoutMs = 10000;
    return s;
}

// What the agent does with a handed-on stream: an SSL stream that stays runs its next
// handshake here; then the stream carries a session whose channels echo.
void ServeLikeTheAgent(AnsweredCaller& caller)
{
    std::unique_ptr<Network::StreamSocket> stream = std::move(caller.stream);
    // A plain stream goes to the session as it is. A kept SSL stream is first taken apart into its
    // state bytes and its descriptor, the two pieces that can travel to another process, and
    // rebuilt from them, so the tests go through the same hand-over form within one process.
    if (caller.sslKept) {
        std::vector<uint8_t> state;
        std::unique_ptr<Network::SocketDescriptor> descriptor;
        stream->Serialize(state, descriptor);
        // The descriptor is moved into the rebuilt stream, and the assignment then destroys the
        // stream that was serialized; from here the new object is the one to use.
        stream = Network::DeserializeSocket(state, std::move(descriptor), boost::make_shared<AcceptAll>());
    }
    ConnectTesting::ServeSession(std::move(stream), boost::make_shared<ConnectTesting::EchoListener>());
}

// Accepts TCP clients on 127.0.0.1 and answers each.
class TcpAnswerer {
public:
    // Keeps its own copy of the settings, so a test may let its local ones go, while state shared
    // through a callback stays shared. With `serve` false a caller that is taken is recorded but
    // gets no session.
    explicit TcpAnswerer(const AnswererSettings& settings, bool serve = true)
        : m_settings(settings), m_serve(serve), m_listener(Network::ParseNumericAddress("127.0.0.1"))
    {
        // The thread starts in the constructor body, after the members it uses have been
        // initialised. Clients are handled one after another on this thread: the next Accept comes
        // after ServeLikeTheAgent has returned, so an open session holds up later clients.
        m_thread = std::thread([this] {
            while (!m_stop) {
                // An Accept that brings no descriptor leads back to the loop condition, which is
                // how the thread comes to notice m_stop.
                auto d = m_listener.Accept(100);
                if (!d)
                    continue;
                AnsweredCaller caller;
                Common::Error e = Connectivity::AnswerConnect(Network::CreateInterruptibleSocket(std::move(d)), nullptr,
                                                              m_settings, caller);
                {
                    // The outcome is stored before the session is served, so a test can wait for
                    // Count() while its stream is still open. The four vectors grow together under
                    // the lock, so one index names the same client in each of them.
                    std::lock_guard<std::mutex> g(m_lock);
                    results.push_back(e);
                    // A caller without a token is recorded as -1. The 64-bit type keeps that apart
                    // from a 32-bit user id such as 4294967295.
                    uid.push_back(caller.token ? static_cast<int64_t>(caller.token->uid) : -1);
                    identities.push_back(caller.identity);
                    probes.push_back(caller.probe);
                }
                // Success alone is not enough to serve: a probe ends in success with no stream to
                // hand on.
                if (e.IsSuccess() && caller.stream && m_serve)
                    ServeLikeTheAgent(caller);
            }
        });
    }
    ~TcpAnswerer()
    {
        // The flag is set before Interrupt, so a thread woken from Accept finds it and leaves the
        // loop. Tests declare their client streams after the answerer, so these are destroyed
        // first and a session has lost its client by the time of the join.
        m_stop = true;
        m_listener.Interrupt();
        m_thread.join();
    }
    Network::SocketAddress Address() const { return m_listener.LocalAddress(); }
    // Taking the lock here is what lets a test read the vectors without it: once Count() shows a
    // client's entry, its values are visible, and they stay untouched until another client
    // connects. Read them before opening the next connection.
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return results.size();
    }

    std::vector<Common::Error> results;
    std::vector<int64_t> uid;
    std::vector<Connectivity::CallerIdentity> identities;
    std::vector<bool> probes;

private:
    AnswererSettings m_settings;
    bool m_serve;
    Network::TCPListener m_listener;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::thread m_thread;
};

class Answerer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Certificates::Get().ok);
        ASSERT_TRUE(m_state.Make("answerer-"));
        auto server = Certificates::Get().Credentials("server");
        // The provider is set outside the fixture object and would outlive the test, so TearDown
        // puts an empty one back. GoogleTest runs TearDown even when an ASSERT in SetUp has
        // failed.
        Network::SetServerCredentialsProvider([server] { return server; });
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0,
                                          u"ConnectTimeout", Common::RegVariant(uint32_t(10)))
                        .IsSuccess());
    }
    void TearDown() override
    {
        Network::SetServerCredentialsProvider(Network::ServerCredentialsProvider());
        m_state.Remove();
    }
    static ComputerDataPtr Computer(const Network::SocketAddress& address, uint32_t mask)
    {
        return ConnectTesting::AgentComputer(address, mask);
    }
    // Logs on through the default client auth handler. Tests that want a request without a logon
    // call OpenAgentService themselves with a null handler.
    static std::unique_ptr<Network::StreamSocket> Open(const ComputerDataPtr& d, Common::Error& e)
    {
        return ConnectTesting::OpenAgentService(d, e, Network::GetDefaultClientAuthHandler());
    }
    static bool Echoes(Network::StreamSocket& s) { return ConnectTesting::Echoes(s); }
    CommonTesting::StateDir m_state;
};

TEST_F(Answerer, AgentPipeCallerIsWhoTheKernelSays)
{
    AnswererSettings settings = Settings();
    struct Handler : Network::PipeHandler {
        explicit Handler(const AnswererSettings& s) : settings(s) {}
        // Does for a pipe client what TcpAnswerer does for a TCP one, except that the peer found
        // by PipeClientStream is passed on, without which method 0x40 would not be taken.
        void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
        {
            Platform::TokenRef peer;
            auto stream = Connectivity::PipeClientStream(std::move(pipe), peer);
            AnsweredCaller caller;
            result = Connectivity::AnswerConnect(std::move(stream), peer, settings, caller);
            uid = caller.token ? static_cast<int64_t>(caller.token->uid) : -1;
            kept = caller.sslKept;
            if (result.IsSuccess())
                ServeLikeTheAgent(caller);
        }
        void OnError(const Common::Error&) override {}
        const AnswererSettings& settings;
        Common::Error result;
        // Starts at -2 so that a handler that never ran can be told from one whose caller had no
        // token, which gives -1.
        int64_t uid = -2;
        bool kept = false;
    } handler(settings);
    auto listener = Network::CreatePipeListener("VorniteAgent", handler);
    listener->Start();

    // Loopback without a user: the agent pipe, method 0x40.
    ComputerDataPtr d = Computer(Network::ParseNumericAddress("127.0.0.1", 1), 0x24 | 0x18 | 0x40);
    Common::Error e;
    std::unique_ptr<Network::StreamSocket> stream = Open(d, e);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    // The client's side is let go before Stop, so that the session served inside OnConnection can
    // come to its end. The handler's fields are checked after that, when the exchange is over.
    stream.reset();
    d.reset();
    listener->Stop();
    EXPECT_TRUE(handler.result.IsSuccess());
    // Client and listener live in this one process, so the peer the kernel names is the process's
    // own effective user.
    EXPECT_EQ(handler.uid, static_cast<int64_t>(::geteuid()));
    EXPECT_TRUE(handler.kept) << "both ends are ours: SSL stays";
}

TEST_F(Answerer, ClientCertificateIdentifiesTheCaller)
{
    ConnectTesting::TrustTestRoot trust;
    TcpAnswerer answerer(Settings());
    ComputerDataPtr d = Computer(answerer.Address(), 0x24 | 0x18);
    d->SetClientObject(35, Certificates::Get().Credentials("other"));
    Common::Error e;
    std::unique_ptr<Network::StreamSocket> stream = Open(d, e);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }));
    // AnsweredCaller starts out as kUser, so finding kCertificate shows that the exchange set it.
    EXPECT_EQ(answerer.identities[0], Connectivity::CallerIdentity::kCertificate);
}

TEST_F(Answerer, ProbeIsAnsweredAndNotHandedOn)
{
    TcpAnswerer answerer(Settings());
    ComputerDataPtr d = Computer(answerer.Address(), 0x24 | 0x18);
    d->SetClientObject(35, Certificates::Get().Credentials("other"));
    d->options.ClientCertificateAuthentication = 0;
    Connectivity::ComputerIdentifier computer(d);
    EXPECT_TRUE(computer.Probe({ServiceTriple{35, 1, 2}}, Network::GetDefaultClientAuthHandler(), nullptr));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }));
    EXPECT_TRUE(answerer.results[0].IsSuccess());
    EXPECT_TRUE(answerer.probes[0]);
}

// A client that offers only anonymous suites (certificate authentication off) gets them,
// and gets as far as its connect request, unless the answering side is told to refuse it:
// then its handshake fails.
TEST_F(Answerer, AnonymousOnlyClientsAreAnsweredUnlessTurnedOff)
{
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "allowed" : "refused");
        AnswererSettings settings = Settings();
        settings.allowAnonymous = allow;
        TcpAnswerer answerer(settings);
        ComputerDataPtr d = Computer(answerer.Address(), 0x24 | 0x18);
        d->options.ClientCertificateAuthentication = 0;
        d->options.ClientCertificateAuthenticationSet = true;
        Common::Error e;
        std::unique_ptr<Network::StreamSocket> stream = ConnectTesting::OpenAgentService(d, e, nullptr);
        EXPECT_FALSE(stream);
        // Both runs fail, and the code tells how far they got. 0x40014 is the refusal of a connect
        // request without a logon, which comes after a completed handshake; 0x30002 means that the
        // handshake itself failed.
        EXPECT_EQ(e.Code(), allow ? 0x40014u : 0x30002u) << Common::WideToUtf8(Common::ErrorLongText(e));
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }));
        EXPECT_EQ(answerer.results[0].Code(), allow ? 0x40014u : 0x30002u);
    }
}

// The certificate and the anonymous setting are read for a caller that sends the SSL query,
// and for no other: a flood of callers that never get that far costs no reading of them.
TEST_F(Answerer, TlsSettingsAreReadOnlyForACallerThatAsksForSsl)
{
    ConnectTesting::TrustTestRoot trust;
    // Shared and atomic because the callback is copied along with the settings and runs on the
    // answerer's thread, while the test reads the count from its own.
    auto reads = std::make_shared<std::atomic<int>>(0);
    AnswererSettings settings = Settings();
    // With no certificate to start from, the one the client verifies later must have come from
    // readTls.
    settings.certificate.reset();
    settings.readTls = [reads](boost::shared_ptr<Network::SSLCredentials>& certificate, bool& allowAnonymous, bool&) {
        ++*reads;
        certificate = Certificates::Get().Credentials("server");
        allowAnonymous = false;
    };
    TcpAnswerer answerer(settings);

    Network::TCPSocket tcp(answerer.Address(), 5000);
    ASSERT_TRUE(tcp.IsConnected());
    auto plain = Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
    // A plain connect request with no SSL query before it: length 0x0F = 15, code 0, body length
    // 0x0B = 11, then a zero byte, 4 bytes of pairs, method 0, token length 0, and the pair of
    // service 0x23 = 35 with version 2. It is refused for lack of a logon without readTls being
    // called.
    const Bytes request = FromHex("0F 00 00 00 00 00 0B 00 00 04 00 00 00 00 00 23 00 02 00");
    ASSERT_TRUE(plain->Write(request.data(), request.size()));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }));
    EXPECT_EQ(reads->load(), 0);

    // A client that requires the server's certificate gets the one read, verified, and then
    // the refusal of its request without a logon.
    ComputerDataPtr d = Computer(answerer.Address(), 0x24 | 0x18);
    d->options.ClientCertificateAuthentication = 2;
    d->options.ClientCertificateAuthenticationSet = true;
    Common::Error e;
    EXPECT_FALSE(ConnectTesting::OpenAgentService(d, e, nullptr));
    EXPECT_EQ(e.Code(), 0x40014u) << Common::WideToUtf8(Common::ErrorLongText(e));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 2; }));
    EXPECT_EQ(reads->load(), 1);
}

TEST_F(Answerer, AnonymousSuitesAreRefusedOnlyWhenTheSettingIsZero)
{
    // Checked before the first write, while the value is still unset, so the order matters. The
    // loop then covers 0, which refuses, and 1 and 2, which both allow.
    EXPECT_TRUE(Connectivity::AnonymousSuitesAllowed());
    for (uint32_t value : {0u, 1u, 2u}) {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server",
                                          0, u"AllowAnonymousSuites", Common::RegVariant(value))
                        .IsSuccess());
        EXPECT_EQ(Connectivity::AnonymousSuitesAllowed(), value != 0) << value;
    }
}

// The answering side with the test's PAM service (pam_matrix), in a process of its
// own: it writes its port, answers one client and writes what it found.
int PasswordAnswerRole()
{
    const std::string dir = std::getenv("ANSWER_DIR") ? std::getenv("ANSWER_DIR") : "";
    AnswererSettings settings;
    settings.certificate = Network::SSLCredentials::FromPem(CommonTesting::ReadFile(dir + "/server.pem"),
                                                            CommonTesting::ReadFile(dir + "/server.key"));
    settings.services[35] = Connectivity::ServiceEntry{1, 2, 1};
    // The lambda refers to the local `settings`, which holds because the connections answered here
    // end before this function returns.
    Network::SetServerCredentialsProvider([&] { return settings.certificate; });
    Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
    // The temporary ofstream is closed at the end of this statement, so the number is complete
    // before the rename. The parent waits for the name "port" to appear and can therefore never
    // read a half-written file.
    std::ofstream(dir + "/port.tmp") << listener.LocalAddress().GetPort();
    ::rename((dir + "/port.tmp").c_str(), (dir + "/port").c_str());
    std::ofstream out(dir + "/answers");
    // Two clients are expected in a fixed order, first the right password and then the wrong one.
    // If either fails to come, the exit code 3 reaches the parent through child.Wait.
    for (int i = 0; i < 2; ++i) {
        auto d = listener.Accept(20000);
        if (!d)
            return 3;
        AnsweredCaller caller;
        Common::Error e = Connectivity::AnswerConnect(Network::CreateInterruptibleSocket(std::move(d)), nullptr,
                                                      settings, caller);
        // One line per client: the error code in hex, then the user id in decimal, or -1 without a
        // token.
        out << std::hex << e.Code() << std::dec << " " << (caller.token ? static_cast<int64_t>(caller.token->uid) : -1)
            << "\n";
        out.flush();
        if (e.IsSuccess())
            ServeLikeTheAgent(caller);
    }
    return 0;
}

// Registers the role under the name that StartRole uses. The variable exists so that this runs
// during static initialisation, before the tests start; GoogleTest owns the environment object.
static auto* roles = ::testing::AddGlobalTestEnvironment(
    new NetworkTest::Roles({{"password-answer", &PasswordAnswerRole}}));

TEST_F(Answerer, PasswordLogonInsideSsl)
{
    const std::string dir = m_state.Path();
    std::map<std::string, std::string> env = NetworkTest::PamWrapperService(dir, "nobody:secret:agent\n");
    ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
    env["ANSWER_DIR"] = dir;
    // The child reads these files as soon as it starts, so they must be in place before StartRole.
    CommonTesting::WriteFile(dir + "/server.pem", Certificates::Get().Pem("server"));
    CommonTesting::WriteFile(dir + "/server.key", CommonTesting::ReadFile(Certificates::Get().Path("server.key")));
    NetworkTest::Child child = NetworkTest::StartRole("password-answer", env);
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return ::access((dir + "/port").c_str(), F_OK) == 0; }, 20000));
    const uint16_t port = static_cast<uint16_t>(std::stoi(CommonTesting::ReadFile(dir + "/port")));

    ComputerDataPtr d = Computer(Network::ParseNumericAddress("127.0.0.1", port), 0x24 | 0x18);
    d->userName = u"nobody";
    d->password = u"secret";
    Common::Error e;
    std::unique_ptr<Network::StreamSocket> stream = Open(d, e);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    // The child accepts its second client after the first session has ended, so the first
    // connection is let go before the wrong password is tried.
    stream.reset();
    d.reset();

    // A wrong password is refused (and no credentials callback is installed to ask again).
    ComputerDataPtr wrong = Computer(Network::ParseNumericAddress("127.0.0.1", port), 0x24 | 0x18);
    wrong->userName = u"nobody";
    wrong->password = u"guess";
    stream = Open(wrong, e);
    EXPECT_EQ(e.Code(), 0x40014u);
    EXPECT_EQ(child.Wait(20000), 0);
    // The file is read after the child has exited. "0 65534" is success with the user id that
    // "nobody" has on common Linux systems; "40014 -1" is the refused logon, which yields no
    // token.
    EXPECT_EQ(CommonTesting::ReadFile(dir + "/answers"), "0 65534\n40014 -1\n");
}

// ---------------------------------------------------------------------------------------
// Refusals, against requests laid out by hand.

struct Refusal {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    const char* request;  // what the client sends (plain)
    const char* answer;   // what it must read back ("" nothing)
    uint32_t code;
    uint32_t text;  // 0: none to check
    bool notRunning = false;
    // With 1 a plain request gets past the encryption check, with 2 it is refused, and with 0 the
    // SSL query is answered with an empty body.
    uint32_t serverEncryption = 1;
};

// Deriving from Answerer as well gives each row the fixture's fresh SetUp and TearDown.
class Refusals : public Answerer, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, AreAnsweredAndReported)
{
    const Refusal& r = GetParam();
    AnswererSettings settings = Settings();
    settings.options.ServerEncryption = r.serverEncryption;
    if (r.notRunning)
        settings.serviceRunning = [] { return false; };
    TcpAnswerer answerer(settings);
    Network::TCPSocket tcp(answerer.Address(), 5000);
    ASSERT_TRUE(tcp.IsConnected());
    auto client = Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
    Bytes request = FromHex(r.request);
    // For the row "Nothing" this writes 0 bytes, which must count as success too.
    ASSERT_TRUE(client->Write(request.data(), request.size()));
    // Ends the client's sending side. Rows whose message gets an answer without ending the
    // exchange then finish on the end of the stream instead of waiting for the 10 second timeout.
    client->ShutdownSend();
    Bytes got;
    uint8_t buf[256];
    // Reads until nothing more comes, so stray bytes after the expected answer would also fail the
    // comparison.
    for (size_t n; (n = client->ReadAll(buf, sizeof buf, nullptr, 0, true)) > 0;)
        got.insert(got.end(), buf, buf + n);
    EXPECT_EQ(Hex(got), Hex(FromHex(r.answer)));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }));
    const Common::Error& e = answerer.results[0];
    EXPECT_EQ(e.Code(), r.code) << Common::WideToUtf8(Common::ErrorLongText(e));
    if (r.text) {
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(text, r.text);
    }
}

// A frame is a 4-byte length, a 2-byte code and a 2-byte body length, low byte first. Here 7 = 2 +
// 2 + 3, the code is 0, and the 3-byte body is status 2 with a token length of 0.
const char kFailed[] = "07 00 00 00 00 00 03 00 02 00 00";

// A request body is a zero byte, the length of the pairs, the method, the token length, the pairs
// and the token, so "PairsNotWhole" fails because 3 bytes hold no whole 4-byte pair. The rows also
// fix the order of checks: "ServiceNotServed", "ServiceNotRunning" and "EncryptionRequired" use
// method 0x10 with no keytab, yet report their own codes and not the 0x40014 of a failed logon.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{"ServiceNotServed", "0F 00 00 00 00 00 0B 00 00 04 00 10 00 00 00 21 00 02 00", kFailed, 0x30431, 1440},
        Refusal{"VersionNotServed", "0F 00 00 00 00 00 0B 00 00 04 00 10 00 00 00 23 00 03 00", kFailed, 0x30431, 1442},
        Refusal{"PairsNotWhole", "0E 00 00 00 00 00 0A 00 00 03 00 10 00 00 00 23 00 02", kFailed, 0x30002, 0},
        Refusal{"LengthsBeyondTheBody", "0F 00 00 00 00 00 0B 00 00 04 00 10 00 05 00 23 00 02 00", kFailed, 0x30002,
                0},
        Refusal{"NoAuthentication", "0F 00 00 00 00 00 0B 00 00 04 00 00 00 00 00 23 00 02 00", kFailed, 0x40014,
                1422},
        Refusal{"PipeMethodOverTcp", "0F 00 00 00 00 00 0B 00 00 04 00 40 00 00 00 23 00 02 00", kFailed, 0x40014,
                1422},
        Refusal{"PasswordOutsideSsl", "11 00 00 00 00 00 0D 00 00 04 00 08 00 02 00 23 00 02 00 01 01",
                "0D 00 00 00 00 00 09 00 02 06 00 01 02 57 00 00 00", 0x40014, 1422},
        // Without a keytab no Kerberos token is read at all.
        Refusal{"NegotiateWithoutKeytab", "11 00 00 00 00 00 0D 00 00 04 00 10 00 02 00 23 00 02 00 60 00", kFailed,
                0x40014, 1422},
        Refusal{"ServiceNotRunning", "0F 00 00 00 00 00 0B 00 00 04 00 10 00 00 00 23 00 02 00",
                "07 00 00 00 00 00 03 00 04 00 00", 0x30422, 1441, true},
        Refusal{"EncryptionRequired", "0F 00 00 00 00 00 0B 00 00 04 00 10 00 00 00 23 00 02 00", kFailed, 0x30412,
                1447, false, 2},
        Refusal{"ContinuationFirst", "06 00 00 00 01 00 02 00 00 00", "07 00 00 00 01 00 03 00 02 00 00", 0x30001, 0},
        Refusal{"UnknownCode", "04 00 00 00 09 00 00 00", "", 0x30002, 0},
        Refusal{"ZeroLengthFrame", "00 00 00 00", "", 0x30002, 0},
        Refusal{"Nothing", "", "", 0x30002, 0},
        Refusal{"ComputerQueryThenEnd", "0c 00 00 00 03 00 08 00 06 00 37 e5 02 00 00 00",
                "07 00 00 00 03 00 03 00 00 00 00", 0x30002, 0},
        Refusal{"OptionsOfOurOwnThenEnd", "06 00 00 00 04 00 02 00 11 00", "06 00 00 00 04 00 02 00 35 00", 0x30002,
                0},
        Refusal{"NoSslWhenEncryptionIsOff", "05 00 00 00 02 00 01 00 00", "04 00 00 00 02 00 00 00", 0x30002, 0,
                false, 0}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(Answerer, NegotiateRunsItsLegsThroughContinuations)
{
    CommonTesting::TempDir dir("answerer-keytab-");
    ASSERT_TRUE(dir.Made());
    AnswererSettings settings = Settings();
    settings.kerberosKeytab = PlatformTesting::WriteRandomKeytab(dir.Path(), "VorniteAgent/agent.test@AGENT.TEST");
    ASSERT_FALSE(settings.kerberosKeytab.empty());
    TcpAnswerer answerer(settings);
    Network::TCPSocket tcp(answerer.Address(), 5000);
    ASSERT_TRUE(tcp.IsConnected());
    auto client = Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
    auto read = [&](size_t n) {
        Bytes b(n);
        // Shrinks the buffer to what arrived, so the size checks below catch a short answer before
        // its bytes are indexed.
        b.resize(client->ReadAll(b.data(), n, nullptr, 0, false));
        return b;
    };

    // Method 0x10 with a SPNEGO proposal of Kerberos that holds no Kerberos token yet: the
    // answer is status 1 with the answering side's next token.
    const Bytes request = FromHex(
        "2c 00 00 00 00 00 28 00 00 04 00 10 00 1d 00 23 00 02 00"
        "60 1b 06 06 2b 06 01 05 05 02 a0 11 30 0f a0 0d 30 0b 06 09 2a 86 48 86 f7 12 01 02 02");
    // The lengths must agree: 0x2c = 44 is 4 bytes of code and body length plus a body of 0x28 =
    // 40, which is 7 bytes of fields, 4 of pairs and a token of 0x1d = 29.
    ASSERT_TRUE(client->Write(request.data(), request.size()));
    const Bytes head = read(11);
    ASSERT_EQ(head.size(), 11u);
    EXPECT_EQ(head[4], 0) << "code 0";
    EXPECT_EQ(head[8], 1) << "status 1";
    const size_t length = head[9] | (head[10] << 8);
    // The body is the status byte, the 2-byte token length and the token, hence the 3.
    EXPECT_EQ(head[6] | (head[7] << 8), length + 3);
    const Bytes token = read(length);
    ASSERT_EQ(token.size(), length);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(token[0], 0xa1) << "a SPNEGO answer";

    // A continuation that is no SPNEGO answer is refused, in an answer of code 1.
    const Bytes continuation = FromHex("0b 00 00 00 01 00 07 00 05 00 a1 03 30 01 00");
    // The token starts with 0xa1, the tag of a SPNEGO answer, so it is the content behind the tag
    // that gets it refused.
    ASSERT_TRUE(client->Write(continuation.data(), continuation.size()));
    EXPECT_EQ(Hex(read(11)), Hex(FromHex("07 00 00 00 01 00 03 00 02 00 00")));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }));
    EXPECT_EQ(answerer.results[0].Code(), 0x40014u);
    EXPECT_EQ(answerer.uid[0], -1);
}

TEST_F(Answerer, SilentClientIsDroppedAtTheDeadline)
{
    AnswererSettings settings = Settings();
    // Far below the 10 seconds of Settings(), so an end within 3 seconds can be put down to this
    // value. `silent` stays open to the end of the test, so the exchange cannot have ended by a
    // disconnect.
    settings.timeoutMs = 500;
    TcpAnswerer answerer(settings);
    Network::TCPSocket silent(answerer.Address(), 5000);
    ASSERT_TRUE(silent.IsConnected());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return answerer.Count() == 1; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(Common::WideToUtf8(answerer.results[0].Text()).find("in time"), std::string::npos);

    // The next client is served.
    ComputerDataPtr d = Computer(answerer.Address(), 0x24 | 0x18);
    d->SetClientObject(35, Certificates::Get().Credentials("other"));
    Common::Error e;
    std::unique_ptr<Network::StreamSocket> stream = Open(d, e);
    EXPECT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
}

TEST_F(Answerer, ComputerQueryCarriesTheDescription)
{
    AnswererSettings settings = Settings();
    settings.describe = [](uint16_t filter, std::vector<uint8_t>& out) {
        // The filter is put into the description so that the comparison below shows both
        // directions: 0x23 reached the callback, and its bytes came back unchanged.
        out = {static_cast<uint8_t>(filter), 'x'};
        return true;
    };
    TcpAnswerer answerer(settings);
    Network::TCPSocket tcp(answerer.Address(), 5000);
    // Declared after the answerer and so destroyed before it, which ends the exchange still
    // waiting for a next message before the answerer's thread is joined.
    Connectivity::MessageConnection connection(Network::CreateInterruptibleSocket(tcp.TakeDescriptor()));
    std::vector<uint8_t> description;
    EXPECT_TRUE(Connectivity::QueryComputer(connection, 0x23, description));
    EXPECT_EQ(Hex(description), Hex({0x23, 'x'}));
}

}  // namespace
