// The retention engine: what one run asks, cleans and tells, as a journal of the calls its
// criteria, cleaner and observers receive (one table of set-ups, failures included); how
// observers are registered, moved, removed and purged; callbacks that change the
// registrations or run the engine again; and, on several threads, runs that never
// overlap, Stop reaching a cleaner in the middle of Clean and Stop meeting SetCleaner.
#include "policy/appliers/retention_engine.h"

#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Retentions::Boundary;

const uint32_t kSystem = Common::ErrorCode::kSystem;
const uint32_t kFailure = 0x00A20077;  // what the fakes throw as a Common::Error

// What a fake does when called: answer (criteria), go on (the others), or fail one way.
struct Act {
    // Only FakeCriterion reads the value. For cleaners and observers kAnswer means no more than
    // returning normally, which is why kGoOn is built from it.
    enum Kind { kAnswer, kNull, kFail, kThrowOther, kNoMemory } kind = kAnswer;
    uint64_t value = 0;
};
// Act has default member initialisers, so this brace form needs C++14 or later.
Act Answer(uint64_t value) { return Act{Act::kAnswer, value}; }
const Act kNullAnswer{Act::kNull, 0};
const Act kGoOn{Act::kAnswer, 0};
const Act kFail{Act::kFail, 0};
const Act kThrowOther{Act::kThrowOther, 0};
const Act kNoMemory{Act::kNoMemory, 0};

// Throws for the three failing kinds and returns for the other two. The fakes write their journal
// line before calling it, so a call that fails still shows in the journal.
void Perform(const Act& act)
{
    switch (act.kind) {
    case Act::kFail:
        throw Common::Error(1, kFailure);
    case Act::kThrowOther:
        throw std::runtime_error("index out of range");
    case Act::kNoMemory:
        throw std::bad_alloc();
    default:
        return;
    }
}

// "a1a20077", or for a system error its "code" as well: "fff0:8000ffff".
std::string Describe(const Common::Error& e)
{
    // "%x" drops leading zeros, so kFailure reads "a20077". The longest text is 8 digits, a colon,
    // 16 digits and the terminator, 26 characters, which fits into 40.
    char text[40];
    int64_t code = 0;
    if (e.Code() == kSystem && e.GetIntParameter("code", code))
        std::snprintf(text, sizeof text, "%x:%llx", e.Code(), static_cast<unsigned long long>(code));
    else
        std::snprintf(text, sizeof text, "%x", e.Code());
    return text;
}

// One journal is shared by the fakes of a test, so the order of calls across criteria, cleaner and
// observers can be compared as one text. The lock allows fakes to write from different threads.
class Journal {
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(line);
    }
    // Joins the lines with ", " and returns "" when nothing was called, which is how the tests
    // state that a run did nothing.
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::string all;
        for (const std::string& line : m_lines)
            all += (all.empty() ? "" : ", ") + line;
        return all;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The fakes keep a reference to the journal, so it has to outlive them; the tests declare it
// before the engine for that reason of order.
class FakeCriterion : public Retentions::ObsolescenceCriterion {
public:
    FakeCriterion(Journal& journal, std::string name, Act act) : m_journal(journal), m_name(std::move(name)), m_act(act)
    {
    }
    Boundary Evaluate() override
    {
        m_journal.Add("evaluate " + m_name);
        Perform(m_act);
        // A default Boundary is null, while Boundary(0) holds a value. The engine tells the two
        // apart, so Answer(0) leads to a cleaning and kNullAnswer does not.
        return m_act.kind == Act::kNull ? Boundary() : Boundary(m_act.value);
    }

private:
    Journal& m_journal;
    std::string m_name;
    Act m_act;
};

