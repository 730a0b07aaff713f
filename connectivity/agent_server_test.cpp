// The agent connection server over real pipes and sockets in a fresh state directory: the
// access rules by transport and group membership, the exchanges of both pipes and how each
// failure is refused, the deadline of a silent peer, the account that may hand sockets
// over, and the server's start, stop and destruction.
#include "connectivity/agent_server.h"

#include "connectivity/identity_settings.h"
#include "connectivity/testing/agent_server_testing.h"
#include "connectivity/testing/identity.h"
#include "network/test_helpers.h"
#include "platform/state_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace AgentServerTesting;
using Connectivity::AgentServer;
using Connectivity::ConnectionInfo;

const std::string kLocal = kLocalPipe;

uint32_t CauseCode(const Common::Error& e) { return e.HasReason() ? e.Reason().Code() : 0; }

uint32_t CatalogueNumberOf(const Common::Error& e)
{
    uint32_t n = 0;
    return e.CatalogueNumber(n) ? n : 0;
}

class AgentServerTest : public ServerFixture {
protected:
    // A caller of the transfer pipe with a plain TCP socket to `address`; true once a
    // connection of its session reached the handler.
    bool TransferCaller(const std::string& address)
    {
        TcpPair pair(address);
        if (!pair.accepted)
            return false;
        const size_t before = handler.infos.size();
        TransferSender sender;
        sender.HandOver(*pair.accepted);
        pair.accepted.reset();
        ClientSession client(std::move(pair.caller));
        return handler.WaitInfos(before + 1);
    }
    // A full exchange on the transfer pipe is refused as coming from the wrong account,
    // maybe before all of it is written.
    void ExpectTransferRefused()
    {
        TcpPair pair("127.0.0.1");
        TransferSender sender;
        try {
            sender.HandOver(*pair.accepted);
        } catch (const Common::Error&) {
        }
        ASSERT_TRUE(handler.WaitErrors(1));
        EXPECT_EQ(handler.Error(0).Code(), 0xAF0009u);
        EXPECT_TRUE(sender.SeesEnd());
        EXPECT_EQ(handler.OpenedCount(), 0u);
    }
    bool LocalCaller()
    {
        const size_t before = handler.infos.size();
        ClientSession client = OpenLocal();
        return client.channel && handler.WaitInfos(before + 1);
    }

    RecordingHandler handler;
};

TEST_F(AgentServerTest, TheAccessRulesDecideByTransportAndGroupMembership)
{
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    const std::string member = CallerGroup();
    ASSERT_FALSE(member.empty());

    // What decides whether a caller is local is the address it reached; the caller's own
    // address (the peer host) is 127.0.0.1 in both TCP cases.
    struct Transport {
        const char* name;
        bool remote;
        std::u16string host;
    };
    const Transport transports[] = {
        {"local pipe", false, u"localhost"},
        {"127.0.0.1", false, u"127.0.0.1"},
        {"127.0.0.2", true, u"127.0.0.1"},
    };
    for (bool remoteRule : {false, true})
        for (bool adminsRule : {false, true})
            for (bool remoteMember : {false, true})
                for (bool adminMember : {false, true}) {
                    LoadResource(remoteRule ? "1" : "0", adminsRule ? "1" : "0");
                    MapGroup(Connectivity::kRemoteUsersGroup, remoteMember ? member : kNoSuchGroup);
                    MapGroup(Connectivity::kCentralizedAdminsGroup, adminMember ? member : kNoSuchGroup);
                    for (const Transport& t : transports) {
                        const std::string label = std::string(t.name) + " rules " + (remoteRule ? "1" : "0") +
                                                  (adminsRule ? "1" : "0") + " member of " +
                                                  (remoteMember ? "remote users " : "") +
                                                  (adminMember ? "centralized admins" : "");
                        const size_t n = handler.infos.size();
                        const bool reached = t.host == u"localhost" ? LocalCaller() : TransferCaller(t.name);
                        ASSERT_TRUE(reached) << label;
                        const bool denied = (t.remote && remoteRule && !remoteMember) || (adminsRule && !adminMember);
                        ConnectionInfo info = handler.Info(n);
                        EXPECT_EQ(info.accessFlags, denied ? 1u : 0u) << label;
                        EXPECT_EQ(info.peerHost, t.host) << label;
                        EXPECT_EQ(info.tls, 0) << label;
                        ASSERT_TRUE(info.token) << label;
                        EXPECT_EQ(info.token->GetSidString(), CallerSid()) << label;
                    }
                }
    // Each refusal was reported as an access-check failure without cause.
    std::lock_guard<std::mutex> g(handler.rec.lock);
    ASSERT_FALSE(handler.errors.empty());
    for (const Common::Error& e : handler.errors) {
        EXPECT_EQ(e.Code(), 0xAF0009u);
        EXPECT_FALSE(e.HasReason());
    }
}

