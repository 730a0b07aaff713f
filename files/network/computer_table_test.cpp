// The computer table: which answers a browser takes (datagrams laid out by hand, handed in
// as if they had arrived), and how answers make and change its records.
#include "files/network/computer_browser.h"
#include "files/network/testing/browse_test_helpers.h"

#include "common/testing/recording_sink.h"
#include "network/network_error.h"

#include <gtest/gtest.h>

namespace {

using BrowseTesting::FromHex;
using FileManagement::ComputerBrowserPrivateData;
using FileManagement::ComputerDataPtr;
using Network::SocketAddress;

// Port 9876, attributes 0x24, identity 7; the table (one entry: 35, 1, 2) at 20, the name
// "PC1" at 26 up to the end.
const char kAnswer[] = "0000 0000 9426 2400 07000000 1a00 0300 1400 0100  2300 0100 0200  5000 4300 3100";

struct AcceptanceCase {
    const char* what;
    std::string hex;
    uint16_t sourcePort;
    uint16_t filter;
    bool taken;
};

std::string Digits(const std::string& hex)
{
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits.push_back(c);
    return digits;
}

// The answer with the bytes at `at` replaced.
std::string Replace(const std::string& hex, size_t at, const std::string& with)
{
    return Digits(hex).replace(2 * at, with.size(), with);
}

ComputerBrowserPrivateData::Ptr NewTable(FileManagement::ComputerBrowserLimits limits = {})
{
    return ComputerBrowserPrivateData::Create(BrowseTesting::NoSockets(4000), limits);
}

using BrowseTesting::Answer;
using BrowseTesting::Deliver;

void Deliver(ComputerBrowserPrivateData& data, const std::string& hex, const char* from, uint16_t port = 4000)
{
    Deliver(data, FromHex(hex), Network::ParseNumericAddress(from, port));
}

std::vector<std::string> Addresses(const ComputerDataPtr& record)
{
    Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
    std::vector<std::string> out;
    for (const SocketAddress& a : record->addresses) {
        std::string text;
        a.GetHostName(text);
        out.push_back(text + ":" + std::to_string(a.GetPort()));
    }
    return out;
}

size_t Count(ComputerBrowserPrivateData& data)
{
    Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
    return data.Computers().size();
}

TEST(ComputerTable, AnswersAreTakenOnlyWhenWhole)
{
    const std::string answer = kAnswer;
    const AcceptanceCase cases[] = {
        {"a whole answer, its name ending at the datagram's end", answer, 4000, 0, true},
        {"19 bytes", Digits(answer).substr(0, 2 * 19), 4000, 0, false},
        {"from another port than ServerUDPPort", answer, 4001, 0, false},
        {"format 2", Replace(answer, 2, "0200"), 4000, 0, false},
        {"a name reaching past the end", Replace(answer, 14, "0400"), 4000, 0, false},
        {"more service entries than fit", Replace(answer, 18, "0300"), 4000, 0, false},
        {"a service table starting past the end", Replace(answer, 16, "2100"), 4000, 0, false},
        {"a name starting inside the header", Replace(answer, 12, "1200"), 4000, 0, false},
        {"only a header, nothing named", "0000 0000 9426 0000 07000000 1400 0000 1400 0000", 4000, 0, true},
        {"format 1 with its 24-byte header",
         "0000 0100 9426 2400 07000000 1e00 0300 1800 0100 aabbcc00  2300 0100 0200  5000 4300 3100", 4000, 0,
         true},
        {"format 1 whose name starts inside its header",
         "0000 0100 9426 2400 07000000 1400 0300 1800 0100 aabbcc00  2300 0100 0200  5000 4300 3100", 4000, 0,
         false},
        {"the service filter is listed", answer, 4000, 35, true},
        {"the service filter is not listed", answer, 4000, 36, false},
    };
    for (const AcceptanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        ComputerBrowserPrivateData::Ptr data = NewTable();
        data->SetServiceFilter(c.filter);
        Deliver(*data, c.hex, "10.1.2.3", c.sourcePort);
        ComputerDataPtr found = data->LookupComputer(Network::ParseNumericAddress("10.1.2.3"));
        EXPECT_EQ(found != nullptr, c.taken);
    }
}

TEST(ComputerTable, AnAnswerFillsTheRecord)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    Deliver(*data, "0000 0100 9426 2400 07000000 1e00 0300 1800 0100 aabbcc00  2300 0100 0200  5000 4300 3100",
            "10.1.2.3");
    ComputerDataPtr r = data->LookupComputer(Network::ParseNumericAddress("10.1.2.3"));
    ASSERT_TRUE(r);
    Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
    EXPECT_EQ(r->hostName, u"PC1");
    EXPECT_EQ(r->reportedName, u"PC1");
    EXPECT_EQ(r->computerNumber, 7u);
    EXPECT_EQ(r->peerMask, 0x24u);
    ASSERT_EQ(r->addresses.size(), 1u);
    EXPECT_EQ(r->addresses[0].GetPort(), 9876) << "the agent's TCP port, not the UDP source port";
    ASSERT_EQ(r->services.count(35), 1u);
    EXPECT_EQ(r->services[35].lowest, 1);
    EXPECT_EQ(r->services[35].highest, 2);
    EXPECT_EQ(r->services[35].sharingGroup, 0);
    EXPECT_EQ(r->extension[0], 0xAA);
    EXPECT_EQ(r->extension[2], 0xCC);
    EXPECT_EQ(r->serviceClass, "VorniteAgent");
    EXPECT_EQ(boost::dynamic_pointer_cast<ComputerBrowserPrivateData>(r->owner.lock()), data);
}

