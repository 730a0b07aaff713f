// Local calls through an access point: the real host with the call test module on a fresh
// state directory, and this process as its client through CreateLocalAccessPoint(35) and
// the generic call path. Who the service says the caller is, calls of the test component
// with out-arguments, the interface version the job chooses, and the local access rule.
#include "binding/access_point.h"
#include "binding/binding_error.h"
#include "binding/local_access_point.h"
#include "binding/callback_dispatcher.h"
#include "binding/service_calls_manager.h"
#include "binding/testing/recording_job_events.h"
#include "binding/timeout_job.h"
#include "common/computer_name.h"
#include "common/test_account.h"
#include "common/text.h"
#include "connectivity/identity_settings.h"
#include "connectivity/security_token.h"
#include "core/progress/progresses.h"
#include "core/progress/testing/recording_job_handler.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/echo_component.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using EndToEnd::CallHost;
using EndToEnd::UserName;

std::u16string AccountOfThisComputer(const std::string& user)
{
    return Common::Utf8ToWide(user) + u"@" + Network::GetComputerName();
}

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// The proxies' view of an access point that the test keeps.
boost::shared_ptr<Binding::RequestSender> Borrowed(Binding::AccessPoint& point)
{
    return boost::shared_ptr<Binding::RequestSender>(&point, [](Binding::RequestSender*) {});
}

// Echo of the test component with the versions given (no version preselected).
Common::Error Echo(Binding::AccessPoint& point, std::vector<uint8_t>& data, std::u16string& user,
                   uint64_t highest = 1, uint64_t lowest = 1, uint32_t component = EndToEnd::kEchoComponent,
                   uint32_t method = EndToEnd::kEchoMethod)
{
    Binding::Detail::MethodDescriptor d(component, method, EndToEnd::kEchoComponentName, EndToEnd::kEchoMethodName,
                                        highest, lowest);
    Common::Error result;
    Binding::Detail::SubmitRequest(
        result, point,
        Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(d, {data, "data", 0}, {user, "user", 2}));
    return result;
}

// Runs `f` on a thread of its own that acts as the account (the process's own when uid is
// the process's), bounded by the calls inside it.
void AsUser(uint32_t uid, const std::function<void()>& f)
{
    std::thread t([&] {
        Connectivity::WindowsToken token(Platform::AccountToken(uid));
        const bool other = uid != ::geteuid();
        if (other) {
            ASSERT_TRUE(token.Impersonate());
        }
        f();
        if (other)
            token.Revert();
    });
    t.join();
}

class LocalAccessPoint : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_host.Prepare()); }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    void Start()
    {
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
    }

    // A test user may pass through the state directory to the service's pipe, as it may
    // on an installed system.
    void OpenTheWayToThePipe()
    {
        const std::string state = m_host.State();
        for (const std::string& folder : {state.substr(0, state.rfind('/')), state, state + "/pipe"})
            ASSERT_EQ(::chmod(folder.c_str(), 0711), 0) << folder;
    }

    CallHost m_host;
    bool m_started = false;
};

TEST_F(LocalAccessPoint, CallsRunAsTheClientAndReturnTheirOutArguments)
{
    Start();
    struct Row {
        const char* what;
        bool asTestUser;
    } rows[] = {
        {"the client's own identity", false},
        {"a test user (as root)", true},
    };
    std::unique_ptr<TestSupport::TestAccount> account;
    for (const Row& r : rows) {
        uint32_t uid = ::geteuid();
        if (r.asTestUser) {
            if (uid != 0) {
                std::cout << "not root: no test user row\n";
                continue;
            }
            OpenTheWayToThePipe();
            account.reset(new TestSupport::TestAccount("lap"));
            ASSERT_TRUE(account->made);
            ASSERT_TRUE(Platform::LookupUserId(account->user, uid));
        }
        AsUser(uid, [&] {
            std::unique_ptr<Binding::AccessPoint> point;
            Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, point);
            ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Text(e);
            EXPECT_EQ(point->GetServiceKind(), 35u);
            EXPECT_EQ(point->GetConnectedUser().Name, AccountOfThisComputer(UserName(uid))) << r.what;
            EXPECT_EQ(point->GetConnectedUser().UID, u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(uid)));
            uint32_t version = 0, minVersion = 0;
            point->GetInterfaceVersions(e, EndToEnd::kEchoComponent, version, minVersion);
            EXPECT_TRUE(e.IsSuccess()) << r.what;
            EXPECT_EQ(version, 1u);

            // Through the service-calls proxy as well.
            Core::User user;
            e = Core::ServiceCallsManager_Proxy(Borrowed(*point)).GetConnectedUserInfo(user);
            ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Text(e);
            EXPECT_EQ(user, point->GetConnectedUser());

            // The test component's method with in/out bytes and an out text, twice (each call
            // is a job of its own on the one pipe).
            for (int call = 0; call < 2; ++call) {
                std::vector<uint8_t> data(100), sent;
                for (size_t i = 0; i < data.size(); ++i)
                    data[i] = static_cast<uint8_t>(i * 3 + call);
                sent = data;
                std::u16string ranAs;
                e = Echo(*point, data, ranAs);
                ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Text(e);
                EXPECT_EQ(data, sent);
                EXPECT_EQ(Common::WideToUtf8(ranAs), UserName(uid)) << r.what;
            }
        });
    }
}

