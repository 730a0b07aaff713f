// The computer connector against a scripted agent over TCP on 127.0.0.1 (and over the
// agent pipe): the connect request laid out by hand, how answers are judged, the
// authentication exchange, credential requests, sessions shared by credentials, SSL kept,
// dropped and restarted, and the bound on an attempt's time.
#include "connectivity/computer_connector.h"
#include "connectivity/connector_error.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/connect_peer.h"

#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "fs/file_system.h"
#include "network/pipe_listener.h"
#include "network/test_helpers.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using ConnectTesting::Bytes;
using ConnectTesting::Certificates;
using ConnectTesting::FromHex;
using ConnectTesting::Hex;
using ConnectTesting::PeerLink;
using ConnectTesting::ScriptedPeer;
using Connectivity::ComputerDataPtr;
using Connectivity::ComputerIdentifier;
using Connectivity::ComputerIdentifierPrivateData;
using Connectivity::ConnectAnswer;
using Connectivity::ConnectRequest;
using Connectivity::ServiceTriple;

namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

uint32_t CatalogueText(const Common::Error& e)
{
    uint32_t n = 0;
    e.CatalogueNumber(n);
    return n;
}

// ---------------------------------------------------------------------------------------
// A fake authentication provider: the first token is "METHOD:USER:PASSWORD"; a server
// token "more" asks for one more ("again"), "ok" completes, anything else fails.

class FakeContext : public Network::ClientAuthContext {
public:
    FakeContext(uint32_t method, const std::u16string& user, const std::u16string& password, bool failAtOnce)
        : m_first(std::to_string(method) + ":" + Common::WideToUtf8(user) + ":" + Common::WideToUtf8(password)),
          m_failAtOnce(failAtOnce), m_pipe(method == Network::kAuthMethodLocalPipe)
    {
    }
    size_t MaxTokenSize() const override { return 256; }
    uint32_t Error() const override { return 0; }
    uint32_t Step(const uint8_t* input, size_t inputSize, uint8_t* output, size_t& outputSize) override
    {
        outputSize = 0;
        if (!m_started) {
            m_started = true;
            if (m_failAtOnce)
                return Network::kAuthFailed;
            // The pipe needs no token: its peer credentials say who the caller is.
            if (m_pipe)
                return Network::kAuthComplete;
            std::copy(m_first.begin(), m_first.end(), output);
            outputSize = m_first.size();
            return Network::kAuthContinue;
        }
        std::string in(reinterpret_cast<const char*>(input), inputSize);
        if (in == "ok")
            return Network::kAuthComplete;
        if (in == "more") {
            std::copy(std::begin("again"), std::end("again") - 1, output);
            outputSize = 5;
            return Network::kAuthContinue;
        }
        return Network::kAuthFailed;
    }

private:
    std::string m_first;
    bool m_failAtOnce;
    bool m_pipe;
    bool m_started = false;
};

class FakeAuth : public Network::ClientAuthHandler {
public:
    explicit FakeAuth(uint32_t supported = 0x18 | 0x40) : supported(supported) {}
    uint32_t SupportedMethods() const override { return supported; }
    boost::shared_ptr<Network::ClientAuthContext> Create(uint32_t method, const std::u16string&,
                                                         const std::u16string& user, const std::u16string& password,
                                                         Network::StreamSocket*) override
    {
        std::lock_guard<std::mutex> g(lock);
        created.push_back(method);
        return boost::make_shared<FakeContext>(method, user, password, (failAtOnce & method) != 0);
    }
    std::vector<uint32_t> Created()
    {
        std::lock_guard<std::mutex> g(lock);
        return created;
    }
    uint32_t supported;
    uint32_t failAtOnce = 0;
    std::mutex lock;
    std::vector<uint32_t> created;
};

// ---------------------------------------------------------------------------------------
// The scripted agent: answers the options and SSL queries, starts SSL, answers connect
// requests as the test says, and then serves a session whose channels echo what they get.

uint16_t PeerWord(uint32_t encryption, uint32_t authentication)
{
    uint16_t w = 0x04 | 0x10;
    w |= encryption == 1 ? 0x01 : encryption == 2 ? 0x02 : 0;
    w |= authentication == 1 ? 0x20 : authentication == 2 ? 0x40 : 0;
    return w;
}

