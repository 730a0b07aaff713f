// The job manager (component 143) through the real host, on a fresh state directory, with the
// jobs test module: a client starts the test component's Work as a call job whose request
// names a business job, and follows, pauses, resumes and cancels it through the job manager's
// proxy over the local pipe, while a subscriber of the event manager takes the job events.
// Every wait is bounded.
#include "common/guid.h"
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/security_token.h"
#include "core/progress/startup_info.h"
#include "events/event_manager.h"
#include "jobs/job_events.h"
#include "jobs/job_manager.h"
#include "jobs/job_manager_impl.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/client_sender.h"
#include "tests/harness/served_host_test.h"
#include "tests/harness/wait_for.h"
#include "tests/jobs/job_worker_component.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace JobManagement;
using EndToEnd::CallClient;
using EndToEnd::ClientSender;
using EndToEnd::WaitFor;

// Starts calls of a test worker on threads of their own and, while they are under way, watches and
// steers them from the test's thread through a job manager proxy. Work ties each call to a random
// job ID, and the fixture's helpers look the job up by that ID. The same job is seen from three
// sides: its record, the events in a subscriber's queue and the file of cancelled work in the
// state directory. The worker pauses by itself after its steps, so tests wait for that state
// before they act. The client must outlive the calls and the proxy that use it.
std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// One call of Work (or Quick) on a thread of its own, under a job ID and a task ID of its own.
// The service marks it a business call, as calls of the test component are.
struct Work {
    Work(CallClient& client, const std::u16string& name, uint32_t method = JobsEndToEnd::kWorkMethod,
         std::chrono::seconds limit = std::chrono::seconds(120))
        : name(name)
    {
        // Both IDs are made before the thread starts, so the test may read them as soon as the
        // constructor returns.
        Common::Guid::CreateRandom(job);
        Common::Guid::CreateRandom(task);
        // The thread uses this object and the client by reference: a Work must stay where it is,
        // and the client must live until the join.
        thread = std::thread([this, &client, method, limit] {
            std::unique_ptr<Binding::Request> request;
            // The request is bound to the members name and seen, which last until the join; the
            // constructor's own parameter is gone by the time the call runs.
            if (method == JobsEndToEnd::kWorkMethod)
                request = Binding::Detail::MakeRequest<const std::u16string&, std::u16string&>(
                    JobsEndToEnd::WorkMethod(method), {this->name, "name", 0}, {seen, "seen", 2});
            else
                request = Binding::Detail::MakeRequest<>(JobsEndToEnd::WorkMethod(method));
            // The IDs travel as properties of the request, in text form, beside the arguments of
            // the method.
            request->SetProperty(Core::kJobIdParameter, Common::GuidToWString(job));
            request->SetProperty(kTaskIdParameter, Common::GuidToWString(task));
            // The result is stored before the flag is set, so whoever sees finished as true finds
            // the result in place.
            result = client.Call(*request, limit);
            finished = true;
        });
    }
    ~Work()
    {
        // A failed ASSERT leaves the test early, and destroying a thread that is still joinable
        // would end the whole program. After Join() there is nothing left to wait for.
        if (thread.joinable())
            thread.join();
    }
    void Join() { thread.join(); }

    std::u16string name, seen;
    Common::GUID job, task;
    // Written by the call's thread without a lock: read it only after Join().
    Common::Error result;
    // Atomic because the test looks at it while the call is still running.
    std::atomic<bool> finished{false};
    std::thread thread;
};

class JobsThroughTheHost : public EndToEnd::ServedHostTest {
protected:
    std::string Module() const override { return AGENT_JOBS_MODULE_PATH; }
    void SetUp() override
    {
        ServedHostTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it is checked here
        // before a client is asked for.
        if (HasFatalFailure())
            return;
        m_client = Client();
        ASSERT_TRUE(m_client);
        m_client->HoldCallbacks();
        m_jobs = Proxy(*m_client);
    }
    void TearDown() override
    {
        // The proxy sends through the client, so it goes first; the client goes last, after the
        // base class has finished its own part.
        m_jobs.reset();
        ServedHostTest::TearDown();
        m_client.reset();
    }

