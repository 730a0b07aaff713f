// A queue whose process is killed (SIGKILL) at random points of a run of pushes, takes and
// commits: from outside at a random moment, or by itself between two changes of its storage. After each kill the folder is opened again and must hold exactly what a queue
// that ran the same operations without being killed holds after the last operation that
// returned, after the one that was under way, or in the one state between that a crash may
// leave: a DELETE stored while the ASSIGN that it replaces is still there, or a commit that
// deleted only its lowest cards.
#include "datasync/db/queue_storage_qrv_impl.h"
#include "datasync/db/queue_with_consolidation.h"

#include "common/testing/files.h"
#include "common/testing/reporting_child.h"
#include "datasync/db/testing/queue_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;
using namespace DataSyncTesting;

struct Operation {
    enum Kind { kPush, kTakeAll, kCommit } kind = kPush;
    StatementType verb = PERFORM_CREATE;
    uint32_t object = 0;
    std::string mark;
};

// The operations of a round: mostly pushes of two objects with every verb, so that cards
// queue up between the commits and every merge occurs.
std::vector<Operation> Operations(uint32_t round, size_t count)
{
    std::mt19937 random(1000 + round);
    std::vector<Operation> ops;
    for (size_t i = 0; i < count; ++i) {
        Operation op;
        const uint32_t r = random() % 100;
        if (r < 10) {
            op.kind = Operation::kTakeAll;
        } else if (r < 18) {
            op.kind = Operation::kCommit;
        } else {
            op.verb = static_cast<StatementType>(1 + random() % 4);
            op.object = 1 + random() % 2;
            op.mark = "r" + std::to_string(round) + "-" + std::to_string(i);
        }
        ops.push_back(op);
    }
    return ops;
}

void Apply(CardQueueBase& queue, const Operation& op)
{
    switch (op.kind) {
    case Operation::kPush: queue.Push(MarkedCard(op.verb, op.object, 4, op.mark)); break;
    case Operation::kTakeAll: {
        CardList out;
        queue.TakeAll(out);
        break;
    }
    case Operation::kCommit: queue.Commit(); break;
    }
}

// What a folder holds, read by a storage opened on it.
QueueEntryList Contents(const std::string& folder, const std::u16string& temporary)
{
    return QueueStorageQrvImpl(Common::Utf8ToWide(folder), temporary).GetAll();
}

bool Same(const QueueEntryList& a, const QueueEntryList& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->id != j->id || i->card != j->card)
            return false;
    return true;
}

std::string Describe(const QueueEntryList& entries)
{
    std::ostringstream out;
    for (const QueueEntry& e : entries)
        out << e.id << ":" << e.card.Verb << ":" << e.card.ObjectID.Data1 << ":" << MarkOf(e.card) << " ";
    return out.str();
}

// A storage that kills its own process just before its n-th change (a push, replace, remove
// or commit), so that every point between two changes of one merge is reached.
class KillingStorage : public QueueStorage {
public:
    KillingStorage(boost::shared_ptr<QueueStorage> inner, uint32_t killBefore)
        : m_inner(std::move(inner)), m_left(killBefore)
    {
    }
    void Push(const Card& card) override
    {
        Change();
        m_inner->Push(card);
    }
    void Replace(const IndexKey& key, const Card& card) override
    {
        Change();
        m_inner->Replace(key, card);
    }
    void Remove(const IndexKey& key) override
    {
        Change();
        m_inner->Remove(key);
    }
    bool Find(const Common::GUID& id, uint32_t type, QueueEntry& entry) override { return m_inner->Find(id, type, entry); }
    uint64_t GetTakenId() const override { return m_inner->GetTakenId(); }
    void SetTakenId(uint64_t id) override { m_inner->SetTakenId(id); }
    QueueEntryList GetAll() override { return m_inner->GetAll(); }
    void RemoveUpTo(uint64_t id) override
    {
        Change();
        m_inner->RemoveUpTo(id);
    }
    uint32_t Count() override { return m_inner->Count(); }
    QueueEntry Front() override { return m_inner->Front(); }

private:
    void Change()
    {
        if (m_left != 0 && --m_left == 0)
            ::raise(SIGKILL);
    }
    boost::shared_ptr<QueueStorage> m_inner;
    uint32_t m_left;
};

// Runs the operations on the queue in a forked child that reports each one that returned;
// with `killBefore` not 0 the child kills itself before that change of its storage.
class Child {
public:
    Child(const QueueFolder& folder, const std::vector<Operation>& ops, uint32_t killBefore)
        : m_child([&](int fd) {
              try {
                  boost::shared_ptr<QueueStorage> storage(new QueueStorageQrvImpl(folder.Folder(), folder.Temporary()));
                  if (killBefore)
                      storage.reset(new KillingStorage(storage, killBefore));
                  QueueWithConsolidation queue(storage);
                  for (uint32_t i = 0; i < ops.size(); ++i) {
                      Apply(queue, ops[i]);
                      CommonTesting::ReportingChild::Report(fd, i + 1);
                  }
              } catch (...) {
                  ::_exit(3);
              }
          })
    {
    }
    bool Started() const { return m_child.Started(); }