TEST_F(LocalAccessPoint, TheJobChoosesTheVersionAgainstTheServicesList)
{
    Start();
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, point);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    struct Row {
        const char* what;
        uint64_t highest, lowest;
        uint32_t component, method;
        uint32_t code;
    } rows[] = {
        {"[1..3] against [1..1]", 3, 1, EndToEnd::kEchoComponent, EndToEnd::kEchoMethod, 0},
        {"[2..3] against [1..1]", 3, 2, EndToEnd::kEchoComponent, EndToEnd::kEchoMethod,
         Binding::ErrorCode::kNoAcceptableVersion},
        {"a component the service does not list", 1, 1, 991, 1, Binding::ErrorCode::kComponentNotServed},
        {"a method the component does not have", 1, 1, EndToEnd::kEchoComponent, 77, 0xB90001},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> data = {1, 2, 3};
        std::u16string ranAs = u"kept";
        e = Echo(*point, data, ranAs, r.highest, r.lowest, r.component, r.method);
        EXPECT_EQ(e.Code(), r.code) << r.what << ": " << Text(e);
        if (r.code != 0) {
            // A failed call leaves the caller's variables as they were.
            EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3})) << r.what;
            EXPECT_EQ(ranAs, u"kept") << r.what;
        }
    }
}

// With the centralized admins' rule on, a caller is served only as a member of the group
// that "Vornite Centralized Admins" maps to: here the test user's own group, or one that does
// not exist.
TEST_F(LocalAccessPoint, OnlyAMemberIsServedWhenTheCentralizedAdminsRuleIsOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the caller is a test user";
    ASSERT_TRUE(m_host.UseResourceValues({{"local_access_centralized_admins_only", "1"}}));
    Start();
    OpenTheWayToThePipe();
    TestSupport::TestAccount account("lrule");
    ASSERT_TRUE(account.made);
    const ::passwd* user = ::getpwnam(account.user.c_str());
    ASSERT_TRUE(user);
    const ::group* own = ::getgrgid(user->pw_gid);
    ASSERT_TRUE(own);
    const uint32_t uid = user->pw_uid;
    struct Row {
        const char* what;
        std::string group;
        bool served;
    } rows[] = {{"a non-member", "agent-no-such-group", false}, {"a member", own->gr_name, true}};
    for (const Row& r : rows) {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kGroupMappingKey, 0,
                                          Connectivity::kCentralizedAdminsGroup,
                                          Common::RegVariant(Common::Utf8ToWide(r.group)))
                        .IsSuccess());
        AsUser(uid, [&] {
            std::unique_ptr<Binding::AccessPoint> point;
            Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, point);
            if (!r.served) {
                EXPECT_EQ(e.FindCause(0xAF0006).Code(), 0xAF0006u) << r.what << ": " << Text(e);
                EXPECT_FALSE(point) << r.what;
                return;
            }
            ASSERT_TRUE(e.IsSuccess()) << r.what << ": " << Text(e);
            std::vector<uint8_t> data = {4, 5, 6};
            std::u16string ranAs;
            e = Echo(*point, data, ranAs);
            EXPECT_TRUE(e.IsSuccess()) << r.what << ": " << Text(e);
            EXPECT_EQ(ranAs, Common::Utf8ToWide(account.user)) << r.what;
        });
    }
}