ConnectAnswer Answer(uint8_t status, const std::string& token = "")
{
    ConnectAnswer a;
    a.status = status;
    a.token = Of(token);
    return a;
}

class Agent {
public:
    uint16_t word = PeerWord(1, 1);
    bool hasCertificate = true;
    bool keepEncryption = true;
    // Drop SSL after the connect exchange, as a peer that does not keep it.
    bool dropAfterAuthentication = false;
    bool silent = false;
    std::function<ConnectAnswer(const ConnectRequest&, int)> onRequest = [](const ConnectRequest&, int) {
        return Answer(Connectivity::kConnectAccepted);
    };
    std::function<ConnectAnswer(const Bytes&)> onContinue = [](const Bytes&) { return Answer(2); };

    void operator()(PeerLink& link) { Run(link); }

    std::vector<ConnectRequest> Requests()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }
    std::vector<Bytes> Continuations()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_continuations;
    }
    std::vector<Bytes> Channels()
    {
        std::lock_guard<std::mutex> g(m_listener->lock);
        return m_listener->opened;
    }
    int Restarts() const { return m_restarts; }
    int SslStarts() const { return m_sslStarts; }

private:
    void Write(Network::StreamSocket& s, uint16_t code, const Bytes& body) { s.Write(PeerLink::Message(code, body).data(), body.size() + 8); }

    void Run(PeerLink& link)
    {
        if (silent) {
            char c;
            while (link.Stream()->ReadAll(&c, 1, nullptr, 0, false) == 1) {
            }
            return;
        }
        Network::StreamSocket* s = link.Stream().get();
        std::unique_ptr<Network::StreamSocket> owned;
        Network::SSLParameters p;
        if (hasCertificate)
            p.certificate = Certificates::Get().Credentials("server");
        p.keepEncryption = keepEncryption;
        for (;;) {
            uint16_t code;
            Bytes body;
            // Through the link while the stream is plain, so that the link records the bytes.
            if (!(s == link.Stream().get() ? link.ReadMessage(code, body) : ConnectTesting::ReadMessageOn(*s, code, body)))
                return;
            ConnectAnswer answer;
            bool probe = false;
            if (code == Connectivity::kMessageOptions) {
                Write(*s, code, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
                continue;
            } else if (code == Connectivity::kMessageSslQuery) {
                Write(*s, code, {0, static_cast<uint8_t>(hasCertificate)});
                owned = Network::StartSSLServer(p, link.Borrow());
                s = owned.get();
                ++m_sslStarts;
                continue;
            } else if (code == Connectivity::kMessageConnect) {
                ConnectRequest request;
                if (!Connectivity::ReadConnectRequest(body.data(), body.size(), request))
                    return;
                probe = request.probe;
                int n;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_requests.push_back(request);
                    n = static_cast<int>(m_requests.size());
                }
                answer = onRequest(request, n);
            } else if (code == Connectivity::kMessageContinue) {
                Bytes token;
                if (!Connectivity::ReadContinuation(body.data(), body.size(), token))
                    return;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_continuations.push_back(token);
                }
                answer = onContinue(token);
            } else {
                return;
            }
            Bytes out;
            Connectivity::WriteConnectAnswer(answer, out);
            Write(*s, code, out);
            if (answer.status != Connectivity::kConnectAccepted && answer.status != Connectivity::kConnectRestartSsl)
                continue;
            if (probe)
                return;
            if (answer.status == Connectivity::kConnectRestartSsl && owned) {
                owned = Network::StartSSLServer(p, Dropped(*owned));
                ++m_restarts;
            } else if (dropAfterAuthentication && owned) {
                owned = Dropped(*owned);
            }
            Serve(owned ? std::move(owned) : link.Borrow());
            return;
        }
    }

    // The same TCP connection without the SSL state.
    static std::unique_ptr<Network::StreamSocket> Dropped(Network::StreamSocket& ssl)
    {
        std::vector<uint8_t> state;
        std::unique_ptr<Network::SocketDescriptor> d;
        ssl.Serialize(state, d);
        return Network::CreateInterruptibleSocket(std::move(d));
    }

    void Serve(std::unique_ptr<Network::StreamSocket> stream) { ConnectTesting::ServeSession(std::move(stream), m_listener); }

    std::mutex m_lock;
    std::vector<ConnectRequest> m_requests;
    std::vector<Bytes> m_continuations;
    boost::shared_ptr<ConnectTesting::EchoListener> m_listener = boost::make_shared<ConnectTesting::EchoListener>();
    std::atomic<int> m_restarts{0};
    std::atomic<int> m_sslStarts{0};
};