    // Waits (at most 20 s for each report) until `count` operations returned or the child
    // ended.
    void WaitFor(uint32_t count)
    {
        uint32_t done = 0;
        while (m_done < count && m_child.Next(done))
            m_done = done;
    }
    // Kills the child and takes the reports it made; the number of operations that
    // returned. A child that ended by itself must have ended well.
    uint32_t Kill()
    {
        const int status = m_child.Kill();
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the child failed";
        uint32_t done = 0;
        while (m_child.Next(done, 0))
            m_done = done;
        return m_done;
    }

private:
    CommonTesting::ReportingChild m_child;
    uint32_t m_done = 0;
};

void CopyFolder(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::remove_all(to, ec);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
}

TEST(CardQueueCrash, EveryKillLeavesAStateOfTheOperations)
{
    QueueFolder crashed;
    ASSERT_TRUE(crashed.Make("card-queue-crash-"));
    const std::string reference = crashed.Path() + ".reference";
    const std::u16string temporary = crashed.Temporary();
    const size_t kOperations = 300;
    std::mt19937 random(77);
    int mid = 0, between = 0;

    for (uint32_t round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CopyFolder(crashed.Path(), reference);
        const std::vector<Operation> ops = Operations(round, kOperations);
        uint32_t done = 0;
        {
            // Even rounds are killed from outside at a moment, odd ones kill themselves
            // between two changes of the storage.
            const uint32_t killBefore = round % 2 ? 1 + random() % 120 : 0;
            Child child(crashed, ops, killBefore);
            ASSERT_TRUE(child.Started());
            if (killBefore) {
                child.WaitFor(static_cast<uint32_t>(ops.size()));
            } else {
                child.WaitFor(static_cast<uint32_t>(random() % 60));
                ::usleep(static_cast<useconds_t>(random() % 3000));
            }
            done = child.Kill();
        }

        // Every card file is whole.
        for (const std::string& name : crashed.Names()) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dat") != 0)
                continue;
            const std::vector<uint8_t> bytes = CommonTesting::ReadBytes(crashed.File(name));
            EXPECT_NO_THROW(QueueStorageQrvImpl::CardOfPacket(bytes)) << name;
        }
        const QueueEntryList after = Contents(crashed.Path(), temporary);
        for (const std::string& name : crashed.Names())
            EXPECT_EQ(name.find(".broken"), std::string::npos) << name;

        // The queue that was not killed, after the operations that returned.
        boost::shared_ptr<QueueStorageQrvImpl> storage(new QueueStorageQrvImpl(Common::Utf8ToWide(reference), temporary));
        QueueWithConsolidation queue(storage);
        for (uint32_t i = 0; i < done; ++i)
            Apply(queue, ops[i]);
        const QueueEntryList before = Contents(reference, temporary);
        if (Same(after, before))
            continue;
        ASSERT_LT(done, ops.size()) << Describe(after);
        const Operation& next = ops[done];
        ++mid;

        // The states between: a DELETE stored beside what it replaces, or a commit that got
        // part of the way, lowest cards first.
        std::vector<QueueEntryList> allowed;
        QueueEntry pending;
        if (next.kind == Operation::kPush && next.verb == PERFORM_DELETE &&
            storage->Find(ObjectNumber(next.object), 4, pending) && pending.id > storage->GetTakenId() &&
            pending.card.Verb == PERFORM_ASSIGN) {
            QueueEntryList with = before;
            QueueEntry added;
            added.id = storage->GetLastId() + 1;
            added.card = MarkedCard(next.verb, next.object, 4, next.mark);
            with.push_back(added);
            allowed.push_back(with);
        }
        if (next.kind == Operation::kCommit) {
            QueueEntryList part = before;
            while (!part.empty() && part.front().id <= storage->GetTakenId()) {
                part.pop_front();
                allowed.push_back(part);
            }
        }
        Apply(queue, next);
        allowed.push_back(Contents(reference, temporary));

        bool matched = false;
        for (size_t k = 0; k < allowed.size() && !matched; ++k) {
            matched = Same(after, allowed[k]);
            if (matched && k + 1 < allowed.size())
                ++between;
        }
        EXPECT_TRUE(matched) << "after " << done << " operations, the next " << next.kind << " " << next.verb << "\n"
                             << "found:  " << Describe(after) << "\n"
                             << "before: " << Describe(before) << "\n"
                             << "after:  " << Describe(allowed.back());
    }
    std::error_code ec;
    std::filesystem::remove_all(reference, ec);
    RecordProperty("KilledMidOperation", mid);
    RecordProperty("LeftBetween", between);
}

}  // namespace