TEST_F(AgentServerTest, AMissingRuleDeniesEveryCallerAndIsReadAgainNextTime)
{
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    LoadResource("1", nullptr);
    ASSERT_TRUE(LocalCaller());
    EXPECT_EQ(handler.Info(0).accessFlags, 1u);
    ASSERT_TRUE(handler.WaitErrors(1));
    EXPECT_EQ(handler.Error(0).Code(), 0xAF0009u);
    EXPECT_EQ(CauseCode(handler.Error(0)), 0xAF000Au);

    // The resource file now holds both rules: the next caller is checked by them.
    const std::string doc = "<resource><value key=\"components_behavior\">QRV</value>"
                            "<value key=\"remote_access_remote_users_only\">1</value>"
                            "<value key=\"local_access_centralized_admins_only\">0</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    ASSERT_TRUE(TransferCaller("127.0.0.1"));
    EXPECT_EQ(handler.Info(1).accessFlags, 0u);
    EXPECT_EQ(handler.ErrorCount(), 1u);
}

// One row of the exchange: what the peer writes after the opening value, and the one
// error that drops it.
struct ExchangeCase {
    const char* name;
    bool local;
    std::function<void(TransferSender&, int descriptor)> write;
    uint32_t code;
    uint32_t catalogueText;
    const char* text;
};

TEST_F(AgentServerTest, EachBrokenExchangeIsRefusedAloneAndTheNextCallerIsServed)
{
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    const ExchangeCase cases[] = {
        {"transfer version 3", false, [](TransferSender& s, int) { s.Message({3, 0}); }, 0xAF000E, 0, nullptr},
        {"transfer version 1", false, [](TransferSender& s, int) { s.Message({1, 0}); }, 0xAF000E, 0, nullptr},
        // The version split over two messages is still read as 2.
        {"kind missing", false, [](TransferSender& s, int) { s.Message({2}); s.Message({0}); }, 0xAF0002, 910,
         nullptr},
        {"unknown kind", false, [](TransferSender& s, int) { s.Message({2, 0}); s.Kind(7); }, 0xAF0002, 910, nullptr},
        {"external token of a type without transfer", false,
         [](TransferSender& s, int) {
             s.Message({2, 0});
             s.Kind(2);
             s.Raw({0x41});
             s.Message({'S', '-', '9'});
         },
         0xAF0002, 910, nullptr},
        {"all-ones descriptor", false,
         [](TransferSender& s, int) {
             s.Message({2, 0});
             s.Kind(0);
             s.Raw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         },
         0x30420, 0, nullptr},
        {"descriptor bytes cut short", false,
         [](TransferSender& s, int) {
             s.Message({2, 0});
             s.Kind(0);
             s.Raw({0, 0, 0});
         },
         0x30420, 0, nullptr},
        {"empty socket state", false,
         [](TransferSender& s, int fd) {
             s.Message({2, 0});
             s.Kind(1);
             s.Identity(CallerUid());
             s.Socket({}, fd);
         },
         0x30002, 0, nullptr},
        {"socket of an unknown kind", false,
         [](TransferSender& s, int fd) {
             s.Message({2, 0});
             s.Kind(1);
             s.Identity(CallerUid());
             s.Socket({9}, fd);
         },
         0x30002, 0, nullptr},
        {"no token on a plain socket", false,
         [](TransferSender& s, int fd) {
             s.Message({2, 0});
             s.Kind(0);
             s.Socket({1}, fd);
         },
         0xAF0006, 0, "Empty security token."},
        {"local version 1", true, [](TransferSender& s, int) { s.Message({1, 0}); }, 0x30421, 0, nullptr},
        {"local version 3", true, [](TransferSender& s, int) { s.Message({3, 0}); }, 0x30421, 0, nullptr},
    };
    for (const ExchangeCase& c : cases) {
        const size_t errors = handler.ErrorCount();
        TcpPair pair("127.0.0.1");
        ASSERT_TRUE(pair.accepted) << c.name;
        TransferSender sender(c.local ? kLocalPipe : kTransferPipe);
        ASSERT_TRUE(sender.OpeningValue()) << c.name;
        c.write(sender, pair.accepted->Get());
        sender.EndWriting();
        ASSERT_TRUE(handler.WaitErrors(errors + 1)) << c.name;
        EXPECT_TRUE(sender.SeesEnd()) << c.name << ": the pipe is closed";
        ASSERT_EQ(handler.ErrorCount(), errors + 1) << c.name << ": one report for one refusal";
        const Common::Error e = handler.Error(errors);
        EXPECT_EQ(e.Code(), c.code) << c.name << ": " << e.NarrowText();
        if (c.catalogueText) {
            EXPECT_EQ(CatalogueNumberOf(e), c.catalogueText) << c.name;
        }
        if (c.text) {
            EXPECT_EQ(e.NarrowText(), c.text) << c.name;
        }
        EXPECT_EQ(handler.OpenedCount(), 0u) << c.name << ": no session";
    }
    ASSERT_TRUE(TransferCaller("127.0.0.1")) << "the listener goes on";
    ASSERT_TRUE(LocalCaller());
}

}  // namespace