// ---------------------------------------------------------------------------------------
// The credentials callback of the file layer, as the connector's credential request uses it.

struct CredentialAnswers {
    int calls = 0;
    bool give = true;
    std::u16string user = u"second", password = u"pw2";
};
CredentialAnswers g_credentials;

bool GiveCredentials(file_object* object, const std::u16string&)
{
    ++g_credentials.calls;
    if (!g_credentials.give)
        return false;
    FileControlPassword p{kFileControlPassword, g_credentials.user.c_str(), g_credentials.password.c_str(), 0};
    return object->Control(&p).IsSuccess();
}

class Connector : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Certificates::Get().ok);
        ASSERT_TRUE(m_state.Make("connector-"));
        SetNumber(u"ConnectTimeout", 10);
        g_credentials = CredentialAnswers();
        SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_PROCESS);
    }
    void TearDown() override
    {
        SetCredentialsCallback(nullptr, CREDENTIALS_CALLBACK_PROCESS);
        m_state.Remove();
    }
    static void SetNumber(const std::u16string& name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    // The test's computers: the agent's service and a user of their own.
    static ComputerDataPtr Computer(const Network::SocketAddress& address, uint32_t mask)
    {
        ComputerDataPtr d = ConnectTesting::AgentComputer(address, mask);
        d->userName = u"first";
        d->password = u"pw1";
        return d;
    }
    static std::unique_ptr<Network::StreamSocket> Open(const ComputerDataPtr& d, Common::Error& e,
                                                       const boost::shared_ptr<Network::ClientAuthHandler>& auth,
                                                       uint16_t service = 35)
    {
        return ConnectTesting::OpenAgentService(d, e, auth, service);
    }
    static bool Echoes(Network::StreamSocket& s) { return ConnectTesting::Echoes(s); }

    CommonTesting::StateDir m_state;
};

TEST_F(Connector, RequestWithoutAuthenticationIsLaidOutAsDocumented)
{
    Agent agent;
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0);
    d->options.ClientEncryption = 0;
    Common::Error e;
    auto stream = Open(d, e, nullptr);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    ASSERT_TRUE(stream);
    EXPECT_TRUE(Echoes(*stream));
    stream.reset();
    ASSERT_TRUE(peer.WaitDone(1));
    Bytes received = peer.Received().front();
    Bytes request = FromHex("0F 00 00 00 00 00 0B 00 00 04 00 00 00 00 00 23 00 02 00");
    ASSERT_GE(received.size(), request.size());
    EXPECT_EQ(Hex(Bytes(received.begin(), received.begin() + request.size())), Hex(request));
    ASSERT_EQ(agent.Channels().size(), 1u);
    EXPECT_EQ(Hex(agent.Channels().front()), Hex(FromHex("23 00 02 00"))) << "the channel names the service pairs";
}

