// The batch task deployer over the real task manager in a fresh state directory, watched by
// a forwarding task manager that records what reaches it: the stop at a refused task, the
// order, flags and identity of the runs, the runs that cannot start, and the failures that a
// run's thread only logs.
#include "policy/deployer/batch_task_deployer.h"

#include "binding/component_registration.h"
#include "common/impersonation.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/temp_dir.h"
#include "events/testing/forwarding_event_sender.h"
#include "events/testing/list_components.h"
#include "events/testing/recording_event_sender.h"
#include "platform/token.h"
#include "policy/records/policy_error.h"
#include "serialization/credential_pair.h"
#include "tasks/store/task_sync_services.h"
#include "tasks/task_error.h"
#include "tasks/task_manager_impl.h"
#include "tasks/testing/fakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace TaskManagement;
using PolicyManagement::BatchTaskDeployer;

Common::GUID Id(const char* text) { return Common::Guid::ParseOrThrow(text); }

// In ascending GUID order: A, B, C; X is never deployed.
const Common::GUID kTaskA = Id("10000000-0000-0000-0000-000000000001");
const Common::GUID kTaskB = Id("10000000-0000-0000-0000-000000000002");
const Common::GUID kTaskC = Id("20000000-0000-0000-0000-000000000000");
const Common::GUID kTaskX = Id("30000000-0000-0000-0000-000000000000");

// The group that marks the caller's identity in the runs' tokens.
const uint32_t kCallerMark = 4000000007u;

Task PlainTask(const Common::GUID& id)
{
    Task t;
    t.ID = id;
    t.Name = u"Копия";
    t.Category = "File backup";
    return t;
}

// The process's own identity with one more group: the test's files stay the service's,
// and a run can tell whose identity it has.
Windows::TokenHandle MarkedToken()
{
    auto token = std::make_shared<Platform::Token>(*Platform::ProcessToken());
    token->groups = Platform::SortedGroups({token->gid, kCallerMark});
    return token;
}

// Forwards to the real task manager and records the Deploy and RunNow calls, with the
// identity each RunNow came with.
class WatchedTaskManager : public TaskManager {
public:
    struct Run {
        Common::GUID id;
        bool allowDeferredRun;
        bool marked;  // the thread acted for the caller's marked identity
    };
    explicit WatchedTaskManager(TaskManager* real) : m_real(real) {}

    Common::Error GetIDs(uint32_t stamp, bool active, TaskIdList& result) const override
    {
        return m_real->GetIDs(stamp, active, result);
    }
    Common::Error GetList(const TaskIdList& ids, bool scripts, DeployedTaskList& result) const override
    {
        return m_real->GetList(ids, scripts, result);
    }
    Common::Error Deploy(const Task& task) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_deploys.push_back(task.ID);
        }
        return m_real->Deploy(task);
    }
    Common::Error Remove(const Common::GUID& id) override { return m_real->Remove(id); }
    Common::Error Modify(const Task& task) override { return m_real->Modify(task); }
    Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) override
    {
        const Windows::TokenHandle token = Windows::OpenThreadToken();
        const bool marked = token && token->HasGroup(kCallerMark);
        Common::Error result = m_real->RunNow(id, allowDeferredRun);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_runs.push_back(Run{id, allowDeferredRun, marked});
        }
        m_changed.notify_all();
        return result;
    }
    Common::Error RunNowInternal(const Common::GUID& id) override { return m_real->RunNowInternal(id); }
    Common::Error GetCapabilities(Capabilities& caps) const override { return m_real->GetCapabilities(caps); }
    Common::Error Stop(const Common::GUID& id, bool waitingOnly) override { return m_real->Stop(id, waitingOnly); }
    Common::Error GetIDsByFilter(const TaskFilter& filter, TaskIdList& result) const override
    {
        return m_real->GetIDsByFilter(filter, result);
    }

    // The runs, once `count` arrived (at most 20 s).
    std::vector<Run> WaitForRuns(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_runs.size() >= count; });
        return m_runs;
    }
    std::vector<Common::GUID> Deploys()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_deploys;
    }

private:
    TaskManager* m_real;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Common::GUID> m_deploys;
    std::vector<Run> m_runs;
};

// The thread-start routine of the test: a thread that the test's own thread starts runs to
// its end before the start returns (waited for at most 20 s), so the runs reach the task
// manager in the order the deployer starts them; in refusing mode no such thread starts.
// Other threads start as usual.
std::atomic<std::thread::id> g_testThread;
std::atomic<bool> g_refuse{false};