    static std::unique_ptr<JobManager_Proxy> Proxy(CallClient& client)
    {
        // The client is borrowed, not owned: it must outlive the proxy.
        return std::unique_ptr<JobManager_Proxy>(new JobManager_Proxy(boost::make_shared<ClientSender>(client)));
    }

    JobIdList Ids()
    {
        JobIdList ids;
        // A default filter, with which the tests expect to find their jobs whatever state those
        // are in.
        Common::Error e = m_jobs->GetIDs(JobFilter(), ids);
        EXPECT_TRUE(e.IsSuccess()) << Text(e);
        return ids;
    }
    // Asks the host again at each call, so it can serve as the condition of WaitFor.
    bool Listed(const Common::GUID& id)
    {
        for (const Common::GUID& listed : Ids())
            if (listed == id)
                return true;
        return false;
    }
    CentralizedJobInfo Record(const Common::GUID& id)
    {
        JobInfoList list;
        Common::Error e = m_jobs->GetList({id}, list);
        EXPECT_TRUE(e.IsSuccess()) << Text(e);
        // A job that is not known gives a default record rather than a failure, so polling may
        // begin before the job exists.
        return list.empty() ? CentralizedJobInfo() : list.front();
    }
    // Polling can miss a short state. The tests therefore wait for states that last until they act
    // themselves, such as paused.
    bool StatusIs(const Common::GUID& id, uint32_t status) { return Record(id).Status == status; }
    // A queue of the job events (Type 4) at the event manager, as a remote subscriber holds it.
    uint32_t Subscribe()
    {
        uint32_t id = 0;
        std::unique_ptr<Binding::Request> request = EventManagement::MakeCreateQueueRequest(kJobEventType, id);
        // EXPECT and a return instead of ASSERT, which can be used only in functions returning
        // void. The 0 stands for failure, and the test checks for it.
        EXPECT_TRUE(request);
        if (!request)
            return 0;
        request->SetSelectedVersion(1);
        const Common::Error e = m_client->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Text(e);
        return id;
    }
    // The events of the queue that concern `job`, taken until `last` holds for one of them.
    std::vector<EventManagement::Event> EventsOf(uint32_t queue, const Common::GUID& job,
                                                 const std::function<bool(const EventManagement::Event&)>& last)
    {
        // Kept across rounds, since the events of one job may arrive in several batches.
        std::vector<EventManagement::Event> mine;
        // The bound is tested between calls, so a call already under way is not cut short by it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            EventManagement::EventList events;
            std::unique_ptr<Binding::Request> request = EventManagement::MakeAbsorbQueueRequest(queue, events);
            if (!request)
                break;
            request->SetSelectedVersion(1);
            const Common::Error e = m_client->Call(*request);
            EXPECT_TRUE(e.IsSuccess()) << Text(e);
            if (e.IsFailure())
                break;
            for (const EventManagement::Event& event : events) {
                if (!Concerns(event, job))
                    continue;
                mine.push_back(event);
                // Whatever follows in the same batch is not looked at.
                if (last(event))
                    return mine;
            }
        }
        // Reached when the time is up or a request fails. The events gathered so far are still
        // returned, so the caller's checks show how far the job came.
        ADD_FAILURE() << "the last event did not come";
        return mine;
    }
    // The subtype decides which event class reads the data, and the job's ID lies elsewhere in an
    // added event (3) than in a status (4) or progress event (6). Other subtypes count as not
    // concerning the job.
    static bool Concerns(const EventManagement::Event& event, const Common::GUID& job)
    {
        try {
            switch (event.SubType) {
            case 3:
                return JobAddedEvent(event).Data.Info.ID == job;
            case 4:
                return JobStatusEvent(event).Data.ID == job;
            case 6:
                return JobProgressEvent(event).Data.ID == job;
            default:
                return false;
            }
        } catch (const Common::Error& e) {
            // Caught here so that an unreadable event is reported and skipped instead of ending
            // the test with an exception.
            ADD_FAILURE() << "an event that does not read: " << Text(e);
            return false;
        }
    }

    std::string Cancelled()
    {
        // If the file does not exist, nothing is copied and the result is an empty string.
        std::ifstream in(m_host.State() + "/" + JobsEndToEnd::kCancelledFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<CallClient> m_client;
    std::unique_ptr<JobManager_Proxy> m_jobs;
};

TEST_F(JobsThroughTheHost, ABusinessCallIsFollowedPausedResumedAndCancelled)
{
    // Subscribed before the work starts, or the event of the job's creation could be missed.
    const uint32_t queue = Subscribe();
    ASSERT_NE(queue, 0u);
    Work work(*m_client, u"one");
    // The call is sent from another thread, so the job may not be known to the host yet.
    ASSERT_TRUE(WaitFor([&] { return Listed(work.job); }));
    // The worker reports its steps and pauses.
    ASSERT_TRUE(WaitFor([&] { return StatusIs(work.job, kJobPaused); })) << Record(work.job).Status;
    // The job is paused and waits for an answer, so this one copy can be checked field by field.
    CentralizedJobInfo job = Record(work.job);
    EXPECT_EQ(job.ID, work.job);
    EXPECT_EQ(job.TaskID, work.task);
    const JobsEndToEnd::WorkStep last = JobsEndToEnd::WorkStepOf(JobsEndToEnd::kWorkSteps);
    EXPECT_EQ(job.ProgressEx.GetTotal(), last.total);
    EXPECT_EQ(job.ProgressEx.GetCurrent(), last.current);
    EXPECT_EQ(job.ProgressEx.GetMessage(), last.message);
    // The data comes as a pointer and a size, and is copied into a vector to be compared by
    // content.
    EXPECT_EQ(std::vector<uint8_t>(job.ProgressEx.GetApplicationData(),
                                   job.ProgressEx.GetApplicationData() + job.ProgressEx.GetApplicationDataSize()),
              last.data);
    EXPECT_EQ(job.Progress, 30.0);
    // The name is the argument the call was started with, so the question can be traced to its
    // job.
    EXPECT_EQ(job.PausingReason, (ParametersMap{{"question", u"insert disk"}, {"name", u"one"}}));
    EXPECT_EQ(job.Cookies[Core::kJobIdParameter], Common::GuidToWString(work.job));
    EXPECT_EQ(job.Cookies[kTaskIdParameter], Common::GuidToWString(work.task));
    // The test did not set this property; the two before it are those sent with the request.
    EXPECT_EQ(job.Cookies[Core::kCallKindParameter], u"Business");
    // The owner is the user running the test, written as a Unix user's SID: user ID 1000 gives
    // S-1-22-1-1000.
    EXPECT_EQ(job.Owner.UID, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(::geteuid())));
    EXPECT_FALSE(job.Owner.Name.empty());
    EXPECT_FALSE(job.MachineID.IsNull());
    EXPECT_GT(job.WhenStarted, 0);
    EXPECT_GE(job.WhenPaused, job.WhenStarted);
    // Zero means not finished; after the cancel below the time is set.
    EXPECT_EQ(job.WhenFinished, 0);

    ResumeParameters resume;
    resume.Option = RESUME_OK;
    resume.NamedParameters["Response"] = u"yes";
    Common::Error resumed = m_jobs->Resume(work.job, resume);
    ASSERT_TRUE(resumed.IsSuccess()) << Text(resumed);
    // Waits for the message, not the status: the worker repeats the answer there, which proves
    // that the answer reached it. RESUME_OK shows as option 0.
    ASSERT_TRUE(WaitFor([&] { return Record(work.job).ProgressEx.GetMessage() == u"option 0 Response=yes"; }));
    EXPECT_EQ(Record(work.job).Status, kJobRunning);
    EXPECT_FALSE(work.finished);

    // The worker reports progress while the canceller waits for its end.
    const Common::Error cancelled = m_jobs->Cancel(work.job, true);
    // With true, Cancel returns after the job has ended and reports that end as its code, so
    // kJobCancelled is the good outcome here. The record can be read at once, without polling.
    EXPECT_EQ(cancelled.Code(), ErrorCode::kJobCancelled) << Text(cancelled);
    job = Record(work.job);
    EXPECT_EQ(job.Status, kJobCancelled);
    EXPECT_EQ(job.ProgressEx.GetMessage(), u"cancelling");
    EXPECT_GE(job.WhenFinished, job.WhenStarted);
    work.Join();
    // The caller of the work gets the same code as the canceller.
    EXPECT_EQ(work.result.Code(), ErrorCode::kJobCancelled) << Text(work.result);
    // One line per cancelled work: its name, then the answer it was last resumed with.
    EXPECT_EQ(Cancelled(), "cancelled one option 0 Response=yes\n");

    // A subscriber of the event manager got the job's events in order, each readable.
    const std::vector<EventManagement::Event> events = EventsOf(queue, work.job, [](const EventManagement::Event& e) {
        // Cancelled is a final status, so the list ends there.
        return e.SubType == 4 && JobStatusEvent(e).Data.Status == kJobCancelled;
    });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().SubType, 3u);
    // The job is added as running already, which is why the statuses below begin with paused.
    EXPECT_EQ(JobAddedEvent(events.front()).Data.Info.Status, kJobRunning);
    std::vector<uint32_t> statuses, steps;
    for (const EventManagement::Event& e : events) {
        EXPECT_EQ(e.Category, 1u);
        EXPECT_EQ(e.Type, 4u);
        EXPECT_EQ(e.Severity, 2u);
        EXPECT_FALSE(e.MachineID.IsNull()) << "not stamped by the event manager";
        EXPECT_NE(e.Time, 0) << "not stamped by the event manager";
        if (e.SubType == 4)
            statuses.push_back(JobStatusEvent(e).Data.Status);
        if (e.SubType == 6)
            steps.push_back(JobProgressEvent(e).Data.Progress.GetCurrent());
    }
    // Exact lists: a repeated, missing or swapped event fails. Cancelling comes as a status of its
    // own before cancelled.
    EXPECT_EQ(statuses, (std::vector<uint32_t>{kJobPaused, kJobRunning, kJobCancelling, kJobCancelled}));
    EXPECT_EQ(steps, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

// The kind of a call is its component's: a call of the test component is a business call, a
// call of the job manager itself (an infrastructural component) under a job ID makes no job.
TEST_F(JobsThroughTheHost, OnlyBusinessCallsBecomeJobs)
{
    Work quick(*m_client, u"quick", JobsEndToEnd::kQuickMethod);
    // Joined first, so the job has ended when its record is read; a completed job stays listed.
    quick.Join();
    ASSERT_TRUE(quick.result.IsSuccess()) << Text(quick.result);
    EXPECT_TRUE(Listed(quick.job));
    EXPECT_EQ(Record(quick.job).Status, kJobCompleted);

    Common::GUID job;
    ASSERT_TRUE(Common::Guid::CreateRandom(job));
    JobFilter filter;
    JobIdList ids;
    // Built by hand rather than sent through the proxy, because the job ID has to be put on the
    // request itself.
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<JobFilter, JobIdList&>(
        JobManagerMethod(kGetIDs), {filter, "filter", 0}, {ids, "result", 0});
    request->SetSelectedVersion(2);
    request->SetProperty(Core::kJobIdParameter, Common::GuidToWString(job));
    const Common::Error listed = m_client->Call(*request);
    ASSERT_TRUE(listed.IsSuccess()) << Text(listed);
    EXPECT_FALSE(Listed(job));
    // Exactly one ID: had the request above become a job, there would be two.
    EXPECT_EQ(Ids(), (JobIdList{quick.job}));
}

TEST_F(JobsThroughTheHost, AnotherUserMayNotCancelOrResume)
{
    TestSupport::TestAccount account("jobs");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    // A second connection under the other account's token. It is declared before the Work that
    // uses it, and so destroyed after it.
    std::unique_ptr<CallClient> other =
        Client(Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid))));
    ASSERT_TRUE(other);
    other->HoldCallbacks();
    std::unique_ptr<JobManager_Proxy> otherJobs = Proxy(*other);

    Work mine(*m_client, u"mine");
    ASSERT_TRUE(WaitFor([&] { return StatusIs(mine.job, kJobPaused); }));
    // A refused cancel returns the denial directly, while a refused resume wraps it: kResumeFailed
    // outside, kAccessDenied as its reason.
    EXPECT_EQ(otherJobs->Cancel(mine.job, false).Code(), ErrorCode::kAccessDenied);
    const Common::Error resumed = otherJobs->Resume(mine.job, ResumeParameters());
    EXPECT_EQ(resumed.Code(), ErrorCode::kResumeFailed) << Text(resumed);
    EXPECT_EQ(resumed.Reason().Code(), ErrorCode::kAccessDenied) << Text(resumed);
    // Neither refusal changed the job; it still waits for its owner.
    EXPECT_EQ(Record(mine.job).Status, kJobPaused);

    // The owner's cancel of the paused job resumes it first, with the answer 0x20000.
    const Common::Error cancelled = m_jobs->Cancel(mine.job, true);
    EXPECT_EQ(cancelled.Code(), ErrorCode::kJobCancelled) << Text(cancelled);
    EXPECT_EQ(Record(mine.job).Status, kJobCancelled);
    mine.Join();
    // 131072 is 0x20000 in decimal: the worker was woken with that answer and then saw the cancel.
    EXPECT_EQ(Cancelled(), "cancelled mine option 0 Response=131072\n");

    // A privileged caller may cancel another user's job.
    Work theirs(*other, u"theirs");
    ASSERT_TRUE(WaitFor([&] { return StatusIs(theirs.job, kJobPaused); }));
    // Makes sure the two jobs have different owners; otherwise the next cancel would be an owner's
    // own.
    EXPECT_NE(Record(theirs.job).Owner.UID, Record(mine.job).Owner.UID);
    const Common::Error privileged = m_jobs->Cancel(theirs.job, true);
    EXPECT_EQ(privileged.Code(), ErrorCode::kJobCancelled) << Text(privileged);
    theirs.Join();
}