TEST_F(Connector, MalformedFirstAnswersAreRefusals)
{
    struct Case {
        const char* name;
        const char* answer;  // the whole frame
    };
    const Case cases[] = {
        {"ShortBody", "06 00 00 00 00 00 02 00 00 00"},
        {"TokenLongerThanTheBody", "08 00 00 00 00 00 04 00 00 02 00 aa"},
        {"TokenShorterThanTheBody", "08 00 00 00 00 00 04 00 00 00 00 aa"},
        {"AnotherCode", "07 00 00 00 01 00 03 00 00 00 00"},
        {"Closed", ""},
    };
    for (bool authenticates : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (authenticates ? " with authentication" : " without"));
            ScriptedPeer peer([&](PeerLink& link) {
                uint16_t code;
                Bytes body;
                if (link.ReadMessage(code, body) && c.answer[0])
                    link.WriteRaw(FromHex(c.answer));
            });
            ComputerDataPtr d = Computer(peer.Address(), 0x18);
            d->options.ClientEncryption = 0;
            Common::Error e;
            auto stream = Open(d, e, authenticates ? boost::make_shared<FakeAuth>() : nullptr);
            EXPECT_FALSE(stream);
            EXPECT_EQ(e.Code(), authenticates ? 0x30001u : 0x40014u);
            EXPECT_EQ(CatalogueText(e), authenticates ? 1448u : 1422u);
            EXPECT_EQ(g_credentials.calls, 0);
        }
    }
}

TEST_F(Connector, ServiceNotRunningEndsWithoutAskingForCredentials)
{
    SetCredentialsCallback(&GiveCredentials, CREDENTIALS_CALLBACK_PROCESS);
    Agent agent;
    agent.onRequest = [](const ConnectRequest&, int) { return Answer(Connectivity::kConnectNotRunning); };
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0x18);
    d->options.ClientEncryption = 0;
    Common::Error e;
    EXPECT_FALSE(Open(d, e, boost::make_shared<FakeAuth>()));
    EXPECT_EQ(e.Code(), 0x30422u);
    EXPECT_EQ(CatalogueText(e), 1441u);
    EXPECT_EQ(g_credentials.calls, 0);
    EXPECT_EQ(peer.Accepts(), 1);
}

TEST_F(Connector, ContinueStatusRunsTheExchangeToItsEnd)
{
    Agent agent;
    agent.onRequest = [](const ConnectRequest&, int) { return Answer(Connectivity::kConnectContinue, "more"); };
    agent.onContinue = [](const Bytes& token) {
        return Text(token) == "again" ? Answer(Connectivity::kConnectAccepted, "ok") : Answer(2);
    };
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0x18);
    d->options.ClientEncryption = 0;
    Common::Error e;
    auto stream = Open(d, e, boost::make_shared<FakeAuth>());
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    ASSERT_EQ(agent.Requests().size(), 1u);
    EXPECT_EQ(agent.Requests()[0].method, 0x10);
    EXPECT_EQ(Text(agent.Requests()[0].token), "16:first:pw1");
    ASSERT_EQ(agent.Continuations().size(), 1u);
    EXPECT_EQ(Text(agent.Continuations()[0]), "again");
    stream.reset();
    ASSERT_TRUE(peer.WaitDone(1));
    // The continuation as it went on the wire: code 1, u16 token length, the token.
    Bytes received = peer.Received().front();
    Bytes continuation = FromHex("0b 00 00 00 01 00 07 00 05 00 61 67 61 69 6e");
    EXPECT_NE(Hex(received).find(Hex(continuation)), std::string::npos) << Hex(received);
}

TEST_F(Connector, TargetIsCheckedAgainstTheTableBeforeAnyContact)
{
    struct Case {
        const char* name;
        std::vector<ServiceTriple> triples;
        bool withAddress;
        uint32_t text;      // 0: available
        uint16_t version;
    };
    const Case cases[] = {
        {"Available", {{35, 1, 5}}, true, 0, 2},
        {"HighestOfBoth", {{35, 0, 1}}, true, 0, 1},
        {"DisjointVersions", {{35, 3, 4}}, true, 1442, 0},
        {"NotInTheTable", {{33, 1, 2}}, true, 1440, 0},
        {"NoTriples", {}, true, 1439, 0},
        {"NoAddress", {{35, 1, 2}}, false, 1438, 0},
    };
    Agent agent;
    ScriptedPeer peer(std::ref(agent));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComputerDataPtr d = Computer(peer.Address(), 0x24);
        if (!c.withAddress)
            d->addresses.clear();
        uint16_t version = 0;
        Common::Error e = d->Connect(Connectivity::kConnectCheck, c.triples, nullptr, nullptr, &version, nullptr);
        if (c.text == 0) {
            EXPECT_TRUE(e.IsSuccess());
            EXPECT_EQ(version, c.version);
        } else {
            EXPECT_EQ(e.Code(), 0x30431u);
            EXPECT_EQ(CatalogueText(e), c.text);
        }
    }
    EXPECT_EQ(peer.Accepts(), 0) << "mode 0 sends nothing";
}