// Stop only leaves a line and does not influence later calls of Clean, so whatever happens after a
// Stop is the engine's own behaviour.
class FakeCleaner : public Retentions::Cleaner {
public:
    FakeCleaner(Journal& journal, Act act) : m_journal(journal), m_act(act) {}
    void Clean(uint64_t boundary) override
    {
        m_journal.Add("clean " + std::to_string(boundary));
        Perform(m_act);
    }
    void Stop() override { m_journal.Add("stop"); }

private:
    Journal& m_journal;
    Act m_act;
};

// Journals each call and keeps the whole error records, for tests that compare a record or its
// parameters and not just the printed code.
class FakeObserver : public Retentions::EngineObserver {
public:
    FakeObserver(Journal& journal, std::string name, Act onCleaned = kGoOn, Act onError = kGoOn)
        : m_journal(journal), m_name(std::move(name)), m_onCleaned(onCleaned), m_onError(onError)
    {
    }
    void OnCleaned(const std::u16string& occasion, uint64_t boundary) override
    {
        m_journal.Add(m_name + " cleaned " + Common::WideToUtf8(occasion) + " " + std::to_string(boundary));
        // Calling an empty std::function would throw, hence the test. The callback comes after the
        // journal line, so the lines of a run started in it follow this one.
        if (then)
            then();
        Perform(m_onCleaned);
    }
    void OnError(const Common::Error& error) override
    {
        m_journal.Add(m_name + " error " + Describe(error));
        // Kept before the act, so an observer that then fails in OnError has still stored what it
        // was told.
        errors.push_back(error);
        Perform(m_onError);
    }

    // Done inside OnCleaned, before its act.
    std::function<void()> then;
    std::vector<Common::Error> errors;

private:
    Journal& m_journal;
    std::string m_name;
    Act m_onCleaned;
    Act m_onError;
};

// An engine with one criterion, "0", answering `boundary` and a cleaner that cleans.
boost::shared_ptr<Retentions::Engine> SimpleEngine(Journal& journal, uint64_t boundary)
{
    // The shared pointer takes ownership over from the unique one. No observer is registered yet;
    // the tests add their own.
    boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
    engine->AddCriterion(boost::make_shared<FakeCriterion>(journal, "0", Answer(boundary)));
    engine->SetCleaner(boost::make_shared<FakeCleaner>(journal, kGoOn));
    return engine;
}

struct ObserverSetUp {
    Act onCleaned = kGoOn;
    Act onError = kGoOn;
};

