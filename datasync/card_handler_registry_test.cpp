#include "datasync/card_handler_registry.h"

#include "common/testing/code_of.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/text.h"
#include "datasync/db/site_card_handler_impl.h"
#include "datasync/sync_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DataSynchronization;
using CommonTesting::CodeOf;

const Common::GUID kObject = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");

// What a handler does when it is called.
enum class Outcome { kSucceed, kReturnError, kThrowError, kThrowOther };

// A handler that answers every call as told and writes each call into a shared journal.
class ScriptedHandler : public SiteCardHandler {
public:
    ScriptedHandler(std::string name, std::vector<std::string>* journal) : m_name(std::move(name)), m_journal(journal)
    {
    }

    Common::Error HandleCard(const Card&) override { return Answer("handle"); }
    Common::Error PublishCards(uint32_t, CardPublisher&) override { return Answer("publish"); }
    Common::Error ResetHandler() override { return Answer("reset"); }
    Common::Error CardsMerged(const Card&, const Card&) override { return Answer("merged"); }

    Outcome outcome = Outcome::kSucceed;
    std::function<void()> during;

private:
    Common::Error Answer(const std::string& call)
    {
        m_journal->push_back(m_name + ":" + call);
        if (during)
            during();
        switch (outcome) {
        case Outcome::kSucceed: return Common::Error::NoError();
        case Outcome::kReturnError: return Common::Error(1, 0x5001, "returned");
        case Outcome::kThrowError: throw Common::Error(2, 0x5002, "thrown");
        case Outcome::kThrowOther: throw std::runtime_error("not ours");
        }
        return Common::Error::NoError();
    }

    std::string m_name;
    std::vector<std::string>* m_journal;
};

class RecordingLogger : public CardsLogger {
public:
    void LogCard(const Card& card, bool handled) override
    {
        lines.push_back(std::to_string(card.ObjectType) + (handled ? " S" : " F"));
        if (throws)
            throw Common::Error(3, 0x5003, "log failed");
    }
    std::vector<std::string> lines;
    bool throws = false;
};

class CardHandlerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("card-registry-")); }

    // The last field of each line of the incoming-cards log.
    std::vector<std::string> Outcomes() const
    {
        std::vector<std::string> out;
        std::istringstream in(CommonTesting::ReadFile(Common::WideToUtf8(IncomingCardsLogDirectory()) +
                                                      "/IncomingCardsLog.csv"));
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.back(), '\r');
            const size_t type = line.find(", ") + 2;
            out.push_back(line.substr(type, line.find(", ", type) - type) + " " + line.substr(line.size() - 2, 1));
        }
        return out;
    }

    CommonTesting::StateDir m_state;
    std::vector<std::string> m_journal;
};

TEST_F(CardHandlerRegistryTest, TheFirstHandlerOfATypeStays)
{
    CardHandlerRegistry registry;
    ScriptedHandler first("first", &m_journal), second("second", &m_journal);
    registry.AddHandler(4, &first);
    registry.AddHandler(4, &second);
    registry.AddHandler(4, nullptr);
    EXPECT_EQ(registry.FindHandler(4), &first);

    // Removing the second changes nothing; removing the first empties the entry.
    registry.RemoveHandler(4, &second);
    registry.RemoveHandler(7, &first);
    EXPECT_EQ(registry.FindHandler(4), &first);
    registry.RemoveHandler(4, &first);
    EXPECT_EQ(CodeOf([&] { registry.FindHandler(4); }), ErrorCode::kHandlerNotFound);

    // Once empty, the type takes the next handler published.
    registry.AddHandler(4, &second);
    EXPECT_TRUE(registry.ProcessCard(Card(PERFORM_CREATE, kObject, 4)).IsSuccess());
    EXPECT_EQ(m_journal, std::vector<std::string>{"second:handle"});
}