TEST_F(Connector, SeveralServicesOpenNoStreamButMayBeProbed)
{
    Agent agent;
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0);
    d->options.ClientEncryption = 0;
    d->services[33] = Connectivity::ServiceEntry{1, 2, 1};
    const std::vector<ServiceTriple> both = {{35, 1, 2}, {33, 1, 2}};
    std::unique_ptr<Network::StreamSocket> stream;
    Common::Error e = d->Connect(Connectivity::kConnectOpen, both, nullptr, &stream, nullptr, nullptr);
    EXPECT_EQ(e.Code(), 0x30431u);
    EXPECT_EQ(CatalogueText(e), 1425u);
    EXPECT_EQ(peer.Accepts(), 0);

    ComputerIdentifier computer(d);
    EXPECT_TRUE(computer.Probe(both, nullptr, nullptr));
    ASSERT_TRUE(peer.WaitDone(1));
    ASSERT_EQ(agent.Requests().size(), 1u);
    EXPECT_TRUE(agent.Requests()[0].probe);
    ASSERT_EQ(agent.Requests()[0].pairs.size(), 2u);
    EXPECT_EQ(agent.Requests()[0].pairs[1].service, 33);
    EXPECT_TRUE(agent.Channels().empty()) << "a probe opens no session";
}

TEST_F(Connector, SameCredentialsShareOneConnection)
{
    Agent agent;
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0x18);
    d->options.ClientEncryption = 0;
    auto auth = boost::make_shared<FakeAuth>();
    agent.onRequest = [](const ConnectRequest&, int) { return Answer(Connectivity::kConnectContinue, "ok"); };
    agent.onContinue = [](const Bytes&) { return Answer(Connectivity::kConnectAccepted); };
    Common::Error e;
    auto first = Open(d, e, auth);
    ASSERT_TRUE(first) << Common::WideToUtf8(Common::ErrorLongText(e));
    auto second = Open(d, e, auth);
    ASSERT_TRUE(second);
    EXPECT_TRUE(Echoes(*first));
    EXPECT_TRUE(Echoes(*second));
    EXPECT_EQ(peer.Accepts(), 1);
    EXPECT_EQ(agent.Channels().size(), 2u);

    // Other credentials: a connection of their own.
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        d->userName = u"other";
    }
    auto third = Open(d, e, auth);
    ASSERT_TRUE(third);
    EXPECT_TRUE(Echoes(*third));
    EXPECT_EQ(peer.Accepts(), 2);
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        d->userName = u"first";
    }

    // Once the last channel of the first session has closed, the group connects anew.
    auto element = d->GetSessionGroupElement(1);
    ASSERT_TRUE(element->GetSession());
    first.reset();
    second.reset();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return !element->GetSession(); }));
    auto fourth = Open(d, e, auth);
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(Echoes(*fourth));
    EXPECT_EQ(peer.Accepts(), 3);
}

