/*
 * Checks that a card queue merges a newly pushed card into a pending one of the same object and
 * keeps the stored cards in order, across restarts too. The fixture runs the queue on file storage
 * in a folder of its own; tests push marked cards through the queue and compare what the storage
 * then holds, while an observer records the merges. Take and TakeAll hand cards out but leave them
 * stored until Commit, and several tests depend on that order. The last test opens the named
 * system queues and looks at their folders on disk.
 */
#include "datasync/db/queue_storage_qrv_impl.h"
#include "datasync/db/queue_with_consolidation.h"

#include "common/resource.h"
#include "common/testing/code_of.h"
#include "datasync/db/testing/queue_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;
using namespace DataSyncTesting;

// Keeps copies of the marks and verbs rather than the cards, in two parallel vectors: entry i of
// both describes the same merge.
class RecordingObserver : public QueueObserver {
public:
    void CardsMerged(const Card& pending, const Card& incoming) override
    {
        merged.emplace_back(MarkOf(pending), MarkOf(incoming));
        verbs.emplace_back(pending.Verb, incoming.Verb);
    }
    std::vector<std::pair<std::string, std::string>> merged;
    std::vector<std::pair<StatementType, StatementType>> verbs;
};

// A stored card as the tests compare it: verb and payload mark.
struct Stored {
    StatementType verb;
    std::string mark;
    bool operator==(const Stored& o) const { return verb == o.verb && mark == o.mark; }
};

std::ostream& operator<<(std::ostream& os, const Stored& s) { return os << s.verb << ":" << s.mark; }

class CardQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.Make("card-queue-"));
        Open();
    }

    // Also serves as the restart in the tests: new storage and queue objects start on the same
    // folder, so what was written there carries over. The observer has to be set again because the
    // queue is a new object.
    void Open()
    {
        m_queue.reset();
        m_storage.reset(new QueueStorageQrvImpl(m_folder.Folder(), m_folder.Temporary()));
        m_queue.reset(new QueueWithConsolidation(m_storage));
        m_queue->SetObserver(&m_observer);
    }

    // Reads the storage and not the queue, so looking hands nothing out. Cards taken but not yet
    // committed are still listed.
    std::vector<Stored> Contents()
    {
        std::vector<Stored> out;
        for (const QueueEntry& e : m_storage->GetAll())
            out.push_back(Stored{e.card.Verb, MarkOf(e.card)});
        return out;
    }

    // Declared first and therefore destroyed after the storage and queue that work in it.
    QueueFolder m_folder;
    boost::shared_ptr<QueueStorageQrvImpl> m_storage;
    boost::shared_ptr<QueueWithConsolidation> m_queue;
    RecordingObserver m_observer;
};

TEST_F(CardQueueTest, ConsolidationOfAPendingCard)
{
    struct Case {
        StatementType pending, incoming;
        bool merged;
        std::vector<Stored> after;
    };
    // An ASSIGN merged into a pending CREATE replaces the payload but not the verb, a second
    // CREATE changes neither, and a DELETE removes the card altogether. A pending ASSIGN takes
    // over both verb and payload of a later ASSIGN or DELETE.
    const Case cases[] = {
        {PERFORM_CREATE, PERFORM_CREATE, true, {{PERFORM_CREATE, "pending"}}},
        {PERFORM_CREATE, PERFORM_ASSIGN, true, {{PERFORM_CREATE, "new"}}},
        {PERFORM_CREATE, PERFORM_DELETE, true, {}},
        {PERFORM_CREATE, PERFORM_RETRIEVE, false, {{PERFORM_CREATE, "pending"}, {PERFORM_RETRIEVE, "new"}}},
        {PERFORM_ASSIGN, PERFORM_ASSIGN, true, {{PERFORM_ASSIGN, "new"}}},
        {PERFORM_ASSIGN, PERFORM_DELETE, true, {{PERFORM_DELETE, "new"}}},
        {PERFORM_ASSIGN, PERFORM_CREATE, false, {{PERFORM_ASSIGN, "pending"}, {PERFORM_CREATE, "new"}}},
        {PERFORM_ASSIGN, PERFORM_RETRIEVE, false, {{PERFORM_ASSIGN, "pending"}, {PERFORM_RETRIEVE, "new"}}},
        // Neither is ever pending: they are never indexed.
        {PERFORM_RETRIEVE, PERFORM_ASSIGN, false, {{PERFORM_RETRIEVE, "pending"}, {PERFORM_ASSIGN, "new"}}},
        {PERFORM_DELETE, PERFORM_CREATE, false, {{PERFORM_DELETE, "pending"}, {PERFORM_CREATE, "new"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pending) + " then " + std::to_string(c.incoming));
        m_queue->Clear();
        // Assigned in place, since the queue was given a pointer to this very object. The cases
        // share it, so the merges of the last case have to go.
        m_observer = RecordingObserver();
        // An unrelated object on either side, which no merge may touch.
        m_queue->Push(MarkedCard(PERFORM_CREATE, 2, 4, "other"));
        EXPECT_FALSE(m_queue->Push(MarkedCard(c.pending, 1, 4, "pending")));
        Card incoming = MarkedCard(c.incoming, 1, 4, "new");
        incoming.Credentials.reset(new Blob{0x6B});
        EXPECT_EQ(m_queue->Push(incoming), c.merged);

        // ASSIGN then DELETE, for instance, must leave CREATE "other" followed by DELETE "new":
        // the merged card stays behind the unrelated one.
        std::vector<Stored> expected{{PERFORM_CREATE, "other"}};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(Contents(), expected);
        if (c.merged) {
            ASSERT_EQ(m_observer.merged.size(), 1u);
            EXPECT_EQ(m_observer.merged[0], std::make_pair(std::string("pending"), std::string("new")));
            // The observer sees the verbs as they were before the merge: CREATE then DELETE is
            // reported as that pair although neither card stays stored.
            EXPECT_EQ(m_observer.verbs[0], std::make_pair(c.pending, c.incoming));
        } else {
            EXPECT_TRUE(m_observer.merged.empty());
        }
        // A replaced card takes the new credentials too.
        for (const QueueEntry& e : m_storage->GetAll())
            if (MarkOf(e.card) == "new") {
                EXPECT_EQ(*e.card.Credentials, Blob{0x6B});
            }
    }
}

// Take ends a card's time as a merge target but leaves it stored, so the ASSIGN becomes a second
// card.
TEST_F(CardQueueTest, CardTakenIsNoLongerMergedInto)
{
    m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "create"));
    EXPECT_EQ(MarkOf(m_queue->Take()), "create");
    EXPECT_FALSE(m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "assign")));
    EXPECT_EQ(Contents(), (std::vector<Stored>{{PERFORM_CREATE, "create"}, {PERFORM_ASSIGN, "assign"}}));
    EXPECT_TRUE(m_observer.merged.empty());
    // The ASSIGN is pending and takes the next one.
    EXPECT_TRUE(m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "assign again")));
    m_queue->Commit();
    EXPECT_EQ(Contents(), (std::vector<Stored>{{PERFORM_ASSIGN, "assign again"}}));
}

