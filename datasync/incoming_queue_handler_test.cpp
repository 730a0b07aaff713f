// The incoming-card worker over real queue folders: cards reach their handlers in order and
// leave the "Inbox" only once handled, failures land in "FailedCards" with 0xB20007 logged,
// a stopped worker leaves the cards for the next start, and merges reach the handler. Also
// the card-processing timeout as the registry holds it.
#include "datasync/incoming_queue_handler.h"

#include "common/registry.h"
#include "common/resource.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "datasync/db/queue_storage_qrv_impl.h"
#include "datasync/db/queue_with_consolidation.h"
#include "datasync/db/testing/queue_files.h"
#include "datasync/sync_error.h"
#include "datasync/zul/sync_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSyncTesting;

// Handles every card by recording its mark; refuses the mark "refuse"; "block" waits until
// released.
class RecordingHandler : public SiteCardHandler {
public:
    // Runs on the worker thread. The mark is recorded on entry, so a test can see that a card is
    // in the handler before the handler returns.
    Common::Error HandleCard(const Card& card) override
    {
        const std::string mark = MarkOf(card);
        {
            std::unique_lock<std::mutex> hold(m_lock);
            handled.push_back(mark);
            m_changed.notify_all();
            // The wait gives up m_lock, which lets WaitFor, Handled and Release in meanwhile. The
            // 20 s bound keeps a test that failed before Release from hanging when the fixture
            // joins the worker.
            if (mark == "block")
                m_changed.wait_for(hold, std::chrono::seconds(20), [this] { return released; });
        }
        // The code 0x5001 comes back as the cause of the logged error, where the first test looks
        // for it.
        if (mark == "refuse")
            return Common::Error(1, 0x5001, "refused by the test handler");
        return Common::Error::NoError();
    }
    Common::Error PublishCards(uint32_t, CardPublisher&) override { return Common::Error::NoError(); }
    Common::Error ResetHandler() override { return Common::Error::NoError(); }
    // Called on the thread that pushes the cards, inside AddCards. The text joins both marks, as
    // in "first>gone".
    Common::Error CardsMerged(const Card& pending, const Card& incoming) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        merged.push_back(MarkOf(pending) + ">" + MarkOf(incoming));
        return Common::Error::NoError();
    }

    // Waits (bounded) until `count` cards were handled.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return handled.size() >= count; });
    }
    std::vector<std::string> Handled()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return handled;
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        released = true;
        m_changed.notify_all();
    }

    // Public so that a test can read `merged` directly, which needs no lock while no worker runs;
    // a running worker calls for Handled.
    std::vector<std::string> handled, merged;
    bool released = false;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

class NoLog : public CardsLogger {
public:
    void LogCard(const Card&, bool) override {}
};