TEST_F(Connector, LocalTargetWithoutUserTakesTheAgentPipe)
{
    Agent pipeAgent;
    class Handler : public Network::PipeHandler {
    public:
        explicit Handler(Agent& agent) : m_agent(agent) {}
        void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
        {
            PeerLink link(Network::PipeSocket::Create(std::move(pipe)));
            m_agent(link);
        }
        void OnError(const Common::Error&) override {}

    private:
        Agent& m_agent;
    } handler(pipeAgent);
    std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("VorniteAgent", handler);
    listener->Start();

    Agent tcpAgent;
    ScriptedPeer tcp(std::ref(tcpAgent));
    ComputerDataPtr d = Computer(tcp.Address(), 0x18 | 0x40);
    d->options.ClientEncryption = 0;
    d->userName.clear();
    d->password.clear();
    auto auth = boost::make_shared<FakeAuth>();
    Common::Error e;
    auto stream = Open(d, e, auth);
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    ASSERT_EQ(pipeAgent.Requests().size(), 1u);
    EXPECT_EQ(pipeAgent.Requests()[0].method, 0x40) << "the pipe says who the caller is";
    EXPECT_EQ(tcp.Accepts(), 0);

    // With a user name the same computer is reached over TCP.
    auto other = boost::make_shared<ComputerIdentifierPrivateData>();
    other->addresses = d->addresses;
    other->peerMask = d->peerMask;
    other->services = d->services;
    other->options.ClientEncryption = 0;
    other->userName = u"someone";
    tcpAgent.onRequest = [](const ConnectRequest& r, int) {
        return Answer(r.method == 0x10 ? Connectivity::kConnectContinue : 2, "ok");
    };
    tcpAgent.onContinue = [](const Bytes&) { return Answer(Connectivity::kConnectAccepted); };
    auto viaTcp = Open(other, e, auth);
    ASSERT_TRUE(viaTcp) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(tcp.Accepts(), 1);
    stream.reset();
    viaTcp.reset();
    listener->Stop();
}

TEST_F(Connector, RestartStatusRunsANewHandshake)
{
    Agent agent;
    agent.onRequest = [](const ConnectRequest&, int) { return Answer(Connectivity::kConnectRestartSsl); };
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0x24);
    Common::Error e;
    auto stream = Open(d, e, nullptr, 35);
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    EXPECT_EQ(agent.SslStarts(), 1);
    EXPECT_EQ(agent.Restarts(), 1);
}

TEST_F(Connector, SslForTheAuthenticationOnly)
{
    // A peer of ours keeps the encryption; one that does not agree drops it after the
    // connect exchange, and so does the client.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        Agent agent;
        agent.hasCertificate = false;  // with encryption "when the peer agrees": for the authentication only
        agent.keepEncryption = keep;
        agent.dropAfterAuthentication = !keep;
        ScriptedPeer peer(std::ref(agent));
        ComputerDataPtr d = Computer(peer.Address(), 0x24);
        Common::Error e;
        auto stream = Open(d, e, nullptr);
        ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
        EXPECT_TRUE(d->authenticationOnlySsl);
        EXPECT_TRUE(Echoes(*stream));
    }
}

TEST_F(Connector, RefusedCredentialsAreAskedForAgain)
{
    SetCredentialsCallback(&GiveCredentials, CREDENTIALS_CALLBACK_PROCESS);
    Agent agent;
    agent.onRequest = [](const ConnectRequest& r, int) {
        return Text(r.token) == "16:second:pw2" ? Answer(Connectivity::kConnectContinue, "ok") : Answer(2);
    };
    agent.onContinue = [](const Bytes&) { return Answer(Connectivity::kConnectAccepted); };
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0x18);
    d->options.ClientEncryption = 0;
    auto auth = boost::make_shared<FakeAuth>();
    Common::Error e;
    auto stream = Open(d, e, auth);
    ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_TRUE(Echoes(*stream));
    EXPECT_EQ(g_credentials.calls, 1);
    EXPECT_EQ(peer.Accepts(), 2);
    EXPECT_EQ(ComputerIdentifier(d).GetUserName(), u"second");
    // The session is kept under the credentials that worked.
    EXPECT_EQ(d->SessionGroupCount(Connectivity::CredentialsKey(u"second", u"pw2")), 1u);
}