// Changes that arrive while cards of their object are handed out queue up in order; a later
// change goes into the newest of them, so the peer ends with the latest state. Merged into
// the first, it would be overtaken by the older ones behind it.
TEST_F(CardQueueTest, LaterChangesNeverOvertakeEarlierOnes)
{
    struct Case {
        const char* name;
        std::vector<StatementType> handedOut;  // taken, not committed
        bool restart;                          // a restart before the last change
    };
    const Case cases[] = {
        {"taken CREATE, commit", {PERFORM_CREATE}, false},
        {"taken ASSIGN, commit", {PERFORM_ASSIGN}, false},
        {"taken CREATE, restart", {PERFORM_CREATE}, true},
        {"taken CREATE and ASSIGN, restart", {PERFORM_CREATE, PERFORM_ASSIGN}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_queue->Clear();
        for (StatementType verb : c.handedOut)
            m_queue->Push(MarkedCard(verb, 1, 4, "sent"));
        CardList sent;
        ASSERT_TRUE(m_queue->TakeAll(sent));
        // The sent card is no longer a merge target, so this one is stored on its own, and "b" and
        // "c" go into it: it ends as a CREATE with the mark "c".
        m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "created again"));
        m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "b"));
        m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "c"));
        if (c.restart)
            Open();
        else
            m_queue->Commit();
        // Storage now holds the CREATE marked "c", preceded by the sent card if the queue was
        // reopened without a commit. Merged into the newer card, "latest" comes out last either
        // way.
        m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "latest"));
        CardList all;
        ASSERT_TRUE(m_queue->TakeAll(all));
        EXPECT_EQ(MarkOf(all.back()), "latest");
        // A delete now reaches the peer after everything else.
        m_queue->Commit();
        m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "again"));
        // The commit emptied the queue, so "again" was stored as a fresh ASSIGN, which this push
        // turns into a DELETE.
        m_queue->Push(MarkedCard(PERFORM_DELETE, 1, 4, "deleted"));
        // TakeAll appends, so the cards of the earlier call have to go first.
        all.clear();
        ASSERT_TRUE(m_queue->TakeAll(all));
        EXPECT_EQ(all.back().Verb, PERFORM_DELETE);
        m_queue->Commit();
    }
}

TEST_F(CardQueueTest, CreateThenDeleteBeforeAnyTakeLeavesNothing)
{
    m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "create"));
    EXPECT_FALSE(m_queue->IsEmpty());
    // True tells that the card was consolidated, not that anything is stored: the pair cancels
    // out, and its file goes as well.
    EXPECT_TRUE(m_queue->Push(MarkedCard(PERFORM_DELETE, 1, 4, "delete")));
    EXPECT_TRUE(m_queue->IsEmpty());
    EXPECT_TRUE(m_folder.Names().empty());
}