// The client serves the progress component on its jobs' conversations, as the module does.
void AddProgressStub(Core::Dispatcher& dispatcher)
{
    dispatcher.RegisterComponent(std::unique_ptr<Core::ComponentStub>(new Core::ProgressesComponentStub));
}

// Reports in the order they came, the progress component's ones included.
class OrderedHandler : public ProgressTesting::RecordingJobHandler {
public:
    void OnStarted() override { Add("started"); }
    void OnCompleted() override { Add("completed"); }
    void OnFailed(const Common::Error&) override { Add("failed"); }
    void OnFinished() override { Add("finished"); }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(m_eventLock);
        return m_events;
    }

private:
    void Add(const char* e)
    {
        std::lock_guard<std::mutex> hold(m_eventLock);
        m_events.push_back(e);
    }
    std::mutex m_eventLock;
    std::vector<std::string> m_events;
};

TEST_F(LocalAccessPoint, TheCallsProgressAndCallBackReachTheJobsHandler)
{
    Core::SetCallbackStubsHook(&AddProgressStub);
    Core::GetProgresses();
    Start();
    std::unique_ptr<Binding::AccessPoint> point;
    Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, point);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);

    Core::ParametersMap question{{"question", u"go on?"}, {"n", u"3"}}, answer;
    Binding::Detail::MethodDescriptor d(EndToEnd::kEchoComponent, EndToEnd::kReportMethod,
                                        EndToEnd::kEchoComponentName, "Report", 1, 1);
    std::unique_ptr<JobManagement::Job> job;
    point->CreateJob(e,
                     Binding::Detail::MakeRequest<const Core::ParametersMap&, Core::ParametersMap&>(
                         d, {question, "question", 0}, {answer, "answer", 2}),
                     job);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    OrderedHandler handler;
    e = job->Run(&handler);
    ASSERT_TRUE(e.IsSuccess()) << Text(e);

    std::vector<Core::Progress> progress = handler.Progress();
    ASSERT_EQ(progress.size(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(progress[n - 1].GetCurrent(), n);
        EXPECT_EQ(progress[n - 1].GetMessage(), EndToEnd::kReportedProgress(n).message);
    }
    ASSERT_EQ(handler.Callbacks().size(), 1u);
    EXPECT_EQ(handler.Callbacks()[0], question);
    EXPECT_EQ(answer, (Core::ParametersMap{{"status", u"0"}}));
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"started", "completed", "finished"}));

    // Ended normally, the job can run again; a job of the proxy's end is never reported to.
    e = job->Run(nullptr);
    EXPECT_TRUE(e.IsSuccess()) << Text(e);
    EXPECT_EQ(handler.Progress().size(), 3u);
}

using SlowHandler = BindingTesting::RecordingJobEvents;

// Whether the slow routine has run: its one progress report came.
bool Waiting(SlowHandler& events)
{
    return events.progressed.Wait() &&
           events.ProgressMessages().front() == Common::Utf8ToWide(EndToEnd::kSlowWaiting);
}

// A slow method of the test component, and how it waits.
struct SlowMethod {
    const char* name;
    uint32_t method;
    bool notice;  // Pause: on an event that tells the wait notice, or asleep
};

void PrintTo(const SlowMethod& m, std::ostream* out) { *out << m.name; }

// Calls of a slow method, stopped, cancelled and timed out through the real host: Slow, which
// gets a thread of its own at once, and Pause, which runs where its request was read until it
// waits (on an event) or runs past the reader watch's tick (asleep).
class SlowCalls : public LocalAccessPoint, public testing::WithParamInterface<SlowMethod> {
protected:
    void SetUp() override
    {
        LocalAccessPoint::SetUp();
        Core::SetCallbackStubsHook(&AddProgressStub);
        Core::GetProgresses();
        Start();
        Common::Error e = Binding::CreateLocalAccessPoint(35, nullptr, m_point);
        ASSERT_TRUE(e.IsSuccess()) << Text(e);
    }
    // A job of the slow method waiting at most `limit` ms.
    std::unique_ptr<JobManagement::Job> SlowJob(uint32_t limit = 30000)
    {
        m_limits.push_back(limit);
        Common::Error e;
        std::unique_ptr<JobManagement::Job> job;
        const SlowMethod& slow = GetParam();
        if (slow.method == EndToEnd::kSlowMethod)
            m_point->CreateJob(e,
                               Binding::Detail::MakeRequest<const uint32_t&>(
                                   EndToEnd::MethodOf(EndToEnd::kSlowMethod, "Slow"), {m_limits.back(), "limit", 0}),
                               job);
        else
            m_point->CreateJob(e,
                               Binding::Detail::MakeRequest<const uint32_t&, const bool&, std::u16string&,
                                                            std::u16string&>(
                                   EndToEnd::MethodOf(EndToEnd::kPauseMethod, "Pause"), {m_limits.back(), "limit", 0},
                                   {slow.notice, "notice", 0}, {m_user, "user", 2}, {m_tag, "tag", 2}),
                               job);
        EXPECT_TRUE(e.IsSuccess()) << Text(e);
        return job;
    }