TEST_F(Connector, CredentialRequestsAreBounded)
{
    struct Case {
        const char* name;
        bool installed;
        bool give;
        uint32_t requests;  // the setting; ~0: default
        int calls;
        uint32_t cause;     // 0: none
    };
    const Case cases[] = {
        {"DefaultBound", true, true, ~0u, 3, 0},
        {"SettingBound", true, true, 1, 1, 0},
        {"NeverAsk", true, true, 0, 0, 0},
        {"CallbackSaysNo", true, false, ~0u, 1, 0x30436},
        {"NoCallback", false, true, ~0u, 0, 0x30437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_credentials = CredentialAnswers();
        g_credentials.give = c.give;
        SetCredentialsCallback(c.installed ? &GiveCredentials : nullptr, CREDENTIALS_CALLBACK_PROCESS);
        if (c.requests != ~0u)
            SetNumber(u"ConnectCredentialRequests", c.requests);
        else
            Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0,
                                   u"ConnectCredentialRequests");
        Agent agent;
        agent.onRequest = [](const ConnectRequest&, int) { return Answer(2); };
        ScriptedPeer peer(std::ref(agent));
        ComputerDataPtr d = Computer(peer.Address(), 0x18);
        d->options.ClientEncryption = 0;
        Common::Error e;
        EXPECT_FALSE(Open(d, e, boost::make_shared<FakeAuth>()));
        EXPECT_EQ(e.Code(), 0x40014u);
        EXPECT_EQ(CatalogueText(e), 1422u);
        EXPECT_EQ(g_credentials.calls, c.calls);
        if (c.cause) {
            EXPECT_EQ(e.Reason().Code(), c.cause);
        } else {
            EXPECT_EQ(peer.Accepts(), c.calls + 1);
        }
    }
}

TEST_F(Connector, PasswordFallbackOnlyInsideSsl)
{
    for (bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "with SSL" : "plain");
        Agent agent;
        agent.onRequest = [](const ConnectRequest& r, int) {
            return Answer(r.method == 0 ? Connectivity::kConnectContinue : 2, "ok");
        };
        agent.onContinue = [](const Bytes&) { return Answer(Connectivity::kConnectAccepted); };
        ScriptedPeer peer(std::ref(agent));
        ComputerDataPtr d = Computer(peer.Address(), ssl ? 0x24 | 0x18 : 0x18);
        d->options.ClientEncryption = ssl ? 1 : 0;
        auto auth = boost::make_shared<FakeAuth>();
        auth->failAtOnce = 0x10;
        Common::Error e;
        auto stream = Open(d, e, auth);
        if (ssl) {
            ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
            EXPECT_EQ(auth->Created(), (std::vector<uint32_t>{0x10, 0}));
            ASSERT_EQ(agent.Requests().size(), 1u);
            EXPECT_EQ(agent.Requests()[0].method, 0) << "the request goes out with method 0";
        } else {
            EXPECT_FALSE(stream);
            EXPECT_EQ(auth->Created(), (std::vector<uint32_t>{0x10}));
            EXPECT_TRUE(agent.Requests().empty()) << "nothing is sent for a step that failed";
        }
    }
}

TEST_F(Connector, UnsharedServicesDropThePasswordMethodsUnlessReserved)
{
    struct Case {
        uint16_t service;
        uint16_t method;
    };
    for (const Case& c : {Case{35, 0}, Case{0x12, 0x10}}) {
        SCOPED_TRACE(c.service);
        Agent agent;
        agent.onRequest = [](const ConnectRequest&, int) { return Answer(Connectivity::kConnectContinue, "ok"); };
        agent.onContinue = [](const Bytes&) { return Answer(Connectivity::kConnectAccepted); };
        ScriptedPeer peer(std::ref(agent));
        ComputerDataPtr d = Computer(peer.Address(), 0x18);
        d->options.ClientEncryption = 0;
        d->services.clear();
        d->services[c.service] = Connectivity::ServiceEntry{1, 2, 0};
        Common::Error e;
        auto stream = Open(d, e, boost::make_shared<FakeAuth>(), c.service);
        ASSERT_TRUE(stream) << Common::WideToUtf8(Common::ErrorLongText(e));
        ASSERT_EQ(agent.Requests().size(), 1u);
        EXPECT_EQ(agent.Requests()[0].method, c.method);
    }
}

TEST_F(Connector, SilentPeerFailsWithinTheConnectTimeout)
{
    SetNumber(u"ConnectTimeout", 1);
    Agent agent;
    agent.silent = true;
    ScriptedPeer peer(std::ref(agent));
    ComputerDataPtr d = Computer(peer.Address(), 0x24);
    auto start = std::chrono::steady_clock::now();
    Common::Error e;
    EXPECT_FALSE(Open(d, e, boost::make_shared<FakeAuth>()));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_EQ(e.Code(), 0x30002u);
    EXPECT_NE(Common::WideToUtf8(e.Text()).find("in time"), std::string::npos);
}

}  // namespace
