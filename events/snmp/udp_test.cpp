// The datagram sender: the socket it opens, when it resolves its host again, and the sends
// it refuses.
#include "events/snmp/udp.h"

#include "common/testing/code_of.h"
#include "events/snmp/testing/station.h"
#include "platform/testing/settable_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using CommonTesting::CodeOf;
using SnmpTesting::Bytes;
using SnmpTesting::Station;

const uint32_t kInvalidDestination = 0x1c0008;
const uint32_t kSendFailed = 0x1c0005;

class TinyPdu : public Snmp::Pdu {
public:
    void Encode(Snmp::Ber::Bytes& out) const override { out.push_back(0x05), out.push_back(0x00); }
};

// A resolver that counts its calls and answers a given text's address.
struct CountingResolver {
    int calls = 0;
    std::string answer = "127.0.0.1";
    Snmp::UDP::Resolver Get()
    {
        return [this](const std::string&) {
            ++calls;
            return Network::ParseNumericAddress(answer);
        };
    }
};

class SnmpUdpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(station.Open()); }
    Station station;
};

TEST_F(SnmpUdpTest, OpensAnIPv4SocketOnAnEphemeralPort)
{
    Snmp::UDP sender("127.0.0.1");
    ASSERT_TRUE(sender.IsOpen());
    EXPECT_EQ(sender.Port(), 162u);
    EXPECT_EQ(sender.Host(), "127.0.0.1");
    sender.SetPort(station.Port());
    sender.SetCommunity("c");
    sender.Send(TinyPdu());
    std::optional<Bytes> got = station.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Bytes{0x30, 0x08, 0x02, 0x01, 0x01, 0x04, 0x01, 'c', 0x05, 0x00}));
}

TEST_F(SnmpUdpTest, KeepsTheResolvedAddressForTheInterval)
{
    PlatformTesting::SettableClock clock(1000000);
    CountingResolver resolver;
    Snmp::UDP sender("station.example");
    sender.SetResolver(resolver.Get());
    sender.SetPort(station.Port());
    struct Step {
        int64_t advanceMs;
        int calls;  // resolutions after the send
    } steps[] = {
        {0, 1}, {0, 1}, {59999, 1}, {1, 2}, {30000, 2},
        {-40000, 3},  // a clock set back before the resolution counts as aged
    };
    for (const Step& s : steps) {
        clock.Advance(s.advanceMs);
        sender.Send(TinyPdu());
        EXPECT_TRUE(station.Receive()) << s.calls;
        EXPECT_EQ(resolver.calls, s.calls);
    }
    sender.SetResolveInterval(0);
    sender.Send(TinyPdu());
    sender.Send(TinyPdu());
    EXPECT_EQ(resolver.calls, 5);
}

TEST_F(SnmpUdpTest, ResolvesAgainAfterAFailedSend)
{
    PlatformTesting::SettableClock clock(1000000);
    CountingResolver resolver;
    // The socket has no broadcast option, so the kernel refuses the broadcast address.
    resolver.answer = "255.255.255.255";
    Snmp::UDP sender("station.example");
    sender.SetResolver(resolver.Get());
    sender.SetPort(station.Port());
    EXPECT_EQ(CodeOf([&] { sender.Send(TinyPdu()); }), kSendFailed);
    resolver.answer = "127.0.0.1";
    sender.Send(TinyPdu());
    EXPECT_EQ(resolver.calls, 2);
    EXPECT_TRUE(station.Receive());
}

TEST_F(SnmpUdpTest, RefusesWhatCannotBeSent)
{
    {
        Snmp::UDP sender("nohost.invalid");
        sender.SetPort(station.Port());
        EXPECT_EQ(CodeOf([&] { sender.Send(TinyPdu()); }), kInvalidDestination);
    }
    {
        Snmp::UDP sender("");
        sender.SetPort(station.Port());
        EXPECT_EQ(CodeOf([&] { sender.Send(TinyPdu()); }), kInvalidDestination);
    }
    {
        // An IPv6 station cannot be reached from the IPv4 socket: a resolver that answers one
        // makes the send fail, not crash.
        CountingResolver resolver;
        resolver.answer = "::1";
        Snmp::UDP sender("station.example");
        sender.SetResolver(resolver.Get());
        sender.SetPort(station.Port());
        EXPECT_EQ(CodeOf([&] { sender.Send(TinyPdu()); }), kSendFailed);
    }
    {
        Snmp::UDP sender("127.0.0.1");
        sender.SetPort(station.Port());
        Bytes tooLarge(Snmp::UDP::kMaxDatagram + 1, 0);
        EXPECT_EQ(CodeOf([&] { sender.SendMessage(tooLarge); }), kSendFailed);
        Bytes largest(Snmp::UDP::kMaxDatagram, 0);
        sender.SendMessage(largest);
        std::optional<Bytes> got = station.Receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), Snmp::UDP::kMaxDatagram);
    }
    EXPECT_FALSE(station.Receive(200));
}

}  // namespace