TEST_F(CardHandlerRegistryTest, ACardWithoutHandlerIsAnErrorNamingItsType)
{
    ASSERT_TRUE(CommonTesting::LoadCatalogue(
                    {{2278, u"Не удалось найти обработчик платы с типом объекта \"{0}\"."}})
                    .IsSuccess());
    CardHandlerRegistry registry;
    ScriptedHandler handler("policy", &m_journal);
    registry.AddHandler(4, &handler);

    Common::Error result = registry.ProcessCard(Card(PERFORM_CREATE, kObject, 3));
    EXPECT_EQ(result.Code(), 0xB20009u);
    EXPECT_EQ(result.Text(), u"Не удалось найти обработчик платы с типом объекта \"3\".");
    EXPECT_EQ(registry.NotifyMerged(Card(), Card(PERFORM_DELETE, kObject, 4294967295u)).Text(),
              u"Не удалось найти обработчик платы с типом объекта \"4294967295\".");
    // Nothing reached a handler and nothing was logged.
    EXPECT_TRUE(m_journal.empty());
    EXPECT_TRUE(Outcomes().empty());

    // Without the catalogue's text the error still names the type.
    ASSERT_TRUE(CommonTesting::LoadCatalogue({}).IsSuccess());
    EXPECT_NE(Common::WideToUtf8(registry.ProcessCard(Card(PERFORM_CREATE, kObject, 3)).Text()).find("\"3\""),
              std::string::npos);
}

TEST_F(CardHandlerRegistryTest, EachHandledCardIsLoggedWithItsOutcome)
{
    CardHandlerRegistry registry;
    ScriptedHandler handler("policy", &m_journal);
    registry.AddHandler(4, &handler);

    EXPECT_TRUE(registry.ProcessCard(Card(PERFORM_CREATE, kObject, 4)).IsSuccess());
    handler.outcome = Outcome::kReturnError;
    EXPECT_EQ(registry.ProcessCard(Card(PERFORM_ASSIGN, kObject, 4)).Code(), 0x5001u);
    EXPECT_EQ(registry.NotifyMerged(Card(PERFORM_CREATE, kObject, 4), Card(PERFORM_DELETE, kObject, 4)).Code(),
              0x5001u);
    // A handler that throws: its error is the result and the card is not logged.
    handler.outcome = Outcome::kThrowError;
    EXPECT_EQ(registry.ProcessCard(Card(PERFORM_DELETE, kObject, 4)).Code(), 0x5002u);
    EXPECT_EQ(registry.NotifyMerged(Card(), Card(PERFORM_DELETE, kObject, 4)).Code(), 0x5002u);
    handler.outcome = Outcome::kSucceed;
    EXPECT_TRUE(registry.NotifyMerged(Card(), Card(PERFORM_DELETE, kObject, 4)).IsSuccess());

    EXPECT_EQ(m_journal, (std::vector<std::string>{"policy:handle", "policy:handle", "policy:merged",
                                                   "policy:handle", "policy:merged", "policy:merged"}));
    EXPECT_EQ(Outcomes(), (std::vector<std::string>{"4(POL) S", "4(POL) F", "4(POL) F", "4(POL) S"}));
}

// Merge notices go to the handler of the new card's type, as a handler of the template
// takes them.
TEST_F(CardHandlerRegistryTest, MergeNoticesReachTheTemplatesHook)
{
    class BackupPlans : public DB::SiteCardHandlerImpl<int, Common::GUID, 6> {
    public:
        Common::Error HandleCard(const Card&) override { return Common::Error::NoError(); }
        void PublishInformationalCards(CardPublisher&) override {}
        void PublishDumpCards(CardPublisher&) override {}
        void ResetState() override {}
        void OnCreateCancelled(const Common::GUID& id) override { cancelled.push_back(id); }
        std::vector<Common::GUID> cancelled;
    };
    CardHandlerRegistry registry;
    BackupPlans plans;
    registry.AddHandler(6, &plans);
    EXPECT_TRUE(registry.NotifyMerged(Card(PERFORM_CREATE, kObject, 6), Card(PERFORM_DELETE, kObject, 6)).IsSuccess());
    EXPECT_TRUE(registry.NotifyMerged(Card(PERFORM_ASSIGN, kObject, 6), Card(PERFORM_DELETE, kObject, 6)).IsSuccess());
    EXPECT_EQ(plans.cancelled, std::vector<Common::GUID>{kObject});
    EXPECT_EQ(Outcomes(), (std::vector<std::string>{"6(BPLAN) S", "6(BPLAN) S"}));
}

TEST_F(CardHandlerRegistryTest, ALogThatThrowsEndsTheCall)
{
    RecordingLogger* logger = new RecordingLogger;
    CardHandlerRegistry registry{std::unique_ptr<CardsLogger>(logger)};
    ScriptedHandler handler("task", &m_journal);
    registry.AddHandler(2, &handler);
    logger->throws = true;
    EXPECT_EQ(registry.ProcessCard(Card(PERFORM_CREATE, kObject, 2)).Code(), 0x5003u);
    EXPECT_EQ(logger->lines, std::vector<std::string>{"2 S"});
    // The lock was left: the next call goes through.
    logger->throws = false;
    EXPECT_TRUE(registry.ProcessCard(Card(PERFORM_CREATE, kObject, 2)).IsSuccess());
    EXPECT_EQ(m_journal.size(), 2u);
}