class IncomingQueueHandlerTest : public ::testing::Test {
protected:
    // Type 5 is the only type with a handler, so a card of another type makes the registry fail.
    void SetUp() override
    {
        ASSERT_TRUE(m_inboxFolder.Make("incoming-inbox-"));
        ASSERT_TRUE(m_failedFolder.Make("incoming-failed-"));
        Open();
        m_registry.AddHandler(5, &m_handler);
    }
    // Builds the handler over the two folders and, called again, plays a restart: the folders,
    // m_handler and m_registry stay, while the storages and queues are new.
    void Open()
    {
        // Destroying the old handler stops its worker before the storages under it are replaced.
        m_incoming.reset();
        m_inboxStorage.reset(new DataSynchronization::DB::QueueStorageQrvImpl(m_inboxFolder.Folder(), m_inboxFolder.Temporary()));
        m_failedStorage.reset(new DataSynchronization::DB::QueueStorageQrvImpl(m_failedFolder.Folder(), m_failedFolder.Temporary()));
        // The 60 s period is longer than the 10 s waits of the tests, so a card handled in time
        // was not left to the timeout to find.
        m_incoming.reset(new IncomingQueueHandler(m_registry, 60000,
                                                  DataSynchronization::DB::CardQueuePtr(new DataSynchronization::DB::QueueWithConsolidation(m_inboxStorage)),
                                                  DataSynchronization::DB::CardQueuePtr(new DataSynchronization::DB::QueueWithConsolidation(m_failedStorage))));
    }
    // Waits (bounded) until the "Inbox" folder holds no card.
    bool InboxDrains()
    {
        for (int i = 0; i < 1000; ++i) {
            if (m_inboxFolder.Names().empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Reads the storage beneath the queue, without the handler's lock; the tests call it after
    // Stop, when no worker can be pushing.
    std::vector<std::string> FailedMarks()
    {
        std::vector<std::string> marks;
        for (const DataSynchronization::DB::QueueEntry& e : m_failedStorage->GetAll())
            marks.push_back(MarkOf(e.card));
        return marks;
    }

    // The handler, registry and storages are declared before m_incoming, so m_incoming is
    // destroyed first and its worker has ended while they still exist.
    QueueFolder m_inboxFolder, m_failedFolder;
    RecordingHandler m_handler;
    CardHandlerRegistry m_registry{std::unique_ptr<CardsLogger>(new NoLog)};
    boost::shared_ptr<DataSynchronization::DB::QueueStorageQrvImpl> m_inboxStorage, m_failedStorage;
    std::unique_ptr<IncomingQueueHandler> m_incoming;
};

TEST_F(IncomingQueueHandlerTest, CardsReachTheirHandlerInOrderAndFailuresAreSetAside)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    m_incoming->Start();
    // Two cards that succeed surround two that fail in different ways: "refuse" by the handler's
    // own error, and "no handler" because nothing is registered for type 3. The last one, "b",
    // shows that a failure does not stop the worker.
    m_incoming->AddCards({MarkedCard(PERFORM_CREATE, 1, 5, "a"), MarkedCard(PERFORM_CREATE, 2, 5, "refuse"),
                          MarkedCard(PERFORM_CREATE, 3, 3, "no handler"), MarkedCard(PERFORM_CREATE, 4, 5, "b")});
    // Three and not four, as the card of type 3 never reaches the handler.
    ASSERT_TRUE(m_handler.WaitFor(3));
    ASSERT_TRUE(InboxDrains());
    m_incoming->Stop();
    EXPECT_EQ(m_handler.Handled(), (std::vector<std::string>{"a", "refuse", "b"}));
    // In the order of the upload, since each failed card is pushed before the next one is taken.
    EXPECT_EQ(FailedMarks(), (std::vector<std::string>{"refuse", "no handler"}));

    // Each failure is logged at level 3 with the handler's or the registry's error below it.
    size_t logged = 0;
    for (const CommonTesting::RecordingSink::Entry& e : sink->Errors()) {
        // The sink records from the debug level up and may hold other errors too.
        if (e.error.Code() != ErrorCode::kCardNotProcessed)
            continue;
        ++logged;
        EXPECT_EQ(e.level, Common::Trace::kWarning);
        uint32_t text = 0;
        EXPECT_TRUE(e.error.CatalogueNumber(text) && text == ErrorCode::kTextCardNotProcessed);
        // Either cause is accepted for each entry; the count of two below rules out a missing or
        // doubled one.
        EXPECT_TRUE(e.error.Reason().Code() == 0x5001 || e.error.Reason().Code() == ErrorCode::kHandlerNotFound);
    }
    EXPECT_EQ(logged, 2u);
}

TEST_F(IncomingQueueHandlerTest, ACardLeavesTheInboxOnlyOnceHandled)
{
    m_incoming->Start();
    m_incoming->AddCards({MarkedCard(PERFORM_CREATE, 1, 5, "block"), MarkedCard(PERFORM_CREATE, 2, 5, "after")});
    // From here the worker sits in HandleCard with "block" and cannot reach "after" until Release.
    ASSERT_TRUE(m_handler.WaitFor(1));
    // In the handler: both files are still there, as after a crash at this point.
    EXPECT_EQ(m_inboxFolder.Names(), (std::vector<std::string>{"1.dat", "2.dat"}));
    // Must come before the next wait: without it "block" would hold the worker for 20 s, twice as
    // long as WaitFor allows.
    m_handler.Release();
    ASSERT_TRUE(m_handler.WaitFor(2));
    ASSERT_TRUE(InboxDrains());
}

TEST_F(IncomingQueueHandlerTest, CardsOfAStoppedWorkerWaitForTheNextStart)
{
    // Stored with no worker running; the one started next finds it in the folder.
    m_incoming->AddCards({MarkedCard(PERFORM_CREATE, 1, 5, "early")});
    m_incoming->Start();
    ASSERT_TRUE(m_handler.WaitFor(1));
    // Joins the worker, which commits "early" before it looks at the stop event. That makes the
    // single file counted below the second card's.
    m_incoming->Stop();
    EXPECT_FALSE(m_incoming->IsRunning());
    m_incoming->AddCards({MarkedCard(PERFORM_CREATE, 2, 5, "while stopped")});
    EXPECT_EQ(m_inboxFolder.Names().size(), 1u);

    // A new handler over the same folders (a restart) finds the card and handles it.
    Open();
    m_incoming->Start();
    // A second Start while the worker runs does nothing.
    m_incoming->Start();
    // Two, because m_handler lives through Open and still holds "early" from the first run.
    ASSERT_TRUE(m_handler.WaitFor(2));
    EXPECT_EQ(m_handler.Handled().back(), "while stopped");
    ASSERT_TRUE(InboxDrains());
}

TEST_F(IncomingQueueHandlerTest, AMergeReachesTheHandlerAndClearEmptiesBothQueues)
{
    // Create and delete of the same object and type meet inside one PushAll, which reports the
    // merge before AddCards returns.
    m_incoming->AddCards({MarkedCard(PERFORM_CREATE, 1, 5, "first"), MarkedCard(PERFORM_DELETE, 1, 5, "gone"),
                          MarkedCard(PERFORM_CREATE, 2, 5, "refuse")});
    // Read without the lock, which is fine here as the worker has not been started.
    EXPECT_EQ(m_handler.merged, (std::vector<std::string>{"first>gone"}));
    m_incoming->Start();
    ASSERT_TRUE(m_handler.WaitFor(1));
    ASSERT_TRUE(InboxDrains());
    m_incoming->Stop();
    EXPECT_EQ(FailedMarks(), std::vector<std::string>{"refuse"});
    // With the worker stopped this card stays in the "Inbox", while "refuse" is still in
    // "FailedCards", so Clear has something to remove from each.
    m_incoming->AddCards({MarkedCard(PERFORM_CREATE, 3, 5, "left")});
    m_incoming->Clear();
    EXPECT_TRUE(m_inboxFolder.Names().empty());
    EXPECT_TRUE(m_failedFolder.Names().empty());
}

class CardProcessingTimeout : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("card-timeout-"));
        // GetCardProcessingTimeout takes the name of its registry value from the resource
        // document, so that has to be loaded before a case can run.
        std::ifstream in(AGENT_RESOURCE_XML, std::ios::binary);
        const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    }
    // The resources are reached through static calls and would otherwise stay loaded for later
    // tests.
    void TearDown() override { Common::Resource::Reset(); }
    CommonTesting::StateDir m_state;
};

