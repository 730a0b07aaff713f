// Log cards: what incoming cards of each type and verb give, the machine-state dump of a
// store of two job logs (order, distinct random ids, payloads that read back and that
// xmllint reads), and the card of one new entry sent through the site.
#include "logs/log_row_card_handler.h"

#include "binding/testing/xml_query.h"
#include "common/text.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace LogViewManagement;
using DataSynchronization::Card;

// Equal numbers give equal ids, so a test can rebuild the id it expects instead of keeping it.
Common::GUID Id(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = 0x5A;
    return g;
}

// Only time and message differ between test entries. The fixed severity 4 is what the dump test
// expects back as kSeverityError.
LogEntryPtr Entry(int64_t time, const std::u16string& message)
{
    LogEntryPtr e = boost::make_shared<LogEntry>();
    e->Time = time;
    e->Code = 0xB50404;
    e->Severity = 4;
    e->Message = message;
    return e;
}

class FixedLogs : public LogsReadAccessor {
public:
    // Appends to `out` without clearing it; the list elements are copied, the entries behind them
    // are shared pointers.
    JobLogInfoList& GetJobLogs(JobLogInfoList& out) override
    {
        out.insert(out.end(), logs.begin(), logs.end());
        return out;
    }
    JobLogInfoList logs;
};

class Collector : public DataSynchronization::CardPublisher {
public:
    void Publish(const Card& card) override { cards.push_back(card); }
    std::vector<Card> cards;
};

// Stands in for the site: it keeps the cards and withdrawn types it is given, and accepts
// everything unless a test sets `refusal`.
class RecordingSite : public DataSynchronization::SyncSite {
public:
    Common::Error PublishCardHandler(uint32_t, DataSynchronization::SiteCardHandler*, uint32_t) override
    {
        return Common::Error();
    }
    Common::Error UnpublishCardHandler(uint32_t type, DataSynchronization::SiteCardHandler*) override
    {
        unpublished.push_back(type);
        return Common::Error();
    }
    Common::Error PublishCard(const Card& card) override
    {
        // Recorded before the answer is given, so a refused card is in the list too.
        cards.push_back(card);
        return refusal;
    }
    Common::Error Detach() override { return Common::Error(); }

    std::vector<Card> cards;
    std::vector<uint32_t> unpublished;
    Common::Error refusal;
};

// The payload comes from the real MakeLogCard and therefore decodes; only the verb is overwritten,
// unchecked, so that values outside the enumeration can be tried.
Card ValidCard(uint32_t verb)
{
    LogsTransferObject object;
    object.Message = u"from the server";
    Card card = MakeLogCard(object);
    card.Verb = static_cast<DataSynchronization::StatementType>(verb);
    return card;
}

TEST(LogRowCardHandler, IncomingCardsAreCheckedAndChangeNothing)
{
    struct Case {
        uint32_t type;
        uint32_t verb;
        bool garbled;
        const char* text;  // null: success
    };
    // Verbs 0 and 5 sit just outside the accepted 1 to 4. The pair 7/9 is wrong in both type and
    // verb and must report the type, which fixes the order of the two checks. An empty text means
    // that the card must fail but the wording is left open, since that error comes from the
    // reader.
    const Case cases[] = {
        {12, 1, false, nullptr},
        {12, 2, false, nullptr},
        {12, 3, false, nullptr},
        {12, 4, false, nullptr},
        {7, 1, false, "Received a card of unexpected type"},
        {7, 9, false, "Received a card of unexpected type"},
        {12, 0, false, "Received a card with unsupported verb"},
        {12, 5, false, "Received a card with unsupported verb"},
        {12, 1, true, ""},
    };
    FixedLogs logs;
    LogRowCardHandler handler(logs);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.verb));
        Card card = ValidCard(c.verb);
        card.ObjectType = c.type;
        // Three bytes of 'x' are no XML packet, so decoding fails although type and verb are
        // accepted.
        if (c.garbled)
            card.Object = boost::make_shared<DataSynchronization::Blob>(3, 'x');
        Common::Error e = handler.HandleCard(card);
        if (!c.text) {
            EXPECT_TRUE(e.IsSuccess());
            EXPECT_EQ(card.ObjectID, handler.CurrentObjectId());
        } else if (*c.text) {
            EXPECT_EQ(1u, e.Code());
            EXPECT_EQ(Common::WidenAscii(c.text), e.Text());
        } else {
            EXPECT_TRUE(e.IsFailure());
        }
    }
}