TEST_F(CardHandlerRegistryTest, AResetReachesEveryHandlerAndNeverFails)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    RecordingLogger* logger = new RecordingLogger;
    CardHandlerRegistry registry{std::unique_ptr<CardsLogger>(logger)};
    ScriptedHandler a("a", &m_journal), b("b", &m_journal), c("c", &m_journal), d("d", &m_journal),
        e("e", &m_journal);
    b.outcome = Outcome::kThrowError;
    c.outcome = Outcome::kReturnError;
    d.outcome = Outcome::kThrowOther;
    // Entered out of order: the walk is by ascending type.
    registry.AddHandler(12, &e);
    registry.AddHandler(9, &d);
    registry.AddHandler(2, &a);
    registry.AddHandler(7, &c);
    registry.AddHandler(4, &b);

    EXPECT_TRUE(registry.ResetHandlers().IsSuccess());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"a:reset", "b:reset", "c:reset", "d:reset", "e:reset"}));
    // The thrown errors are logged at level 4; the returned one is dropped without a trace.
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x5002), 1u);
    EXPECT_EQ(sink->Errors().size(), 2u);
    EXPECT_TRUE(sink->LoggedText("not ours"));
    EXPECT_EQ(sink->Count(Common::Trace::kError, 0x5001), 0u);
    EXPECT_TRUE(logger->lines.empty());
}

// A handler that unpublishes itself or another while it resets leaves the walk sound.
TEST_F(CardHandlerRegistryTest, AHandlerMayRemoveHandlersWhileItResets)
{
    CardHandlerRegistry registry{std::unique_ptr<CardsLogger>(new RecordingLogger)};
    ScriptedHandler a("a", &m_journal), b("b", &m_journal), c("c", &m_journal);
    registry.AddHandler(1, &a);
    registry.AddHandler(2, &b);
    registry.AddHandler(3, &c);
    b.during = [&] {
        registry.RemoveHandler(2, &b);
        registry.RemoveHandler(3, &c);
    };
    EXPECT_TRUE(registry.ResetHandlers().IsSuccess());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"a:reset", "b:reset"}));
    EXPECT_EQ(registry.FindHandler(1), &a);
    EXPECT_EQ(CodeOf([&] { registry.FindHandler(3); }), ErrorCode::kHandlerNotFound);
}

// Cards handed in on several threads reach the handlers one at a time.
TEST_F(CardHandlerRegistryTest, OneHandlerRunsAtATime)
{
    CardHandlerRegistry registry{std::unique_ptr<CardsLogger>(new RecordingLogger)};
    std::vector<std::string> journalA, journalB;
    ScriptedHandler a("a", &journalA), b("b", &journalB);
    std::atomic<int> running{0}, most{0};
    auto track = [&] {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
    };
    a.during = track;
    b.during = track;
    registry.AddHandler(2, &a);
    registry.AddHandler(4, &b);
    auto feed = [&](uint32_t type) {
        for (int i = 0; i < 50; ++i)
            registry.ProcessCard(Card(PERFORM_CREATE, kObject, type));
    };
    std::future<void> one = std::async(std::launch::async, feed, 2u);
    std::future<void> two = std::async(std::launch::async, feed, 4u);
    ASSERT_EQ(one.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(two.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(journalA.size(), 50u);
    EXPECT_EQ(journalB.size(), 50u);
}

// The registry makes the log's folder on a fresh state directory; when the log cannot be
// opened, the registry is not made.
TEST_F(CardHandlerRegistryTest, TheRegistryNeedsItsLog)
{
    {
        CardHandlerRegistry registry;
        EXPECT_TRUE(std::filesystem::is_regular_file(Common::WideToUtf8(IncomingCardsLogDirectory()) +
                                                     "/IncomingCardsLog.csv"));
    }
    ASSERT_TRUE(m_state.Make("card-registry-"));
    const std::string dir = Common::WideToUtf8(IncomingCardsLogDirectory());
    std::filesystem::create_directories(dir + "/IncomingCardsLog.csv");
    EXPECT_EQ(CodeOf([] { CardHandlerRegistry registry; }), 1u);
}

}  // namespace