TEST_F(CardQueueTest, TakeAllOfAnEmptyQueue)
{
    // A card already in the list shows that a TakeAll returning false neither clears nor extends
    // it.
    CardList out{MarkedCard(PERFORM_CREATE, 9, 4, "kept")};
    EXPECT_FALSE(m_queue->TakeAll(out));
    EXPECT_EQ(out.size(), 1u);
    m_queue->Commit();
    EXPECT_TRUE(m_queue->IsEmpty());
    // And Take gives the default card.
    EXPECT_EQ(m_queue->Take(), Card());
}

TEST_F(CardQueueTest, TwoPhaseReading)
{
    for (uint32_t i = 1; i <= 3; ++i)
        m_queue->Push(MarkedCard(PERFORM_CREATE, i, 4, std::to_string(i)));
    CardList out{MarkedCard(PERFORM_CREATE, 9, 4, "before")};
    ASSERT_TRUE(m_queue->TakeAll(out));
    std::vector<std::string> marks;
    for (const Card& c : out)
        marks.push_back(MarkOf(c));
    EXPECT_EQ(marks, (std::vector<std::string>{"before", "1", "2", "3"}));
    // Handed out: a new change of object 2 is a card of its own.
    EXPECT_FALSE(m_queue->Push(MarkedCard(PERFORM_ASSIGN, 2, 4, "2 changed")));

    // A restart without Commit hands everything out again.
    Open();
    // Take gives the oldest card and Commit removes just that one, so object 1 goes first, then
    // the CREATE of object 2, while the later change of object 2 stays.
    EXPECT_EQ(MarkOf(m_queue->Take()), "1");
    m_queue->Commit();
    EXPECT_EQ(MarkOf(m_queue->Take()), "2");
    m_queue->Commit();
    Open();
    std::vector<Stored> left = Contents();
    EXPECT_EQ(left, (std::vector<Stored>{{PERFORM_CREATE, "3"}, {PERFORM_ASSIGN, "2 changed"}}));

    // PushAll consolidates too: the DELETE cancels the pending CREATE of object 3, while the
    // RETRIEVE is added at the end.
    m_queue->PushAll({MarkedCard(PERFORM_DELETE, 3, 4, "3 deleted"), MarkedCard(PERFORM_RETRIEVE, 5, 4, "5")});
    EXPECT_EQ(Contents(), (std::vector<Stored>{{PERFORM_ASSIGN, "2 changed"}, {PERFORM_RETRIEVE, "5"}}));
    m_queue->Clear();
    EXPECT_TRUE(m_queue->IsEmpty());
    EXPECT_TRUE(m_folder.Names().empty());
}

// A rebuild after Commit makes a card stored after a Take the merge target of its key.
TEST_F(CardQueueTest, CardStoredAfterATakeBecomesTheTargetAfterCommit)
{
    m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "first"));
    m_queue->Take();
    EXPECT_FALSE(m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "second")));
    m_queue->Commit();
    // With "first" gone, "second" is the target: it keeps its verb CREATE and takes the payload
    // marked "assign".
    EXPECT_TRUE(m_queue->Push(MarkedCard(PERFORM_ASSIGN, 1, 4, "assign")));
    EXPECT_EQ(Contents(), (std::vector<Stored>{{PERFORM_CREATE, "assign"}}));
}

TEST_F(CardQueueTest, ObserverCanBeRemoved)
{
    m_queue->SetObserver(nullptr);
    m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "a"));
    EXPECT_TRUE(m_queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, "b")));
    EXPECT_TRUE(m_observer.merged.empty());
}

TEST(CardQueues, TheSystemQueuesLiveInTheDataDirectory)
{
    CommonTesting::StateDir state("card-queues-");
    ASSERT_TRUE(state.Made());
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><resource><value key=\"components_behavior\">qrv</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    const std::string data = state.Path() + "/Vornite/PlateMarshal/QRV";
    struct Case {
        CardQueuePtr (*open)();
        const char* folder;
    };
    const Case cases[] = {{OpenInboxQueue, "Inbox"}, {OpenOutboxQueue, "Outbox"}, {OpenFailedCardsQueue, "FailedCards"}};
    for (const Case& c : cases) {
        CardQueuePtr queue = c.open();
        ASSERT_TRUE(queue) << c.folder;
        queue->Push(MarkedCard(PERFORM_CREATE, 1, 4, c.folder));
        const std::string folder = data + "/" + c.folder;
        EXPECT_TRUE(Platform::FileExists(folder + "/1.dat")) << c.folder;
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << c.folder;
        // The mask leaves the permission bits of st_mode: the owner alone may read, write or enter
        // the folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.folder;
        // The same queue opened again holds the card.
        EXPECT_EQ(MarkOf(CreateCardQueue(Common::Utf8ToWide(c.folder))->Take()), c.folder);
    }
    EXPECT_TRUE(Platform::IsDirectory(data + "/Temp"));
    // Load works on settings shared by the whole process, so they are reset for whatever test runs
    // next.
    Common::Resource::Reset();
}

}  // namespace