TEST(LogRowCardHandler, TheDumpGivesOneCardPerEntryAscendingByTime)
{
    // The first log holds its entries out of time order, and time 10 occurs in both logs, so the
    // test covers sorting within a log, merging across logs and the order of equal times.
    FixedLogs logs;
    JobLogInfo first;
    first.Context["JobID"] = Common::GuidToWString(Id(1));
    first.Context["TaskName"] = u"Nightly";
    first.Entries = {Entry(30, u"a30"), Entry(10, u"a10")};
    JobLogInfo second;
    second.Context["JobID"] = Common::GuidToWString(Id(2));
    second.Entries = {Entry(10, u"b10")};
    logs.logs = {first, second};
    LogRowCardHandler handler(logs);

    // Both calls must succeed while giving no card: having nothing to publish is not a failure.
    Collector none;
    EXPECT_TRUE(handler.PublishCards(DataSynchronization::kInformationalCards, none).IsSuccess());
    EXPECT_TRUE(handler.PublishCards(2, none).IsSuccess());
    EXPECT_TRUE(none.cards.empty());

    Collector dump;
    ASSERT_TRUE(handler.PublishCards(DataSynchronization::kDumpCards, dump).IsSuccess());
    ASSERT_EQ(3u, dump.cards.size());
    // a10 is second in its own log but earliest in time; b10 has the same time and follows because
    // its log comes later; a30 is last.
    const char16_t* expected[] = {u"a10", u"b10", u"a30"};
    std::set<std::string> ids;
    for (size_t i = 0; i < 3; ++i) {
        const Card& card = dump.cards[i];
        EXPECT_EQ(12u, card.ObjectType);
        EXPECT_EQ(DataSynchronization::PERFORM_CREATE, card.Verb);
        // The top four bits of Data3 hold the GUID version: 0x4ABC >> 12 is 4.
        EXPECT_EQ(4, card.ObjectID.Data3 >> 12) << "a version-4 random id";
        ids.insert(Common::GuidToString(card.ObjectID));
        const LogsTransferObject object = ReadLogCard(card);
        EXPECT_EQ(expected[i], object.Message);
        EXPECT_EQ(kSeverityError, object.Severity);
    }
    // A set drops duplicates, so three ids left from three cards means that all differ.
    EXPECT_EQ(3u, ids.size());
    // The context began as text under the keys "JobID" and "TaskName"; here it must come back as a
    // typed GUID and a name.
    const LogsTransferObject a10 = ReadLogCard(dump.cards[0]);
    EXPECT_EQ(Id(1), a10.Context.JobID);
    EXPECT_EQ(u"Nightly", a10.Context.TaskName);

    // The payload is the field "name" of an XML document that another reader takes.
    const std::vector<uint8_t>& payload = *dump.cards[2].Object;
    // Stops the test before the indexing below if the payload is too short. 0xEF is the first byte
    // of the UTF-8 byte order mark, EF BB BF.
    ASSERT_GE(payload.size(), 3u);
    EXPECT_EQ(0xEF, payload[0]);
    EXPECT_EQ("a30", BindingTesting::XPath(payload, "string(/*/name/Message)").value);
    EXPECT_EQ("30", BindingTesting::XPath(payload, "string(/*/name/Time)").value);
}

TEST(LogRowCardHandler, AnEmptyStoreDumpsNothing)
{
    FixedLogs logs;
    LogRowCardHandler handler(logs);
    Collector dump;
    EXPECT_TRUE(handler.PublishCards(DataSynchronization::kDumpCards, dump).IsSuccess());
    EXPECT_TRUE(dump.cards.empty());
}

TEST(LogRowCardHandler, ANewEntryIsSentThroughTheSiteAndARefusalIsThrown)
{
    RecordingSite site;
    LogContext row;
    row.TaskName = u"Nightly";
    PublishLogEntry(site, *Entry(5, u"new"), row);
    // Sent with the same row as the entry before, yet the ids must differ: the id belongs to the
    // card, not to the job.
    PublishLogEntry(site, *Entry(6, u"newer"), row);
    ASSERT_EQ(2u, site.cards.size());
    EXPECT_NE(site.cards[0].ObjectID, site.cards[1].ObjectID);
    const LogsTransferObject object = ReadLogCard(site.cards[0]);
    EXPECT_EQ(u"new", object.Message);
    EXPECT_EQ(u"Nightly", object.Context.TaskName);

    // From here on the site returns a failure instead of success, and PublishLogEntry has to turn
    // that returned value into an exception.
    site.refusal = Common::Error(1, 0x9c0001);
    EXPECT_THROW(PublishLogEntry(site, *Entry(7, u"refused"), row), Common::Error);
}

TEST(LogRowCardHandler, APublishedHandlerWithdrawsItselfFromTheSite)
{
    RecordingSite site;
    FixedLogs logs;
    {
        // The inner scope destroys the handler while the site still exists, so the destructor's
        // call can be seen below. SetSyncSite alone is enough to cause it.
        LogRowCardHandler handler(logs);
        handler.SetSyncSite(&site);
    }
    EXPECT_EQ(std::vector<uint32_t>{12}, site.unpublished);
}

}  // namespace