// Each row builds a fresh engine, runs it once and compares the whole journal, so a call too many
// or out of order fails as well as a missing one. Criteria are named by their index and observers
// by letters from "A".
TEST(RetentionEngine, ARunAsksCleansAndTells)
{
    // The expected number of log records follows from where a failure arises. A Common::Error that
    // ends a run goes to the observers unlogged (0). Another exception is logged once when it is
    // converted, however many observers hear of it (1). An exception that leaves OnError is logged
    // whatever its kind, so two failing observers give 2.
    struct Case {
        const char* name;
        std::vector<Act> criteria;
        bool hasCleaner;
        Act cleaner;
        std::vector<ObserverSetUp> observers;
        std::string journal;
        size_t loggedAtLevel4;
    };
    const ObserverSetUp plain;
    // When the second of three observers fails in OnCleaned, C no longer hears of the cleaning.
    // The error then goes to a new snapshot from its beginning, so A, B and C are told of it, B
    // included although it caused it.
    const Case cases[] = {
        {"no criteria", {}, true, kGoOn, {plain}, "", 0},
        {"every answer null", {kNullAnswer, kNullAnswer}, true, kGoOn, {plain}, "evaluate 0, evaluate 1", 0},
        {"the first answer that is not null wins and every criterion is asked",
         {kNullAnswer, Answer(5), Answer(3)},
         true,
         kGoOn,
         {plain, plain},
         "evaluate 0, evaluate 1, evaluate 2, clean 5, A cleaned run 5, B cleaned run 5",
         0},
        {"no minimum is taken", {Answer(3), Answer(5)}, true, kGoOn, {plain}, "evaluate 0, evaluate 1, clean 3, A cleaned run 3", 0},
        {"0 is a boundary", {Answer(0)}, true, kGoOn, {plain}, "evaluate 0, clean 0, A cleaned run 0", 0},
        {"the highest boundary passes whole",
         {Answer(UINT64_MAX)},
         true,
         kGoOn,
         {plain},
         "evaluate 0, clean 18446744073709551615, A cleaned run 18446744073709551615",
         0},
        {"a boundary without a cleaner tells nobody", {Answer(5)}, false, kGoOn, {plain}, "evaluate 0", 0},
        {"a criterion's error stops the run and reaches every observer",
         {kFail, Answer(5)},
         true,
         kGoOn,
         {plain, plain},
         "evaluate 0, A error a20077, B error a20077",
         0},
        {"the cleaner's error", {Answer(5)}, true, kFail, {plain, plain}, "evaluate 0, clean 5, A error a20077, B error a20077", 0},
        {"the second of three observers fails in OnCleaned",
         {Answer(5)},
         true,
         kGoOn,
         {plain, {kFail, kGoOn}, plain},
         "evaluate 0, clean 5, A cleaned run 5, B cleaned run 5, A error a20077, B error a20077, C error a20077",
         0},
        {"another exception from a criterion becomes a system error",
         {kThrowOther, Answer(5)},
         true,
         kGoOn,
         {plain, plain},
         "evaluate 0, A error fff0:8000ffff, B error fff0:8000ffff",
         1},
        {"running out of memory in the cleaner",
         {Answer(5)},
         true,
         kNoMemory,
         {plain},
         "evaluate 0, clean 5, A error fff0:8007000e",
         1},
        {"another exception from an observer's OnCleaned",
         {Answer(5)},
         true,
         kGoOn,
         {{kThrowOther, kGoOn}, plain},
         "evaluate 0, clean 5, A cleaned run 5, A error fff0:8000ffff, B error fff0:8000ffff",
         1},
        {"observers failing in OnError do not keep the others from hearing",
         {kFail},
         true,
         kGoOn,
         {{kGoOn, kFail}, {kGoOn, kThrowOther}, plain},
         "evaluate 0, A error a20077, B error a20077, C error a20077",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sink for each row, so the records of one row are not counted in the next.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        Journal journal;
        boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
        for (size_t i = 0; i < c.criteria.size(); ++i)
            engine->AddCriterion(boost::make_shared<FakeCriterion>(journal, std::to_string(i), c.criteria[i]));
        if (c.hasCleaner)
            engine->SetCleaner(boost::make_shared<FakeCleaner>(journal, c.cleaner));
        // The vector is what keeps the observers alive: the engine holds weak references, and
        // without another owner they would be gone before the run.
        std::vector<boost::shared_ptr<FakeObserver>> observers;
        for (const ObserverSetUp& o : c.observers) {
            // The name is formed before the new entry is added, so size() is still 0 for the first
            // observer, "A", and 1 for the second, "B".
            observers.push_back(boost::make_shared<FakeObserver>(journal, std::string(1, char('A' + observers.size())),
                                                                 o.onCleaned, o.onError));
            engine->AddObserver(observers.back());
        }

        EXPECT_NO_THROW(engine->Run(u"run"));
        EXPECT_EQ(c.journal, journal.Text());
        size_t logged = 0;
        // The comparison adds 1 for a record at level kError and 0 for others.
        for (const CommonTesting::RecordingSink::Entry& e : sink->Errors())
            logged += e.level == Common::Trace::kError;
        EXPECT_EQ(c.loggedAtLevel4, logged);
    }
}

// The same criterion fails in two runs, first with a Common::Error and then with a standard
// exception, so errors[0] and errors[1] of each observer belong to the first and the second run.
TEST(RetentionEngine, EveryObserverGetsTheErrorItselfAndASystemErrorKeepsTheExceptionsText)
{
    Journal journal;
    boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
    const Common::Error failure(42, kFailure, "store unreachable");
    // FakeCriterion throws fixed errors. This one throws a record chosen by the test and can be
    // switched to another kind of exception between runs.
    struct Failing : Retentions::ObsolescenceCriterion {
        Common::Error error;
        bool other = false;
        Boundary Evaluate() override
        {
            if (other)
                throw std::out_of_range("entry 7 of 3");
            throw error;
        }
    };
    boost::shared_ptr<Failing> criterion = boost::make_shared<Failing>();
    criterion->error = failure;
    engine->AddCriterion(criterion);
    engine->SetCleaner(boost::make_shared<FakeCleaner>(journal, kGoOn));
    boost::shared_ptr<FakeObserver> a = boost::make_shared<FakeObserver>(journal, "A");
    boost::shared_ptr<FakeObserver> b = boost::make_shared<FakeObserver>(journal, "B");
    engine->AddObserver(a);
    engine->AddObserver(b);

    engine->Run(u"run");
    // ASSERT, because the comparisons below index the vectors and must not be reached when an
    // entry is missing.
    ASSERT_EQ(1u, a->errors.size());
    ASSERT_EQ(1u, b->errors.size());
    EXPECT_EQ(failure, a->errors[0]) << "the same record, not a copy of its code";
    EXPECT_EQ(failure, b->errors[0]);

    criterion->other = true;
    // Opened after the first run, so the single record expected in it can come only from the
    // second.
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    engine->Run(u"run");
    ASSERT_EQ(2u, a->errors.size());
    std::u16string what;
    ASSERT_TRUE(a->errors[1].GetStringParameter("what", what));
    EXPECT_EQ(u"entry 7 of 3", what);
    // The exception is converted once, and that one record is both logged and handed to each
    // observer. Converting it separately for each observer would break this comparison and the one
    // with the log.
    EXPECT_EQ(a->errors[1], b->errors[1]) << "one error for all observers";
    ASSERT_EQ(1u, sink->Errors().size());
    EXPECT_EQ(a->errors[1], sink->Errors()[0].error);
}

// Counts the control blocks it has allocated and not yet freed.
template <class T>
struct CountingAllocator {
    typedef T value_type;
    explicit CountingAllocator(int* live) : live(live) {}
    // allocate_shared rebinds the allocator to a block type of its own through this constructor.
    // The copy points to the same counter, so the count does not depend on which copy allocates or
    // frees.
    template <class U>
    CountingAllocator(const CountingAllocator<U>& other) : live(other.live)
    {
    }
    T* allocate(size_t n)
    {
        // allocate_shared places the object and its control block in one allocation. That memory
        // stays until the last weak reference is gone, even after the object is destroyed, so the
        // counter shows whether the engine still has an entry for a dead observer.
        ++*live;
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n)
    {
        --*live;
        std::allocator<T>().deallocate(p, n);
    }
    // Allocators are equal when they share a counter: a block taken through one may then be
    // returned through the other and the count stays right.
    template <class U>
    bool operator==(const CountingAllocator<U>& other) const
    {
        return live == other.live;
    }
    template <class U>
    bool operator!=(const CountingAllocator<U>& other) const
    {
        return live != other.live;
    }
    int* live;
};

// Adding and removing both go through Purge, so each step has to drop the dead entry, whichever
// observer it names.
TEST(RetentionEngine, ADestroyedObserverIsSkippedAndItsEntryGoesAtTheNextRegistrationChange)
{
    struct Step {
        const char* name;
        std::function<void(Retentions::Engine&, const boost::shared_ptr<FakeObserver>&)> change;
    };
    const Step steps[] = {
        {"AddObserver of another", [](Retentions::Engine& e, const boost::shared_ptr<FakeObserver>& other) { e.AddObserver(other); }},
        {"RemoveObserver of another", [](Retentions::Engine& e, const boost::shared_ptr<FakeObserver>& other) { e.RemoveObserver(other); }},
        {"RemoveObserver of one never added",
         [](Retentions::Engine& e, const boost::shared_ptr<FakeObserver>&) {
             // An empty reference locks to null, which equals no live observer. Purge therefore
             // removes only the entries that have expired.
             e.RemoveObserver(boost::weak_ptr<Retentions::EngineObserver>());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Journal journal;
        boost::shared_ptr<Retentions::Engine> engine = SimpleEngine(journal, 9);
        boost::shared_ptr<FakeObserver> other = boost::make_shared<FakeObserver>(journal, "other");
        engine->AddObserver(other);

        int blocks = 0;
        // Made with the counting allocator, so the memory the engine's weak reference holds can be
        // seen after the observer itself is gone.
        boost::shared_ptr<FakeObserver> gone =
            boost::allocate_shared<FakeObserver>(CountingAllocator<FakeObserver>(&blocks), journal, std::string("gone"));
        engine->AddObserver(gone);
        // The test's own reference is the only strong one, so the reset below really destroys the
        // observer.
        EXPECT_EQ(1, gone.use_count()) << "the engine owns no observer";
        gone.reset();
        EXPECT_EQ(1, blocks) << "the engine's entry still holds the control block";

        engine->Run(u"run");
        EXPECT_EQ("evaluate 0, clean 9, other cleaned run 9", journal.Text());
        // The run skipped the expired entry without erasing it, since a snapshot only copies the
        // live ones. The entry has to go in this step.
        step.change(*engine, other);
        EXPECT_EQ(0, blocks) << "the entry of the destroyed observer is purged";
    }
}

TEST(RetentionEngine, RegistrationsDecideWhoIsToldAndInWhichOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "+x" add, "-x" remove, "~x" destroy
        std::string told;
    };
    // For "+a", "+b", "+a" the second addition of a first drops its old entry, leaving b, and then
    // appends a, so the order is "b a" and a is told once.
    const Case cases[] = {
        {"in the order added", {"+a", "+b", "+c"}, "a b c"},
        {"added again: once, in the place of the last addition", {"+a", "+b", "+a"}, "b a"},
        {"removed", {"+a", "+b", "-a"}, "b"},
        {"removed twice", {"+a", "+b", "-a", "-a"}, "b"},
        {"removing one never added changes nothing", {"+a", "+b", "-c"}, "a b"},
        {"destroyed", {"+a", "+b", "~a"}, "b"},
        {"removed and added again", {"+a", "+b", "-a", "+a"}, "b a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        boost::shared_ptr<Retentions::Engine> engine = SimpleEngine(journal, 1);
        std::map<char, boost::shared_ptr<FakeObserver>> observers;
        // The three observers exist in each row, registered or not, so "-c" can name one that was
        // never added.
        for (char name : std::string("abc"))
            observers[name] = boost::make_shared<FakeObserver>(journal, std::string(1, name));
        for (const std::string& step : c.steps) {
            const char name = step[1];
            if (step[0] == '+')
                engine->AddObserver(observers[name]);
            else if (step[0] == '-')
                engine->RemoveObserver(observers[name]);
            else
                observers[name].reset();
        }
        engine->Run(u"run");
        std::string told;
        const std::string text = journal.Text();
        // Takes the letter in front of each " cleaned", which works because the names have one
        // letter: "a cleaned run 1, b cleaned run 1" gives "a b". The cleaner's own line, "clean
        // 1", does not match.
        for (size_t at = text.find(" cleaned"); at != std::string::npos; at = text.find(" cleaned", at + 1))
            told += (told.empty() ? "" : " ") + text.substr(at - 1, 1);
        EXPECT_EQ(c.told, told);
    }
}

TEST(RetentionEngine, ObserversChangingTheRegistrationsFromACallbackTakeEffectAtTheNextRun)
{
    Journal journal;
    boost::shared_ptr<Retentions::Engine> engine = SimpleEngine(journal, 1);
    boost::shared_ptr<FakeObserver> a = boost::make_shared<FakeObserver>(journal, "A");
    boost::shared_ptr<FakeObserver> b = boost::make_shared<FakeObserver>(journal, "B");
    boost::shared_ptr<FakeObserver> late = boost::make_shared<FakeObserver>(journal, "late");
    engine->AddObserver(a);
    engine->AddObserver(b);
    // Captured by reference, because a copy of the pointer stored in the observer's own callback
    // would make the observer keep itself alive.
    a->then = [&] {
        engine->RemoveObserver(a);
        engine->AddObserver(late);
    };

    engine->Run(u"first");
    // The snapshot was taken before A was called, so B is still told and the new observer is not
    // yet.
    EXPECT_EQ("evaluate 0, clean 1, A cleaned first 1, B cleaned first 1", journal.Text());
    journal.Clear();
    engine->Run(u"second");
    // A is no longer told, so its callback does not run a second time; the new observer stands
    // behind B because additions go to the end.
    EXPECT_EQ("evaluate 0, clean 1, B cleaned second 1, late cleaned second 1", journal.Text());
}

TEST(RetentionEngine, ACallbackRunningTheEngineAgainRunsANestedRun)
{
    Journal journal;
    boost::shared_ptr<Retentions::Engine> engine = SimpleEngine(journal, 2);
    boost::shared_ptr<FakeObserver> a = boost::make_shared<FakeObserver>(journal, "A");
    engine->AddObserver(a);
    // Without this flag the inner run would call the callback again, and the nesting would not
    // end.
    bool nested = false;
    a->then = [&] {
        if (nested)
            return;
        nested = true;
        engine->Run(u"inner");
    };
    engine->Run(u"outer");
    // The inner run is complete in itself: it asks the criterion and cleans again. Its lines
    // follow the outer run's line for A because it runs inside that call.
    EXPECT_EQ("evaluate 0, clean 2, A cleaned outer 2, evaluate 0, clean 2, A cleaned inner 2", journal.Text());
}

TEST(RetentionEngine, StopReachesTheCleanerAndChangesNothing)
{
    Journal journal;
    boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
    engine->Stop();
    EXPECT_EQ("", journal.Text()) << "no cleaner: nothing to stop";

    engine->AddCriterion(boost::make_shared<FakeCriterion>(journal, "0", Answer(4)));
    engine->SetCleaner(boost::make_shared<FakeCleaner>(journal, kGoOn));
    engine->Stop();
    engine->Run(u"after");
    // No observer is registered here, so the journal ends with the cleaning.
    EXPECT_EQ("stop, evaluate 0, clean 4", journal.Text()) << "runs go on after Stop";

    journal.Clear();
    // An empty reference takes the cleaner away. The Stop and the run that follow together leave
    // just "evaluate 0".
    engine->SetCleaner(boost::shared_ptr<Retentions::Cleaner>());
    engine->Stop();
    engine->Run(u"without");
    EXPECT_EQ("evaluate 0", journal.Text());
}

TEST(RetentionEngine, DestroyingTheEngineReleasesItsCriteriaAndCleaner)
{
    Journal journal;
    boost::shared_ptr<FakeCriterion> criterion = boost::make_shared<FakeCriterion>(journal, "0", Answer(1));
    boost::shared_ptr<FakeCleaner> first = boost::make_shared<FakeCleaner>(journal, kGoOn);
    boost::shared_ptr<FakeCleaner> second = boost::make_shared<FakeCleaner>(journal, kGoOn);
    {
        // The engine lives in an inner block, so its destructor has run before the last two checks
        // count the references.
        std::unique_ptr<Retentions::EngineImpl> engine = Retentions::CreateEngine();
        engine->AddCriterion(criterion);
        engine->AddCriterion(boost::shared_ptr<Retentions::ObsolescenceCriterion>());
        engine->SetCleaner(first);
        engine->SetCleaner(second);
        // A count of 1 is the test's own reference, and 2 means that the engine holds one as well.
        EXPECT_EQ(1, first.use_count()) << "a replaced cleaner is released";
        EXPECT_EQ(2, second.use_count());
        EXPECT_EQ(2, criterion.use_count());
        engine->Run(u"run");
        EXPECT_EQ("evaluate 0, clean 1", journal.Text()) << "an empty criterion is not kept";
    }
    EXPECT_EQ(1, second.use_count());
    EXPECT_EQ(1, criterion.use_count());
}

// The tests below run several threads; the tree built with the thread sanitizer runs them
// once more.

TEST(RetentionEngineThreads, RunsFromSeveralThreadsNeverOverlap)
{
    // Plain counters, touched only inside runs: overlapping runs would race on them.
    struct Guarded : Retentions::ObsolescenceCriterion, Retentions::Cleaner, Retentions::EngineObserver {
        // The number of callbacks running at this moment. It is atomic because the check itself
        // has to work correctly just when runs do overlap.
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        uint64_t evaluated = 0;
        uint64_t cleaned = 0;
        uint64_t told = 0;
        void Enter()
        {
            // fetch_add returns the value before the addition: 0 means nobody else was inside, 1
            // or more that another callback had not yet left.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            // Gives up the processor while inside, so that another thread gets a better chance to
            // enter and show an overlap.
            std::this_thread::yield();
        }
        void Leave() { inside.fetch_sub(1); }
        Boundary Evaluate() override
        {
            Enter();
            ++evaluated;
            Leave();
            // Read after Leave but still within the run, so the run lock protects it. The value is
            // never null, so each run goes on to clean and to tell.
            return Boundary(evaluated);
        }
        void Clean(uint64_t) override
        {
            Enter();
            ++cleaned;
            Leave();
        }
        void Stop() override {}
        void OnCleaned(const std::u16string&, uint64_t) override
        {
            Enter();
            ++told;
            Leave();
        }
        // No callback throws here, so an error reaching the observer is unexpected and fails the
        // test through the same flag.
        void OnError(const Common::Error&) override { overlapped = true; }
    };
    // One object is criterion, cleaner and observer at once, so an overlap between different steps
    // of two runs shows as well as one between equal steps.
    boost::shared_ptr<Guarded> guarded = boost::make_shared<Guarded>();
    boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
    engine->AddCriterion(guarded);
    engine->SetCleaner(guarded);
    engine->AddObserver(guarded);

    const int kThreads = 4;
    const int kRuns = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            // Each thread waits until the four have started, so the runs begin together and
            // compete for the run lock.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kRuns; ++i)
                engine->Run(u"thread");
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(guarded->overlapped.load());
    // 4 threads with 200 runs each give 800 for each counter; an increment lost to a race would
    // leave less.
    EXPECT_EQ(uint64_t(kThreads * kRuns), guarded->evaluated);
    EXPECT_EQ(uint64_t(kThreads * kRuns), guarded->cleaned);
    EXPECT_EQ(uint64_t(kThreads * kRuns), guarded->told);
}

TEST(RetentionEngineThreads, ObserversComeAndGoWhileRunsTellThem)
{
    Journal journal;
    boost::shared_ptr<Retentions::Engine> engine = SimpleEngine(journal, 1);
    boost::shared_ptr<FakeObserver> kept = boost::make_shared<FakeObserver>(journal, "kept");
    engine->AddObserver(kept);

    // Set after the runner's last run. The loop below changes registrations until then, so the
    // changes go on for as long as there are runs to meet them.
    std::atomic<bool> done{false};
    std::thread runner([&] {
        for (int i = 0; i < 200; ++i)
            engine->Run(u"run");
        done = true;
    });
    for (int i = 0; !done.load(); ++i) {
        // A snapshot may hold the last reference to this observer, in which case it is destroyed
        // on the runner's thread and not here.
        boost::shared_ptr<FakeObserver> passing = boost::make_shared<FakeObserver>(journal, "passing");
        engine->AddObserver(passing);
        // Adding it again moves it to the end. The old entry is removed and the new one appended
        // under one hold of the observer lock, so no snapshot falls between the two and misses it.
        // The exact count below depends on that.
        engine->AddObserver(kept);
        // Every other one is left to be destroyed while registered.
        if (i % 2 == 0)
            engine->RemoveObserver(passing);
    }
    runner.join();
    const std::string text = journal.Text();
    size_t told = 0;
    // Counts the lines of the lasting observer alone: how often a passing one is told depends on
    // timing.
    for (size_t at = text.find("kept cleaned"); at != std::string::npos; at = text.find("kept cleaned", at + 1))
        ++told;
    EXPECT_EQ(200u, told) << "the observer that stays registered hears of every run";
}

TEST(RetentionEngineThreads, StopReachesTheCleanerWhileARunIsInsideClean)
{
    struct Blocking : Retentions::Cleaner {
        // The two latches make a handshake: entered tells the test that the run is inside Clean,
        // and stopped lets Clean return.
        CommonTesting::Latch entered;
        CommonTesting::Latch stopped;
        std::atomic<bool> sawStop{false};
        void Clean(uint64_t) override
        {
            entered.Set();
            // Returns once Stop has come; bounded, so a Stop that never comes fails the test.
            sawStop = stopped.Wait();
        }
        void Stop() override { stopped.Set(); }
    };
    Journal journal;
    boost::shared_ptr<Blocking> cleaner = boost::make_shared<Blocking>();
    boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
    engine->AddCriterion(boost::make_shared<FakeCriterion>(journal, "0", Answer(6)));
    engine->SetCleaner(cleaner);
    boost::shared_ptr<FakeObserver> observer = boost::make_shared<FakeObserver>(journal, "A");
    engine->AddObserver(observer);

    std::thread runner([&] { engine->Run(u"run"); });
    // Waiting here makes sure that Stop comes in the middle of Clean and not before it.
    ASSERT_TRUE(cleaner->entered.Wait());
    engine->Stop();  // must not wait for the run, which waits for this
    runner.join();
    EXPECT_TRUE(cleaner->sawStop.load());
    // This cleaner writes no journal line, so there is no "clean 6". The observer's line shows
    // that the run went on normally after Stop.
    EXPECT_EQ("evaluate 0, A cleaned run 6", journal.Text());
}

TEST(RetentionEngineThreads, StopNeverMeetsACleanerBeingReleased)
{
    // Each cleaner's Stop checks that it is still alive; SetCleaner replaces the cleaner on
    // another thread meanwhile, releasing the previous one.
    struct Checked : Retentions::Cleaner {
        explicit Checked(std::atomic<int>& bad) : bad(bad) {}
        ~Checked() override { alive = false; }
        void Clean(uint64_t) override {}
        void Stop() override
        {
            if (!alive.load())
                bad.fetch_add(1);
        }
        std::atomic<bool> alive{true};
        std::atomic<int>& bad;
    };
    std::atomic<int> bad{0};
    boost::shared_ptr<Retentions::Engine> engine(Retentions::CreateEngine());
    // Set before the other thread starts, so that already the first Stop has a cleaner to reach.
    engine->SetCleaner(boost::make_shared<Checked>(bad));
    // Holds the replacing thread back until this one is about to call Stop, so that the two loops
    // run at the same time.
    std::atomic<bool> go{false};
    std::thread replacer([&] {
        while (!go.load())
            std::this_thread::yield();
        // Each replacement drops the engine's reference to the previous cleaner, which then lives
        // on only if a Stop in progress still holds a copy.
        for (int i = 0; i < 500; ++i)
            engine->SetCleaner(boost::make_shared<Checked>(bad));
    });
    go = true;
    for (int i = 0; i < 500; ++i)
        engine->Stop();
    replacer.join();
    EXPECT_EQ(0, bad.load());
}

}  // namespace