    std::unique_ptr<Binding::AccessPoint> m_point;
    std::deque<uint32_t> m_limits;  // the requests read their arguments from here
    std::u16string m_user, m_tag;
};

INSTANTIATE_TEST_SUITE_P(Methods, SlowCalls,
                         testing::Values(SlowMethod{"Slow", EndToEnd::kSlowMethod, false},
                                         SlowMethod{"PauseAsleep", EndToEnd::kPauseMethod, false},
                                         SlowMethod{"PauseOnAnEvent", EndToEnd::kPauseMethod, true}),
                         [](const testing::TestParamInfo<SlowMethod>& info) { return std::string(info.param.name); });

TEST_P(SlowCalls, ACallThatEndsInTimeSucceeds)
{
    std::unique_ptr<JobManagement::Job> job = SlowJob(50);
    ASSERT_TRUE(job);
    SlowHandler events;
    EXPECT_TRUE(job->Run(&events).IsSuccess());
    EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "completed", "finished"}));
}

TEST_P(SlowCalls, AStoppedCallReportsFailedThenFinishedAndStaysStopped)
{
    std::unique_ptr<JobManagement::Job> job = SlowJob();
    ASSERT_TRUE(job);
    SlowHandler events;
    ASSERT_TRUE(job->Start(&events).IsSuccess());
    ASSERT_TRUE(Waiting(events)) << "the routine never ran";
    EXPECT_TRUE(job->Stop().IsSuccess());
    EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "failed 0xAD0007", "finished"}));
    EXPECT_EQ(job->Start(&events).Code(), Binding::ErrorCode::kJobStopped);
}

TEST_P(SlowCalls, ACancelReachesTheRoutineWhichEndsWithItsResult)
{
    std::unique_ptr<JobManagement::Job> job = SlowJob();
    ASSERT_TRUE(job);
    SlowHandler events;
    ASSERT_TRUE(job->Start(&events).IsSuccess());
    ASSERT_TRUE(Waiting(events)) << "the routine never ran";
    Common::Error e = job->Cancel();
    ASSERT_TRUE(e.IsSuccess()) << Text(e);
    ASSERT_TRUE(events.cancelled.Wait());
    ASSERT_TRUE(events.finished.Wait()) << "the routine did not see the cancel";
    EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "cancelled",
                                                       "failed " + BindingTesting::HexCode(EndToEnd::kSlowCancelled),
                                                       "finished"}));
    // Ended, the job runs again.
    SlowHandler again;
    std::unique_ptr<JobManagement::Job> quick = SlowJob(20);
    EXPECT_TRUE(quick->Run(&again).IsSuccess());
}

TEST_P(SlowCalls, ATimeoutJobStopsTheCallUnlessDetached)
{
    {
        std::unique_ptr<JobManagement::Job> timeout;
        Binding::TimeoutJob::Create(timeout, SlowJob(), 200);
        SlowHandler events;
        EXPECT_EQ(timeout->Run(&events).Code(), Binding::ErrorCode::kJobStopped);
        EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "failed 0xAD0007", "finished"}));
    }
    {
        std::unique_ptr<JobManagement::Job> timeout;
        Binding::TimeoutJob::Create(timeout, SlowJob(), 200);
        SlowHandler events;
        ASSERT_TRUE(timeout->Start(&events).IsSuccess());
        ASSERT_TRUE(Waiting(events));
        timeout->Detach();
        // Past the limit the call still runs: the detached watchdog stopped nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started"}));
        EXPECT_TRUE(timeout->Stop().IsSuccess());
    }
}

}  // namespace