TEST(ComputerTable, ServiceGroupsFollowTheSeparators)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    Deliver(*data, Answer(u"PC1", 1, {{5, 1, 1}, {0xFFFF, 0, 0}, {7, 1, 1}, {0xFFFF, 0, 0}, {0xFFFF, 0, 0}, {9, 1, 1}}),
            Network::ParseNumericAddress("10.0.0.1", 4000));
    ComputerDataPtr r = data->LookupComputer(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(r);
    Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
    ASSERT_EQ(r->services.size(), 3u);
    EXPECT_EQ(r->services[5].sharingGroup, 0);
    EXPECT_EQ(r->services[7].sharingGroup, 1);
    EXPECT_EQ(r->services[9].sharingGroup, 3);
}

TEST(ComputerTable, OneComputerAtTwoAddressesIsOneRecord)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    Deliver(*data, Answer(u"PC1", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    Deliver(*data, Answer(u"PC1", 1), Network::ParseNumericAddress("10.0.0.2", 4000));
    // The same answer again changes nothing.
    Deliver(*data, Answer(u"PC1", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    EXPECT_EQ(Count(*data), 1u);
    ComputerDataPtr r = data->LookupComputer(Network::ParseNumericAddress("10.0.0.2"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r, data->LookupComputer(Network::ParseNumericAddress("10.0.0.1")));
    EXPECT_EQ(Addresses(r), (std::vector<std::string>{"10.0.0.1:9876", "10.0.0.2:9876"}));

    // The same name with another identity number is another computer.
    Deliver(*data, Answer(u"PC1", 2), Network::ParseNumericAddress("10.0.0.3", 4000));
    EXPECT_EQ(Count(*data), 2u);
}

TEST(ComputerTable, AnAddressClaimedByAnotherComputerMovesToIt)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    Deliver(*data, Answer(u"A", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    ComputerDataPtr a = data->LookupComputer(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(a);
    Deliver(*data, Answer(u"B", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    ComputerDataPtr b = data->LookupComputer(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Addresses(a).empty());
    EXPECT_EQ(Addresses(b), (std::vector<std::string>{"10.0.0.1:9876"}));
    EXPECT_EQ(Count(*data), 2u) << "a record without addresses stays in the table";
}

TEST(ComputerTable, ProbeAnswersCarryTheNameAskedFor)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    const std::vector<uint8_t> answer = Answer(u"PC1", 1);
    ASSERT_TRUE(data->MergeAnswer(answer.data(), answer.size(), Network::ParseNumericAddress("10.0.0.5", 7000),
                                  "agent.example"));
    ComputerDataPtr r = data->LookupComputer(Network::ParseNumericAddress("10.0.0.5"));
    ASSERT_TRUE(r);
    {
        Common::CriticalSectionGuard g(FileManagement::ComputerTableLock());
        EXPECT_EQ(r->hostName, u"agent.example");
        EXPECT_EQ(r->reportedName, u"PC1");
    }
    // No source port is tested; the datagram's other tests hold.
    EXPECT_FALSE(data->MergeAnswer(answer.data(), 19, Network::ParseNumericAddress("10.0.0.6"), nullptr));
    EXPECT_FALSE(data->MergeAnswer(answer.data(), answer.size(), SocketAddress(), nullptr));
}

TEST(ComputerTable, AProbeAnswerMakesItsAddressTheLast)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    Deliver(*data, Answer(u"PC1", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    Deliver(*data, Answer(u"PC1", 1), Network::ParseNumericAddress("10.0.0.2", 4000));
    const std::vector<uint8_t> answer = Answer(u"PC1", 1, {{35, 1, 2}}, 9000);
    ASSERT_TRUE(data->MergeAnswer(answer.data(), answer.size(), Network::ParseNumericAddress("10.0.0.1"), nullptr));
    ComputerDataPtr r = data->LookupComputer(Network::ParseNumericAddress("10.0.0.1"));
    EXPECT_EQ(Addresses(r), (std::vector<std::string>{"10.0.0.2:9876", "10.0.0.1:9000"}));
    // Already the last one: left as it is.
    const std::vector<uint8_t> again = Answer(u"PC1", 1, {{35, 1, 2}}, 9100);
    ASSERT_TRUE(data->MergeAnswer(again.data(), again.size(), Network::ParseNumericAddress("10.0.0.1"), nullptr));
    EXPECT_EQ(Addresses(r), (std::vector<std::string>{"10.0.0.2:9876", "10.0.0.1:9000"}));
}

TEST(ComputerTable, TheTableHoldsAtMostItsLimit)
{
    CommonTesting::ScopedSink sink;
    FileManagement::ComputerBrowserLimits limits;
    limits.maxComputers = 2;
    ComputerBrowserPrivateData::Ptr data = NewTable(limits);
    Deliver(*data, Answer(u"A", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    Deliver(*data, Answer(u"B", 1), Network::ParseNumericAddress("10.0.0.2", 4000));
    Deliver(*data, Answer(u"C", 1), Network::ParseNumericAddress("10.0.0.3", 4000));
    Deliver(*data, Answer(u"D", 1), Network::ParseNumericAddress("10.0.0.4", 4000));
    EXPECT_EQ(Count(*data), 2u);
    EXPECT_FALSE(data->LookupComputer(Network::ParseNumericAddress("10.0.0.3")));
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, Network::ErrorCode::kGeneral), 1u) << "logged once per scan";
    EXPECT_TRUE(sink->LoggedText("\"C\""));

    // Known computers are still refreshed at new addresses.
    Deliver(*data, Answer(u"A", 1), Network::ParseNumericAddress("10.0.0.9", 4000));
    EXPECT_TRUE(data->LookupComputer(Network::ParseNumericAddress("10.0.0.9")));

    data->Rescan();
    Deliver(*data, Answer(u"E", 1), Network::ParseNumericAddress("10.0.0.5", 4000));
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, Network::ErrorCode::kGeneral), 2u);
}

TEST(ComputerTable, AScanForgetsEveryAddressButKeepsTheRecords)
{
    ComputerBrowserPrivateData::Ptr data = NewTable();
    Deliver(*data, Answer(u"A", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    ComputerDataPtr a = data->LookupComputer(Network::ParseNumericAddress("10.0.0.1"));
    ASSERT_TRUE(a);
    data->Rescan();
    EXPECT_FALSE(data->LookupComputer(Network::ParseNumericAddress("10.0.0.1")));
    EXPECT_TRUE(Addresses(a).empty());
    EXPECT_EQ(Count(*data), 1u);
    // It answers again: the same record comes back.
    Deliver(*data, Answer(u"A", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
    EXPECT_EQ(data->LookupComputer(Network::ParseNumericAddress("10.0.0.1")), a);
}

TEST(ComputerTable, RecordsOutliveTheirBrowserWithoutOwner)
{
    ComputerDataPtr kept;
    {
        ComputerBrowserPrivateData::Ptr data = NewTable();
        Deliver(*data, Answer(u"A", 1), Network::ParseNumericAddress("10.0.0.1", 4000));
        kept = data->LookupComputer(Network::ParseNumericAddress("10.0.0.1"));
        ASSERT_TRUE(kept);
    }
    EXPECT_TRUE(kept->owner.expired());
}

}  // namespace