TEST_F(JobsThroughTheHost, StoppingTheHostCancelsRunningAndPausedJobs)
{
    // The client hears nothing of the host's end: its calls give up after a few seconds.
    const std::chrono::seconds limit(5);
    Work paused(*m_client, u"paused", JobsEndToEnd::kWorkMethod, limit);
    Work running(*m_client, u"running", JobsEndToEnd::kWorkMethod, limit);
    // Both must be paused before one is resumed, so that the stop meets one job in each state.
    ASSERT_TRUE(WaitFor([&] { return StatusIs(paused.job, kJobPaused) && StatusIs(running.job, kJobPaused); }));
    // The option keeps its default, which the worker writes as 0 in the line checked below.
    ResumeParameters resume;
    resume.NamedParameters["Response"] = u"go";
    ASSERT_TRUE(m_jobs->Resume(running.job, resume).IsSuccess());
    // The resumed job keeps running until it is cancelled, so this state cannot slip by between
    // two polls.
    ASSERT_TRUE(WaitFor([&] { return StatusIs(running.job, kJobRunning); }));

    m_jobs.reset();
    EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
    m_started = false;
    // Read after the host has ended, so nothing more is added to the file.
    const std::string cancelled = Cancelled();
    // Searched for instead of compared whole, since the order in which the two jobs end is not
    // fixed. For the paused job only the name is checked, not the answer that woke it.
    EXPECT_NE(cancelled.find("cancelled running option 0 Response=go\n"), std::string::npos) << cancelled;
    EXPECT_NE(cancelled.find("cancelled paused "), std::string::npos) << cancelled;
}

}  // namespace