namespace {

TEST_F(AgentServerTest, OnlyTheTransferPipesAccountMayHandOverSockets)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account owns the pipe only when the tests run as root";
    SetSetting(u"TransferPipeUser", Common::RegVariant(std::u16string(u"nobody")));
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    struct stat st {};
    ASSERT_EQ(::stat((Platform::StateDirectory() + "/pipe/" + kTransferPipe).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the pipe is the account's";
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "and no one else's";

    // Root may open any socket file, but is not the account.
    ExpectTransferRefused();
    int64_t uid = -1;
    EXPECT_TRUE(handler.Error(0).GetIntParameter("uid", uid));
    EXPECT_EQ(uid, 0);
}

TEST_F(AgentServerTest, EveryLocalUserMayOpenTheLocalPipeAndOnlyTheAccountTheTransferPipe)
{
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    struct Case {
        const char* pipe;
        uint32_t mode;
    } cases[] = {{kLocalPipe, 0666}, {kTransferPipe, 0600}};
    for (const Case& c : cases) {
        struct stat st {};
        ASSERT_EQ(::stat((Platform::StateDirectory() + "/pipe/" + c.pipe).c_str(), &st), 0) << c.pipe;
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.pipe;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.pipe;
    }
}

TEST_F(AgentServerTest, AnAccountThatDoesNotExistLetsNobodyHandOverSockets)
{
    SetSetting(u"TransferPipeUser", Common::RegVariant(std::u16string(u"no-such-user-here")));
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    ExpectTransferRefused();
    ASSERT_TRUE(LocalCaller()) << "the local pipe is served as before";
}

TEST_F(AgentServerTest, ASilentPeerIsDroppedAtTheDeadlineWhileOthersAreServed)
{
    SetSetting(u"ConnectionExchangeTimeout", Common::RegVariant(uint32_t(1)));
    SetSetting(u"LocalOpeningTimeout", Common::RegVariant(uint32_t(1)));
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    TransferSender silentTransfer;
    ASSERT_TRUE(silentTransfer.Version());
    TransferSender silentLocal(kLocalPipe);
    ASSERT_TRUE(silentLocal.OpeningValue());
    const auto start = std::chrono::steady_clock::now();

    ASSERT_TRUE(TransferCaller("127.0.0.1")) << "a caller after the silent ones is served at once";
    ASSERT_TRUE(LocalCaller());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(handler.ErrorCount(), 0u);

    // The transfer pipe's exchange deadline, and the local pipe's deadline of the whole
    // opening (the listener's).
    ASSERT_TRUE(handler.WaitErrors(2, 10000));
    int transfer = 0, local = 0;
    for (size_t i = 0; i < 2; ++i) {
        Common::Error e = handler.Error(i);
        EXPECT_EQ(e.Code(), 0xAF0002u);
        int64_t seconds = 0, ms = 0;
        if (e.GetIntParameter("seconds", seconds)) {
            ++transfer;
            EXPECT_EQ(seconds, 1);
            continue;
        }
        ++local;
        EXPECT_EQ(e.NarrowText(), "The local client did not finish its opening.");
        EXPECT_EQ(e.Reason().Code(), 0x30002u);
        EXPECT_TRUE(e.Reason().GetIntParameter("milliseconds", ms)) << e.Reason().NarrowText();
        EXPECT_EQ(ms, 1000);
    }
    EXPECT_EQ(transfer, 1);
    EXPECT_EQ(local, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(silentTransfer.SeesEnd());
    EXPECT_TRUE(silentLocal.SeesEnd());
}

int ThreadsOfThisProcess()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// Local clients that a session bound refuses and that keep their pipe open: each is told
// why, none holds a place of the pipe (the pipe takes more of them than it has places), and
// the number of them waiting for their end is bounded: one more closes the one that has
// waited longest.
TEST_F(AgentServerTest, RefusedLocalClientsWaitingForTheirEndAreBoundedAndHoldNoPlace)
{
    SetSetting(u"MaxLocalSessionsPerUser", Common::RegVariant(uint32_t(1)));
    SetSetting(u"ConnectionExchangeTimeout", Common::RegVariant(uint32_t(600)));
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    ClientSession admitted = OpenLocal();
    ASSERT_TRUE(handler.WaitOpened(1));
    const int before = ThreadsOfThisProcess();

    const size_t kRefused = AgentServer::kMostRefusedEnds + 20;
    std::vector<std::unique_ptr<TransferSender>> refused;
    for (size_t i = 0; i < kRefused; ++i) {
        refused.emplace_back(new TransferSender(kLocalPipe));
        ASSERT_TRUE(refused.back()->Version());
        refused.back()->Identity(CallerUid());
        uint8_t mark = 0;
        auto* pipe = dynamic_cast<Network::PipeImpl*>(&refused.back()->Pipe());
        ASSERT_EQ(pipe->ReadWithTimeout(&mark, 1, 10000), 1u) << "client " << i;
        EXPECT_EQ(mark, Connectivity::kSessionRefusalMark);
        std::vector<uint8_t> why;
        pipe->ReadMessage(why);
    }
    EXPECT_LE(ThreadsOfThisProcess(), before + static_cast<int>(AgentServer::kMostRefusedEnds) + 8);
    for (size_t i = 0; i < kRefused - AgentServer::kMostRefusedEnds; ++i)
        EXPECT_TRUE(refused[i]->SeesEnd()) << "client " << i << " was not closed for newer ones";
    EXPECT_FALSE(refused.back()->SeesEnd(200)) << "the newest refused client waits for its end";
    EXPECT_EQ(handler.OpenedCount(), 1u);
}

TEST_F(AgentServerTest, ATransferredUnixStreamComesFromThisMachine)
{
    LoadResource("1", "0");
    MapGroup(Connectivity::kRemoteUsersGroup, kNoSuchGroup);
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    Platform::Descriptor ours, theirs;
    ASSERT_EQ(Platform::CreateSocketPair(ours, theirs), 0u);
    {
        TransferSender sender;
        ASSERT_TRUE(sender.Version());
        sender.Kind(1);
        sender.Identity(CallerUid());
        sender.Socket({1}, theirs.Get());
    }
    theirs.Reset();
    ClientSession client(ConnectivityTest::SocketOn(std::move(ours)));
    ASSERT_TRUE(handler.WaitInfos(1));
    ConnectionInfo info = handler.Info(0);
    EXPECT_EQ(info.accessFlags, 0u) << "local: the remote users' rule does not apply";
    EXPECT_EQ(info.peerHost, u"localhost");
    EXPECT_EQ(handler.ErrorCount(), 0u);
}

TEST(AgentServerChecks, ThePipeVersionIsTheFirstTwoBytesOfItsMessages)
{
    struct Case {
        const char* name;
        std::vector<Bytes> messages;
        uint16_t version;
    } cases[] = {
        {"one message of two bytes", {{2, 0}}, 2},
        {"two messages of one byte", {{2}, {0}}, 2},
        {"a first message of five bytes", {{3, 1, 0xAA, 0xBB, 0xCC}}, 0x0103},
        {"empty messages add nothing", {{}, {2}, {}, {0}}, 2},
    };
    for (const Case& c : cases) {
        IdentityTesting::PipePair pipes;
        for (const Bytes& m : c.messages)
            pipes.a->WriteMessage(m);
        // What follows the messages is read as it came: the rest of a message is gone.
        const uint8_t next = 0x5A;
        ASSERT_TRUE(pipes.a->Write(&next, 1));
        EXPECT_EQ(Connectivity::Checks::ReadPipeVersion(*pipes.b), c.version) << c.name;
        uint8_t after = 0;
        EXPECT_EQ(pipes.b->Read(&after, 1), 1u) << c.name;
        EXPECT_EQ(after, next) << c.name;
    }
    // A peer that goes before two bytes came.
    IdentityTesting::PipePair pipes;
    pipes.a->WriteMessage(Bytes{2});
    pipes.a.reset();
    EXPECT_THROW(Connectivity::Checks::ReadPipeVersion(*pipes.b), Common::Error);
}

// Takes the raw channels in place of connections.
struct StreamRecorder : Connectivity::StreamSocketServerHandler {
    void OnChannel(std::unique_ptr<Network::StreamSocket> channel) override
    {
        rec.Change([&] { channels.push_back(std::move(channel)); });
    }
    void OnError(const Common::Error& error) override
    {
        rec.Change([&] { errors.push_back(error.Code()); });
    }
    ConnectivityTest::Recorder rec;
    std::vector<std::unique_ptr<Network::StreamSocket>> channels;
    std::vector<uint32_t> errors;
};

TEST_F(AgentServerTest, AStreamHandlerTakesTheChannelsAndTheErrors)
{
    AgentServer server(kTransferPipe, &kLocal);
    StreamRecorder stream;
    server.Start(&stream);
    ClientSession client = OpenLocal();
    ASSERT_TRUE(client.channel);
    ASSERT_TRUE(stream.rec.WaitUntil([&] { return stream.channels.size() == 1; }));
    ASSERT_TRUE(client.channel->Write("ping", 4));
    char got[4] = {};
    EXPECT_EQ(stream.channels[0]->Read(got, 4), 4u);
    EXPECT_EQ(std::string(got, 4), "ping");

    TransferSender bad(kLocalPipe);
    ASSERT_TRUE(bad.OpeningValue());
    bad.Message({1, 0});
    ASSERT_TRUE(stream.rec.WaitUntil([&] { return stream.errors.size() == 1; }));
    EXPECT_EQ(stream.errors[0], 0x30421u);
    EXPECT_TRUE(handler.opened.empty()) << "no server handler to tell of sessions";
}

TEST_F(AgentServerTest, AServerIsStartedOnce)
{
    AgentServer server(kTransferPipe, &kLocal);
    StreamRecorder stream;
    server.Start(&handler);
    auto code = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const Common::Error& e) {
            return e.Code();
        }
        return 0u;
    };
    EXPECT_EQ(code([&] { server.Start(&handler); }), 0x30002u);
    EXPECT_EQ(code([&] { server.Start(&stream); }), 0x30002u) << "also through the other interface";
    server.Stop();
    EXPECT_EQ(code([&] { server.Start(&handler); }), 0x30002u) << "also after a stop";
    EXPECT_FALSE(Network::Pipe::Open(kLocalPipe)) << "stopped: the pipe is gone";
}

// A server that goes closes its local sessions, and a closed session lets its pipe go at
// once: the destruction waits for no connection that still holds its channel, the client
// sees its session end, and the held connection reads the end.
TEST_F(AgentServerTest, DestructionClosesTheLocalSessionsWhileConnectionsHoldTheirChannels)
{
    handler.keepConnections = true;
    std::unique_ptr<AgentServer> server(new AgentServer(kTransferPipe, &kLocal));
    server->Start(&handler);
    ClientSession client = OpenLocal();
    ASSERT_TRUE(handler.WaitInfos(1));
    EXPECT_EQ(server->LocalPipeCount(), 1u);

    std::future<void> destroyed = std::async(std::launch::async, [&] { server.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The session is closed (a server that goes tells nobody).
    EXPECT_TRUE(client.session->WaitClosed(10000));
    // What the server wrote on the channel, then its end.
    uint8_t rest[4096];
    size_t read = 0, got = 0;
    while ((got = client.channel->ReadAll(rest, sizeof rest, nullptr, 0, true)) > 0 && read < (1u << 20))
        read += got;
    EXPECT_EQ(got, 0u);
    handler.DropConnections();
    EXPECT_TRUE(handler.closed.empty());
}

TEST_F(AgentServerTest, WithoutALocalPipeOnlyTheTransferPipeIsServedAndNothingWaits)
{
    handler.keepConnections = true;
    std::unique_ptr<AgentServer> server(new AgentServer(kTransferPipe, nullptr));
    server->Start(&handler);
    EXPECT_FALSE(Network::Pipe::Open(kLocalPipe));
    ASSERT_TRUE(TransferCaller("127.0.0.1"));
    std::future<void> destroyed = std::async(std::launch::async, [&] { server.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    handler.DropConnections();
}

}  // namespace

namespace {

Bytes Hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST_F(AgentServerTest, TheDocumentedTransferBytesHandOverASocket)
{
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    TcpPair pair("127.0.0.1");
    TransferSender sender;
    // Opening value, version message, kind 1, the identity message: the kernel attaches
    // this process's credentials to plain bytes of a pipe.
    ASSERT_TRUE(sender.Raw(Hex("02 00 00 00 02 00 00 00 02 00 01 01 00 00 00 01 ")));
    ASSERT_TRUE(sender.Pipe().WriteWithDescriptor(Hex("00 00 00 00 00 00 00 00 ").data(), 8, pair.accepted->Get()));
    ASSERT_TRUE(sender.Raw(Hex("01 00 00 00 01 ")));
    ASSERT_TRUE(handler.WaitOpened(1));
    EXPECT_TRUE(sender.SeesEnd());
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.Sessions().SessionCount() == 1; }));
    ConnectionInfo info = server.Sessions().GetConnectionInfo(handler.opened[0]);
    ASSERT_TRUE(info.token);
    EXPECT_EQ(info.token->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_EQ(info.peerHost, u"127.0.0.1");
}

TEST_F(AgentServerTest, SocatCanOpenTheLocalPipe)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed";
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    // The local pipe opening of version 2 with a system token, as docs/formats.md lays it
    // out; the kernel attaches socat's credentials.
    const std::string path = Platform::StateDirectory() + "/pipe/" + kLocalPipe;
    const std::string command =
        "(printf '\\002\\000\\000\\000\\002\\000\\000\\000\\002\\000\\001\\000\\000\\000\\001'; sleep 2) | "
        "timeout 10 socat - UNIX-CONNECT:'" + path + "' >/dev/null 2>&1";
    std::thread socat([&] { (void)std::system(command.c_str()); });
    const bool opened =
        handler.WaitOpened(1) && NetworkTest::WaitFor([&] { return server.Sessions().SessionCount() == 1; });
    ConnectionInfo info;
    if (opened)
        info = server.Sessions().GetConnectionInfo(handler.opened[0]);
    socat.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(handler.ErrorCount(), 0u);
    ASSERT_TRUE(info.token);
    EXPECT_EQ(info.token->GetSidString(), u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_EQ(info.peerHost, u"localhost");
}

}  // namespace