struct SerialStart {
    Common::ThreadRoutine routine;
    void* argument;
    CommonTesting::Latch ended;
};

uint32_t SerialBody(void* argument)
{
    std::unique_ptr<std::shared_ptr<SerialStart>> held(static_cast<std::shared_ptr<SerialStart>*>(argument));
    std::shared_ptr<SerialStart> start = *held;
    const uint32_t result = start->routine(start->argument);
    start->ended.Set();
    return result;
}

int SerialBegin(Common::ThreadRoutine routine, void* argument)
{
    if (std::this_thread::get_id() != g_testThread.load())
        return Common::DefaultBeginThread(routine, argument);
    if (g_refuse)
        return EAGAIN;
    auto start = std::make_shared<SerialStart>();
    start->routine = routine;
    start->argument = argument;
    std::unique_ptr<std::shared_ptr<SerialStart>> held(new std::shared_ptr<SerialStart>(start));
    const int started = Common::DefaultBeginThread(SerialBody, held.get());
    if (started != 0)
        return started;
    held.release();
    start->ended.Wait(std::chrono::seconds(20));
    return 0;
}

class BatchTaskDeployerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("batch-deployer-"));
        Serialization::ReloadPasswordFieldKey();
        ASSERT_TRUE(TasksTesting::LoadBehaviorResource());
        // The kinds of the components behaviour are catalogue texts.
        ASSERT_TRUE(CommonTesting::LoadCatalogue({{2208, u"ZDM"}, {2210, u"KTP"}, {2212, u"QRV"}}).IsSuccess());
        MDB::SetTaskSyncServices(MDB::TaskSyncServices());
        std::unique_ptr<TaskManagerImpl> made(new TaskManagerImpl([this](ComponentManagement::ComponentManager&) {
            return std::unique_ptr<EventManagement::EventSender>(new EventsTesting::ForwardingEventSender(m_events));
        }));
        m_real = made.get();
        ComponentManagement::RegisterComponentInterfaces<TaskManager, TaskManagerImpl>(
            m_list, std::move(made), std::unique_ptr<Core::ComponentStub>());
        m_components.reset(new EventsTesting::ListComponents(m_list));
        m_real->Initialize(m_components.get());
        m_watched.reset(new WatchedTaskManager(m_real));
        g_testThread = std::this_thread::get_id();
        g_refuse = false;
        m_previousBegin = Common::SetBeginThread(SerialBegin);
    }
    void TearDown() override
    {
        Common::SetBeginThread(m_previousBegin);
        g_testThread = std::thread::id();
        m_real->Deinitialize();
        m_list.clear();
        m_components.reset();
        Common::Resource::Reset();
        Serialization::ReloadPasswordFieldKey();
    }

    std::vector<Common::GUID> Deployed()
    {
        TaskIdList ids;
        EXPECT_TRUE(m_real->GetIDs(0, true, ids).IsSuccess());
        std::vector<Common::GUID> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end(), Common::GuidLessOrder());
        return sorted;
    }

    CommonTesting::StateDir m_state;
    EventsTesting::RecordingEventSender m_events;
    Core::ComponentList m_list;
    std::unique_ptr<EventsTesting::ListComponents> m_components;
    TaskManagerImpl* m_real = nullptr;
    std::unique_ptr<WatchedTaskManager> m_watched;
    Common::BeginThreadRoutine m_previousBegin = nullptr;
};

// The second of three tasks is refused (its ID is deployed already): the first stays
// deployed, the third is not tried, and no marked task starts.
TEST_F(BatchTaskDeployerTest, ARefusedTaskEndsTheBatchAndStartsNothing)
{
    ASSERT_TRUE(m_real->Deploy(PlainTask(kTaskB)).IsSuccess());
    std::unique_ptr<BatchTaskDeployer> deployer = PolicyManagement::CreateBatchTaskDeployer(m_watched.get());
    deployer->AddTask(PlainTask(kTaskA));
    deployer->AddTask(PlainTask(kTaskB));
    deployer->AddTask(PlainTask(kTaskC));
    deployer->RunAfterDeploy(kTaskA, false);
    const Common::Error e = deployer->Deploy();
    EXPECT_EQ(e.Code(), ErrorCode::kTaskExists);
    EXPECT_EQ(m_watched->Deploys(), (std::vector<Common::GUID>{kTaskA, kTaskB}));
    EXPECT_EQ(Deployed(), (std::vector<Common::GUID>{kTaskA, kTaskB}));
    EXPECT_TRUE(m_watched->WaitForRuns(0).empty());
}