// Each case runs from a clean registry value through the whole function, so both the choice by
// type and the digit parser are covered.
TEST_F(CardProcessingTimeout, ADwordOrADecimalTextElseTheDefault)
{
    struct Case {
        const char* what;
        bool stored;
        Common::RegVariant value;
        uint32_t expected;
    };
    // "4294967296" is one above the largest 32-bit number; with its ten digits it passes the
    // length check and fails only on the range. The qword is neither of the two types looked for,
    // although 99 would fit.
    const Case cases[] = {
        {"missing", false, Common::RegVariant(), kDefaultCardProcessingTimeoutMs},
        {"dword", true, Common::RegVariant(uint32_t(1234)), 1234},
        {"text", true, Common::RegVariant(std::u16string(u"2500")), 2500},
        {"text not a number", true, Common::RegVariant(std::u16string(u"25x")), kDefaultCardProcessingTimeoutMs},
        {"empty text", true, Common::RegVariant(std::u16string()), kDefaultCardProcessingTimeoutMs},
        {"text above 32 bits", true, Common::RegVariant(std::u16string(u"4294967296")),
         kDefaultCardProcessingTimeoutMs},
        {"qword", true, Common::RegVariant(uint64_t(99)), kDefaultCardProcessingTimeoutMs},
    };
    for (const Case& c : cases) {
        // Removes what the case before stored; "missing" depends on it. The literal name has to
        // match the one in the resource document, or the stored values would not be found.
        Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, ZUL::GetSyncSiteKey(), 0, u"CardProcessingTimeout");
        if (c.stored) {
            ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, ZUL::GetSyncSiteKey(), 0,
                                              u"CardProcessingTimeout", c.value)
                            .IsSuccess())
                << c.what;
        }
        EXPECT_EQ(GetCardProcessingTimeout(), c.expected) << c.what;
    }
}

}  // namespace
