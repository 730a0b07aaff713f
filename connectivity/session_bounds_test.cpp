// The bounds of the sessions the agent connection server holds: the counting itself, the
// settings, and the server refusing a local caller (with the reason on its pipe) and a
// connection handed over from the network, while the sessions it holds go on.
#include "connectivity/session_bounds.h"

#include "common/testing/recording_sink.h"
#include "connectivity/agent_server.h"
#include "connectivity/local_pipe.h"
#include "connectivity/testing/agent_server_testing.h"
#include "network/test_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace AgentServerTesting;
using Connectivity::AgentServer;
using Connectivity::SessionBounds;
using Connectivity::SessionLimits;

const uint32_t kSessionLimit = 0xAF0012;
const std::string kLocal = kLocalPipe;

int64_t Parameter(const Common::Error& e, const char* name)
{
    int64_t value = -1;
    e.GetIntParameter(name, value);
    return value;
}

TEST(SessionBounds, EachLocalUserAndAllSessionsTogetherStayWithinTheirLimits)
{
    SessionBounds bounds;
    const SessionLimits limits{2, 3};
    const uint32_t alice = 1000, bob = 1001;
    SessionBounds::Ticket a1, a2, a3, b1, network;
    EXPECT_TRUE(bounds.Admit(limits, &alice, a1).IsSuccess());
    EXPECT_TRUE(bounds.Admit(limits, &alice, a2).IsSuccess());

    Common::Error e = bounds.Admit(limits, &alice, a3);
    EXPECT_EQ(e.Code(), kSessionLimit);
    EXPECT_EQ(Parameter(e, "uid"), alice);
    EXPECT_EQ(Parameter(e, "sessions"), 2);
    EXPECT_EQ(Parameter(e, "limit"), 2);
    EXPECT_FALSE(a3.Held());

    // Another user has places of its own, until all of them are taken.
    EXPECT_TRUE(bounds.Admit(limits, &bob, b1).IsSuccess());
    e = bounds.Admit(limits, nullptr, network);
    EXPECT_EQ(e.Code(), kSessionLimit) << "a connection from the network counts in all";
    EXPECT_EQ(Parameter(e, "uid"), -1);
    EXPECT_EQ(Parameter(e, "limit"), 3);
    EXPECT_EQ(bounds.Sessions(), 3u);

    // A place that no session took comes back with its ticket.
    a1 = SessionBounds::Ticket();
    EXPECT_EQ(bounds.SessionsOf(alice), 1u);
    EXPECT_TRUE(bounds.Admit(limits, nullptr, network).IsSuccess());
    EXPECT_EQ(bounds.SessionsOf(alice), 1u);
    EXPECT_EQ(bounds.Sessions(), 3u);
}

TEST(SessionBounds, ASessionHoldsItsPlaceUntilItIsReleasedWhicheverComesFirst)
{
    SessionBounds bounds;
    const SessionLimits limits{1, 10};
    const uint32_t uid = 7;
    {
        SessionBounds::Ticket ticket;
        ASSERT_TRUE(bounds.Admit(limits, &uid, ticket).IsSuccess());
        bounds.Bind(41, ticket);
        EXPECT_FALSE(ticket.Held());
    }
    EXPECT_EQ(bounds.SessionsOf(uid), 1u) << "the session holds it, not the ticket";
    SessionBounds::Ticket refused;
    EXPECT_EQ(bounds.Admit(limits, &uid, refused).Code(), kSessionLimit);
    bounds.Release(41);
    EXPECT_EQ(bounds.Sessions(), 0u);

    // A session whose closing is told before the server bound it.
    SessionBounds::Ticket late;
    ASSERT_TRUE(bounds.Admit(limits, &uid, late).IsSuccess());
    bounds.Release(42);
    EXPECT_EQ(bounds.SessionsOf(uid), 1u);
    bounds.Bind(42, late);
    EXPECT_EQ(bounds.Sessions(), 0u);
    EXPECT_EQ(bounds.SessionsOf(uid), 0u);
}

// Before a connection is refused, the places of sessions that have ended are given back
// (the reclaim) and the bound looked at once more; a reclaim that frees nothing refuses.
TEST(SessionBounds, AConnectionThatWouldBeRefusedFirstReclaimsTheEndedSessions)
{
    SessionBounds bounds;
    const SessionLimits limits{1, 10};
    const uint32_t uid = 7;
    SessionBounds::Ticket ticket;
    ASSERT_TRUE(bounds.Admit(limits, &uid, ticket).IsSuccess());
    bounds.Bind(51, ticket);
    int reclaims = 0;
    bool ended = false;
    bounds.SetReclaim([&] {
        ++reclaims;
        if (ended)
            bounds.Release(51);
    });
    SessionBounds::Ticket next;
    EXPECT_EQ(bounds.Admit(limits, &uid, next).Code(), kSessionLimit) << "nothing has ended";
    EXPECT_EQ(reclaims, 1);
    ended = true;
    EXPECT_TRUE(bounds.Admit(limits, &uid, next).IsSuccess());
    EXPECT_EQ(reclaims, 2);
    EXPECT_EQ(bounds.SessionsOf(uid), 1u);
    SessionBounds::Ticket other;
    const uint32_t another = 8;
    EXPECT_TRUE(bounds.Admit(limits, &another, other).IsSuccess());
    EXPECT_EQ(reclaims, 2) << "a connection within its bounds reclaims nothing";
}