// Marks start in GUID order whatever order they were made in, once per task with the flag
// of the last mark, each under the identity of the thread that called Deploy; a mark of a
// task that is not there still reaches RunNow, whose failure is only logged.
TEST_F(BatchTaskDeployerTest, RunsStartInGuidOrderUnderTheCallersIdentity)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "taking on another group list needs root";
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    std::unique_ptr<BatchTaskDeployer> deployer = PolicyManagement::CreateBatchTaskDeployer(m_watched.get());
    for (const Common::GUID& id : {kTaskC, kTaskA, kTaskB})
        deployer->AddTask(PlainTask(id));
    deployer->RunAfterDeploy(kTaskX, false);
    deployer->RunAfterDeploy(kTaskC, true);
    deployer->RunAfterDeploy(kTaskB, true);
    deployer->RunAfterDeploy(kTaskA, false);
    deployer->RunAfterDeploy(kTaskB, false);
    Common::Error e;
    {
        Common::TokenImpersonationScope caller(MarkedToken());
        e = deployer->Deploy();
    }
    EXPECT_TRUE(e.IsSuccess()) << e.Code();
    EXPECT_EQ(m_watched->Deploys(), (std::vector<Common::GUID>{kTaskC, kTaskA, kTaskB}));
    const std::vector<WatchedTaskManager::Run> runs = m_watched->WaitForRuns(4);
    ASSERT_EQ(runs.size(), 4u);
    const WatchedTaskManager::Run expected[] = {
        {kTaskA, false, true}, {kTaskB, false, true}, {kTaskC, true, true}, {kTaskX, false, true}};
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].id, expected[i].id);
        EXPECT_EQ(runs[i].allowDeferredRun, expected[i].allowDeferredRun);
        EXPECT_TRUE(runs[i].marked);
    }
    EXPECT_EQ(sink->Count(Common::Trace::kWarning, ErrorCode::kTaskNotFound), 1u);
}

TEST_F(BatchTaskDeployerTest, AnEmptyBatchAsksTheTaskManagerNothing)
{
    std::unique_ptr<BatchTaskDeployer> deployer = PolicyManagement::CreateBatchTaskDeployer(m_watched.get());
    EXPECT_TRUE(deployer->Deploy().IsSuccess());
    EXPECT_TRUE(m_watched->Deploys().empty());
    EXPECT_TRUE(m_watched->WaitForRuns(0).empty());
}

// A run that cannot start is never skipped in silence: without the caller's identity the
// deployer logs it at level 4 and Deploy reports it; when the pool refuses the thread
// Deploy reports that. The tasks stay deployed and no later run starts.
TEST_F(BatchTaskDeployerTest, ARunThatCannotStartIsReported)
{
    struct Case {
        const char* name;
        PolicyManagement::CallerTokenSource token;
        bool refuseThreads;
        uint32_t code;
        int logged;  // level-4 entries of the code; -1: not asked
    };
    const Case cases[] = {
        {"no identity of the caller", [] { return Windows::TokenHandle(); }, false,
         PolicyManagement::ErrorCode::kNoCallerToken, 1},
        {"the pool refuses the thread", PolicyManagement::CallerTokenSource(), true, Common::ErrorCode::kThreadCreate,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        g_refuse = c.refuseThreads;
        const Common::GUID task = &c == cases ? kTaskA : kTaskB;
        std::unique_ptr<BatchTaskDeployer> deployer =
            PolicyManagement::CreateBatchTaskDeployer(m_watched.get(), c.token);
        deployer->AddTask(PlainTask(task));
        deployer->RunAfterDeploy(task, false);
        deployer->RunAfterDeploy(kTaskX, false);
        const Common::Error e = deployer->Deploy();
        g_refuse = false;
        EXPECT_EQ(e.Code(), c.code);
        if (c.logged >= 0) {
            EXPECT_EQ(sink->Count(Common::Trace::kError, c.code), static_cast<size_t>(c.logged));
        }
        TaskIdList ids;
        ASSERT_TRUE(m_real->GetIDs(0, true, ids).IsSuccess());
        EXPECT_NE(std::find(ids.begin(), ids.end(), task), ids.end());
    }
    EXPECT_TRUE(m_watched->WaitForRuns(0).empty());
}

}  // namespace