class SessionBoundsServed : public ServerFixture {
protected:
    RecordingHandler handler;
};

TEST_F(SessionBoundsServed, TheLimitsAreSettingsOfAtLeastOne)
{
    SessionLimits limits = Connectivity::ReadSessionLimits();
    EXPECT_EQ(limits.perLocalUser, 256u);
    EXPECT_EQ(limits.total, 4096u);
    SetSetting(u"MaxLocalSessionsPerUser", Common::RegVariant(uint32_t(20)));
    SetSetting(u"MaxSessions", Common::RegVariant(uint32_t(0)));
    limits = Connectivity::ReadSessionLimits();
    EXPECT_EQ(limits.perLocalUser, 20u);
    EXPECT_EQ(limits.total, 1u);
}

TEST_F(SessionBoundsServed, ALocalCallerBeyondItsUsersBoundIsToldWhyAndTheSessionsItHoldsGoOn)
{
    SetSetting(u"MaxLocalSessionsPerUser", Common::RegVariant(uint32_t(2)));
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    ClientSession first = OpenLocal(), second = OpenLocal();
    ASSERT_TRUE(handler.WaitInfos(2));

    // The client of the pipe layer logs the refusal and its stream ends. Under root it
    // presents another account than its own: what counts is the process's user.
    {
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        Common::Error result;
        std::unique_ptr<Network::StreamSocket> socket;
        Connectivity::ConnectLocalPipe(result, kLocalPipe, CallerToken(), socket);
        ASSERT_TRUE(result.IsSuccess());
        uint8_t byte = 0;
        EXPECT_EQ(socket->ReadAll(&byte, 1, nullptr, 0, true), 0u);
        std::vector<CommonTesting::RecordingSink::Entry> refused;
        for (const auto& entry : log->Errors())
            if (entry.error.Code() == 0xAF0007u)
                refused.push_back(entry);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].level, Common::Trace::kError);
        const Common::Error why = refused[0].error.Reason();
        EXPECT_EQ(why.Code(), kSessionLimit);
        EXPECT_EQ(Parameter(why, "uid"), static_cast<int64_t>(::geteuid()));
        EXPECT_EQ(Parameter(why, "sessions"), 2);
        EXPECT_EQ(Parameter(why, "limit"), 2);
    }

    // The bytes on the pipe: the mark, then the refusal as one pipe message.
    TransferSender raw(kLocalPipe);
    ASSERT_TRUE(raw.Version());
    raw.Identity(CallerUid());
    uint8_t mark = 0;
    ASSERT_EQ(raw.Pipe().Read(&mark, 1), 1u);
    EXPECT_EQ(mark, 0xFF);
    std::vector<uint8_t> message;
    raw.Pipe().ReadMessage(message);
    Common::Error sent;
    ASSERT_TRUE(Common::Error::Deserialize(sent, message.data(), message.size()));
    EXPECT_EQ(sent.Code(), kSessionLimit);
    // The server waits for the client's end, reading nothing more than it drops.
    raw.EndWriting();
    EXPECT_TRUE(raw.SeesEnd()) << "nothing follows the refusal";

    EXPECT_TRUE(first.session->IsOpen());
    EXPECT_TRUE(second.session->IsOpen());
    EXPECT_EQ(handler.OpenedCount(), 2u);

    // A session that ends gives its place back (at the sessions' next pass).
    first.channel.reset();
    first.session.reset();
    bool admitted = false;
    for (int i = 0; i < 150 && !admitted; ++i) {
        ClientSession next = OpenLocal();
        admitted = next.channel && handler.WaitInfos(3, 100);
    }
    EXPECT_TRUE(admitted);
}

TEST_F(SessionBoundsServed, AConnectionFromTheNetworkBeyondAllSessionsIsClosedUnserved)
{
    SetSetting(u"MaxSessions", Common::RegVariant(uint32_t(1)));
    AgentServer server(kTransferPipe, &kLocal);
    server.Start(&handler);
    ClientSession local = OpenLocal();
    ASSERT_TRUE(handler.WaitInfos(1));

    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    TcpPair pair("127.0.0.1");
    ASSERT_TRUE(pair.accepted);
    TransferSender sender;
    sender.HandOver(*pair.accepted);
    pair.accepted.reset();
    EXPECT_TRUE(sender.SeesEnd());
    uint8_t byte = 0;
    EXPECT_EQ(pair.caller->ReadAll(&byte, 1, nullptr, 0, true), 0u) << "the socket is closed";
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return log->Count(Common::Trace::kWarning, kSessionLimit) == 1; }));
    EXPECT_EQ(handler.OpenedCount(), 1u);
    EXPECT_TRUE(local.session->IsOpen());
}

}  // namespace
