// Component 219 through two real hosts, each on a state directory of its own: the target
// agent A serves the test component 993 (tests/remote_launch/launch_component.h) and takes
// password logons over TCP (its acceptor reached at 127.0.0.2, TLS with a certificate that
// the launching agent B has pinned); a client of B over B's local pipe asks B to launch a
// recorded call of 993 on A. A's job manager follows the run as a business job, B forwards
// its events under B's own job ID, and a cancel of B's job or the loss of A ends the launch.
// A target whose certificate B has not pinned is refused before B's logon leaves: A itself
// once its pin is removed, and a listener at 127.0.0.2 that answers as an agent would and
// keeps what it receives; with B's "CertificateAuthentication" set to 0, B checks nothing.
// Every wait is bounded.
#include "binding/request_script.h"
#include "common/guid.h"
#include "common/text.h"
#include "connectivity/connect_messages.h"
#include "connectivity/encryption_negotiation.h"
#include "connectivity/testing/connect_peer.h"
#include "core/progress/startup_info.h"
#include "events/event_manager.h"
#include "files/network/this_computer.h"
#include "jobs/job_events.h"
#include "jobs/job_manager.h"
#include "jobs/job_manager_impl.h"
#include "jobs/redirect_manager_impl.h"
#include "network/ssl/client_auth.h"
#include "network/ssl/ssl_stream.h"
#include "platform/state_dir.h"
#include "schedule/schedule_script.h"
#include "security/server_certificate.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "common/registry.h"
#include "tests/harness/client_certificates.h"
#include "tests/harness/client_sender.h"
#include "tests/harness/remote_target.h"
#include "tests/harness/wait_for.h"
#include "tests/remote_launch/launch_component.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace RedirectManagement;
using EndToEnd::CallClient;
using EndToEnd::ClientSender;
using JobManagement::JobAddedEvent;
using JobManagement::JobProgressEvent;
using JobManagement::JobStatusEvent;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

using EndToEnd::WaitFor;

// The line of the host's standard error that holds `part`, once it is there; empty when it
// does not come within the wait.
std::string LoggedLine(EndToEnd::HostProcess& host, const std::string& part)
{
    std::string line;
    WaitFor([&] {
        const std::string errors = host.Errors();
        const size_t at = errors.find(part);
        if (at == std::string::npos)
            return false;
        const size_t begin = errors.rfind('\n', at) + 1;
        line = errors.substr(begin, errors.find('\n', at) - begin);
        return true;
    });
    return line;
}

// The data ID of a job event, null when it does not read.
Common::GUID DataId(const EventManagement::Event& event)
{
    try {
        switch (event.SubType) {
        case 3:
            return JobAddedEvent(event).Data.Info.ID;
        case 4:
            return JobStatusEvent(event).Data.ID;
        case 6:
            return JobProgressEvent(event).Data.ID;
        default:
            return Common::GUID();
        }
    } catch (const Common::Error&) {
        return Common::GUID();
    }
}

// One RemoteLaunch call of B's client, on a thread of its own, as B's business job `job`
// (or as no job, when `asJob` is false).
struct Launch {
    Launch(CallClient& client, const Target& target, const Core::ScriptPtr& script, bool asJob = true)
    {
        Common::Guid::CreateRandom(job);
        Common::Guid::CreateRandom(task);
        thread = std::thread([this, &client, target, script, asJob] {
            std::unique_ptr<Binding::Request> request = RequestRemoteLaunch(target, script);
            request->SetSelectedVersion(2);
            if (asJob)
                request->SetProperty(Core::kJobIdParameter, Common::GuidToWString(job));
            request->SetProperty(JobManagement::kTaskIdParameter, Common::GuidToWString(task));
            result = client.Call(*request, std::chrono::seconds(90));
            finished = true;
        });
    }
    ~Launch()
    {
        if (thread.joinable())
            thread.join();
    }
    void Join() { thread.join(); }

    Common::GUID job, task;
    Common::Error result;
    std::atomic<bool> finished{false};
    std::thread thread;
};

class RemoteLaunchServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A, the target: its own state directory is the process's while it is prepared.
        ASSERT_TRUE(m_target.StartForRemoteCallers(AGENT_LAUNCH_MODULE_PATH, "", [this] { return PrepareTarget(); }));
        m_targetClient = Client();
        ASSERT_TRUE(m_targetClient);

        // B, the launcher, with A's certificate pinned for its address.
        ASSERT_TRUE(m_local.Prepare());
        PrepareLauncher();
        if (HasFatalFailure())
            return;
        m_local.UseModule(EndToEnd::AgentModule());
        ASSERT_TRUE(m_local.Start(LauncherEnvironment())) << m_local.host.Output() << m_local.host.Errors();
        m_localStarted = true;
        m_localClient = Client();
        ASSERT_TRUE(m_localClient);
        m_localClient->HoldCallbacks();
        Pin(ConnectTesting::Certificates::Get().Der("server"));
        m_queue = Subscribe();
    }
    void TearDown() override
    {
        m_localClient.reset();
        m_targetClient.reset();
        if (m_localStarted) {
            EXPECT_EQ(m_local.Stop(), 0) << m_local.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_local.host.Errors()), "");
        m_target.StopIfStarted();
    }

    // A's settings before it starts, in its registry; false when they cannot be made.
    virtual bool PrepareTarget() { return true; }
    // B's settings before it starts, in its registry.
    virtual void PrepareLauncher() {}

    std::map<std::string, std::string> LauncherEnvironment()
    {
        return EndToEnd::OutgoingTlsLeakOptions(m_local.State() + "/..");
    }
    static Binding::Detail::MethodDescriptor SecurityMethod(uint32_t number, const char* name)
    {
        Binding::Detail::MethodDescriptor d(205, number, "SecurityManager", name, 2, 1);
        d.SelectedVersion = 2;
        return d;
    }
    // A client over the local pipe of the host whose state directory was set last.
    static std::unique_ptr<CallClient> Client()
    {
        Common::Error why;
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why);
        EXPECT_TRUE(client) << Describe(why);
        return client;
    }
    Target TargetA() const { return TargetAt(m_target.Address()); }
    Target TargetAt(const std::string& address) const
    {
        Target target;
        target.Address = Common::Utf8ToWide(address);
        target.Credentials.Set(Common::Credentials{Common::Utf8ToWide(m_target.user), u"secret"});
        target.ServiceID = 35;
        return target;
    }
    static Core::ScriptPtr RunScript(LaunchTesting::Mode mode)
    {
        const uint32_t m = mode;
        std::unique_ptr<Binding::Request> run =
            Binding::Detail::MakeRequest<uint32_t>(LaunchTesting::RunMethod(), {m, "mode", 0});
        return Core::ScriptPtr(Binding::RequestScript::FromRequest(*run).release());
    }
    JobManagement::CentralizedJobInfo TargetJob(const Common::GUID& id)
    {
        JobManagement::JobManager_Proxy jobs(boost::make_shared<ClientSender>(*m_targetClient));
        JobManagement::JobInfoList list;
        const Common::Error e = jobs.GetList({id}, list);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return list.empty() ? JobManagement::CentralizedJobInfo() : list.front();
    }
    // Pins the certificate for A's address.
    void Pin(const std::vector<uint8_t>& der)
    {
        std::unique_ptr<Binding::Request> pin =
            Binding::Detail::MakeRequest<const std::u16string&, uint32_t, const std::vector<uint8_t>&>(
                SecurityMethod(7, "AddTrustedCertificate"), {u"127.0.0.2", "address", 0}, {35, "serviceID", 0},
                {der, "certificate", 0});
        const Common::Error pinned = m_localClient->Call(*pin);
        ASSERT_TRUE(pinned.IsSuccess()) << Describe(pinned);
    }
    // Takes A's pin away again.
    void Unpin()
    {
        std::unique_ptr<Binding::Request> unpin = Binding::Detail::MakeRequest<const std::u16string&, uint32_t>(
            SecurityMethod(8, "RemoveTrustedCertificate"), {u"127.0.0.2", "address", 0}, {35, "serviceID", 0});
        const Common::Error e = m_localClient->Call(*unpin);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    }
    static JobManagement::CentralizedJobInfo LocalJob(JobManagement::JobManager& jobs, const Common::GUID& id)
    {
        JobManagement::JobInfoList list;
        const Common::Error e = jobs.GetList({id}, list);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return list.empty() ? JobManagement::CentralizedJobInfo() : list.front();
    }
    bool StartedOnTarget() const
    {
        return std::filesystem::exists(m_target.State() + "/" + LaunchTesting::kStartedFile);
    }
    // A queue of the job events at B.
    uint32_t Subscribe()
    {
        uint32_t id = 0;
        std::unique_ptr<Binding::Request> request =
            EventManagement::MakeCreateQueueRequest(JobManagement::kJobEventType, id);
        request->SetSelectedVersion(1);
        const Common::Error e = m_localClient->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return id;
    }
    // The job events that B's queue holds now, taken once.
    EventManagement::EventList QueuedNow()
    {
        EventManagement::EventList events;
        std::unique_ptr<Binding::Request> request = EventManagement::MakeAbsorbQueueRequest(m_queue, events);
        request->SetSelectedVersion(1);
        const Common::Error e = m_localClient->Call(*request);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return events;
    }
    static bool IsFinalStatus(const EventManagement::Event& event)
    {
        return event.SubType == 4 && JobManagement::IsFinishedStatus(JobStatusEvent(event).Data.Status);
    }
    // The launcher waited for the remote job's final status and it did not come.
    bool FinalStatusMissed() { return m_local.host.Errors().find("did not come within") != std::string::npos; }
    // B's events whose JobID is `job`, taken until the final status of the job they name.
    std::vector<EventManagement::Event> ForwardedEvents(const Common::GUID& job)
    {
        std::vector<EventManagement::Event> mine;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            EventManagement::EventList events;
            std::unique_ptr<Binding::Request> request = EventManagement::MakeAbsorbQueueRequest(m_queue, events);
            request->SetSelectedVersion(1);
            const Common::Error e = m_localClient->Call(*request);
            EXPECT_TRUE(e.IsSuccess()) << Describe(e);
            if (e.IsFailure())
                break;
            for (const EventManagement::Event& event : events) {
                if (event.JobID != job)
                    continue;
                mine.push_back(event);
                if (event.SubType == 4 && JobManagement::IsFinishedStatus(JobStatusEvent(event).Data.Status))
                    return mine;
            }
        }
        ADD_FAILURE() << "the final status did not come";
        return mine;
    }

    EndToEnd::RemoteTarget m_target;
    EndToEnd::CallHost m_local;
    bool m_localStarted = false;
    std::unique_ptr<CallClient> m_targetClient;
    std::unique_ptr<CallClient> m_localClient;
    uint32_t m_queue = 0;
};

TEST_F(RemoteLaunchServed, TheRequestRunsAsAJobOfTheTargetWhoseEventsComeBackUnderTheLocalJob)
{
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kSucceed));
    launch.Join();
    ASSERT_TRUE(launch.result.IsSuccess()) << Describe(launch.result);

    // The launch returned once the remote job's final status had come, not at the end of
    // its wait for it: the status is forwarded already.
    std::vector<EventManagement::Event> events;
    for (const EventManagement::Event& event : QueuedNow())
        if (event.JobID == launch.job)
            events.push_back(event);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(IsFinalStatus(events.back()));
    EXPECT_FALSE(FinalStatusMissed()) << m_local.host.Errors();
    const Common::GUID remote = DataId(events.front());
    EXPECT_FALSE(remote.IsNull());
    EXPECT_NE(remote, launch.job);
    std::set<uint32_t> kinds;
    std::vector<uint32_t> statuses;
    for (const EventManagement::Event& event : events) {
        EXPECT_EQ(event.Type, 4u);
        EXPECT_EQ(DataId(event), remote) << event.SubType;
        kinds.insert(event.SubType);
        if (event.SubType == 4)
            statuses.push_back(JobStatusEvent(event).Data.Status);
    }
    EXPECT_EQ(kinds, (std::set<uint32_t>{3, 4, 6}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), JobManagement::kJobCompleted);

    // A followed the run as a business job under the launcher's ID, for B's task.
    const JobManagement::CentralizedJobInfo job = TargetJob(remote);
    EXPECT_EQ(job.ID, remote);
    EXPECT_EQ(job.Status, JobManagement::kJobCompleted);
    EXPECT_EQ(job.TaskID, launch.task);
}

TEST_F(RemoteLaunchServed, AFailingRemoteWorkerFailsTheLaunchWithItsError)
{
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kFail));
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
    uint32_t text = 0;
    EXPECT_TRUE(launch.result.CatalogueNumber(text));
    EXPECT_EQ(text, 811u);
    EXPECT_EQ(launch.result.FindCause(LaunchTesting::kRemoteFailure).Code(), LaunchTesting::kRemoteFailure)
        << Describe(launch.result);
    const std::vector<EventManagement::Event> events = ForwardedEvents(launch.job);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(JobStatusEvent(events.back()).Data.Status, JobManagement::kJobFailed);
}

TEST_F(RemoteLaunchServed, CancellingTheLocalJobCancelsTheRemoteOne)
{
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kWait));
    ASSERT_TRUE(WaitFor([&] { return StartedOnTarget(); })) << Describe(launch.result);
    JobManagement::JobManager_Proxy jobs(boost::make_shared<ClientSender>(*m_localClient));
    const Common::Error cancelled = jobs.Cancel(launch.job, false);
    EXPECT_TRUE(cancelled.IsSuccess()) << Describe(cancelled);
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
    const std::vector<EventManagement::Event> events = ForwardedEvents(launch.job);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(JobStatusEvent(events.back()).Data.Status, JobManagement::kJobCancelled);
    EXPECT_EQ(TargetJob(DataId(events.back())).Status, JobManagement::kJobCancelled);
}

// The target's worker has no handler for a cancel: its refusal comes back to the canceller
// of the local job, and both jobs go on running until the remote worker ends by itself.
TEST_F(RemoteLaunchServed, ACancelTheTargetRefusesIsAnsweredWithItsRefusal)
{
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kHold));
    ASSERT_TRUE(WaitFor([&] { return StartedOnTarget(); })) << Describe(launch.result);
    JobManagement::JobManager_Proxy jobs(boost::make_shared<ClientSender>(*m_localClient));
    ASSERT_TRUE(WaitFor([&] { return LocalJob(jobs, launch.job).Status == JobManagement::kJobRunning; }));
    const Common::Error cancelled = jobs.Cancel(launch.job, false);
    EXPECT_EQ(cancelled.FindCause(0xB70001).Code(), 0xB70001u) << Describe(cancelled);
    EXPECT_EQ(LocalJob(jobs, launch.job).Status, JobManagement::kJobRunning);
    EXPECT_FALSE(launch.finished);

    std::ofstream(m_target.State() + "/" + LaunchTesting::kReleaseFile) << "go\n";
    launch.Join();
    EXPECT_TRUE(launch.result.IsSuccess()) << Describe(launch.result);
    EXPECT_TRUE(WaitFor([&] { return LocalJob(jobs, launch.job).Status == JobManagement::kJobCompleted; }));
}

TEST_F(RemoteLaunchServed, ALostTargetEndsTheLaunch)
{
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kWait));
    ASSERT_TRUE(WaitFor([&] { return StartedOnTarget(); })) << Describe(launch.result);
    m_targetClient.reset();
    m_target.host.Signal(SIGKILL);
    m_target.host.WaitForExit();
    m_target.started = false;
    EXPECT_TRUE(WaitFor([&] { return launch.finished.load(); })) << "the launch did not end";
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
    EXPECT_TRUE(launch.result.HasReason());
    // Each error of the chain says what happened.
    for (Common::Error e = launch.result; e.IsFailure(); e = e.Reason()) {
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text) || !e.Text().empty()) << "no text: " << Describe(launch.result);
    }
}

// A caller that runs as no job has the remote job's events under the remote job's ID.
TEST_F(RemoteLaunchServed, WithoutAJobOfItsOwnTheCallerHasTheEventsUnderTheLaunchedJob)
{
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kSucceed), false);
    launch.Join();
    ASSERT_TRUE(launch.result.IsSuccess()) << Describe(launch.result);
    const EventManagement::EventList events = QueuedNow();
    ASSERT_FALSE(events.empty());
    for (const EventManagement::Event& event : events) {
        EXPECT_FALSE(event.JobID.IsNull()) << event.SubType;
        EXPECT_EQ(event.JobID, DataId(event)) << event.SubType;
    }
    EXPECT_TRUE(IsFinalStatus(events.back()));
    EXPECT_FALSE(FinalStatusMissed()) << m_local.host.Errors();
}

// A request of an infrastructural component (the target's job manager) runs there as no
// job: there is no final status to wait for, and the launch does not wait for one.
TEST_F(RemoteLaunchServed, ARequestThatRunsAsNoJobThereIsNotWaitedFor)
{
    JobManagement::JobFilter filter;
    JobManagement::JobIdList ids;
    std::unique_ptr<Binding::Request> list = Binding::Detail::MakeRequest<JobManagement::JobFilter, JobManagement::JobIdList&>(
        JobManagement::JobManagerMethod(JobManagement::kGetIDs), {filter, "filter", 0}, {ids, "result", 0});
    const auto before = std::chrono::steady_clock::now();
    Launch launch(*m_localClient, TargetA(), Core::ScriptPtr(Binding::RequestScript::FromRequest(*list).release()));
    launch.Join();
    ASSERT_TRUE(launch.result.IsSuccess()) << Describe(launch.result);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kFinalEventWaitMs));
    EXPECT_FALSE(FinalStatusMissed()) << m_local.host.Errors();
    for (const EventManagement::Event& event : QueuedNow())
        EXPECT_NE(event.JobID, launch.job) << event.SubType;
}

TEST_F(RemoteLaunchServed, OnlyARecordedRequestIsLaunched)
{
    Launch launch(*m_localClient, TargetA(), Core::ScriptPtr(new ScheduleManagement::ScheduleScript));
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kBadParameter) << Describe(launch.result);
    std::u16string which;
    EXPECT_TRUE(launch.result.GetStringParameter("Parameter", which));
    EXPECT_EQ(which, u"Script");
}

// What one listener at 127.0.0.2 received that answers as an agent would: the computer
// query with a description of a computer that encrypts and takes passwords, the options
// exchange, the SSL query with "has a certificate", then TLS with a certificate that nobody
// pinned ("other.test", by the test authority). It keeps whether a TLS handshake ended
// and every byte that came inside TLS after it: a logon that went out would be there.
class PretendingAgent {
public:
    PretendingAgent()
        : m_peer([this](ConnectTesting::PeerLink& link) { Serve(link); }, "127.0.0.2")
    {
    }
    std::string Address() const { return "127.0.0.2:" + std::to_string(m_peer.Port()); }
    int Handshakes() const { return m_handshakes; }
    ConnectTesting::Bytes Inside()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_inside;
    }
    // Every byte that came on any connection, outside TLS and in its records.
    std::string Everything()
    {
        std::string all;
        for (const ConnectTesting::Bytes& b : m_peer.Received())
            all.append(b.begin(), b.end());
        const ConnectTesting::Bytes inside = Inside();
        return all.append(inside.begin(), inside.end());
    }
    bool WaitForConnections(int n) { return m_peer.WaitDone(n, 30000); }

private:
    void Serve(ConnectTesting::PeerLink& link)
    {
        uint16_t code = 0;
        ConnectTesting::Bytes body;
        while (link.ReadMessage(code, body)) {
            switch (code) {
            case Connectivity::kMessageComputerQuery: {
                FileManagement::ThisComputer me;
                me.tcpPort = m_peer.Port();
                me.attributes = Connectivity::kPeerExchangesOptions | Connectivity::kPeerCanEncrypt |
                                Network::kAuthMethodCertificate | Network::kAuthMethodNtlm;
                me.services[35] = Connectivity::ServiceEntry{1, 2, 1};
                std::vector<uint8_t> description;
                FileManagement::DescribeThisComputer(me, 0, description);
                ConnectTesting::Bytes answer = {1};
                Common::PutU16(answer, static_cast<uint16_t>(description.size()));
                answer.insert(answer.end(), description.begin(), description.end());
                link.WriteMessage(code, answer);
                break;
            }
            case Connectivity::kMessageOptions:
                link.WriteMessage(code, {0x35, 0x00});
                break;
            case Connectivity::kMessageSslQuery: {
                link.WriteMessage(code, {0x00, 0x01});
                Network::SSLParameters p;
                p.certificate = ConnectTesting::Certificates::Get().Credentials("other");
                std::unique_ptr<Network::SSLSocket> ssl = Network::StartSSLServer(p, link.Borrow());
                ++m_handshakes;
                char buf[512];
                for (size_t n; (n = ssl->ReadAll(buf, sizeof buf, nullptr, 0, true)) > 0;) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_inside.insert(m_inside.end(), buf, buf + n);
                }
                return;
            }
            default:
                return;
            }
        }
    }

    std::atomic<int> m_handshakes{0};
    std::mutex m_lock;
    ConnectTesting::Bytes m_inside;
    ConnectTesting::ScriptedPeer m_peer;
};

bool HasPassword(const std::string& bytes) { return bytes.find(std::string("s\0e\0c\0r\0e\0t\0", 12)) != std::string::npos; }

TEST_F(RemoteLaunchServed, ATargetWhoseCertificateIsNotPinnedIsRefused)
{
    Unpin();
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kSucceed));
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
}

// A's certificate is not the one B pinned for it: B refuses it and says so, with A's address
// and both fingerprints; the line of a target never pinned is another.
TEST_F(RemoteLaunchServed, ATargetWhoseCertificateChangedIsRefusedWithBothFingerprints)
{
    const std::vector<uint8_t> pinned = ConnectTesting::Certificates::Get().Der("other");
    Pin(pinned);
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kSucceed));
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
    EXPECT_FALSE(StartedOnTarget());
    const std::string expected =
        "pinned SHA-256 fingerprint " + SecurityManagement::Sha256Fingerprint(pinned) + ", presented SHA-256 fingerprint " +
        SecurityManagement::Sha256Fingerprint(ConnectTesting::Certificates::Get().Der("server"));
    const std::string line = LoggedLine(m_local.host, "does not match");
    ASSERT_NE(line, "") << m_local.host.Errors();
    EXPECT_NE(line.find(" L3 "), std::string::npos) << line;
    EXPECT_NE(line.find("127.0.0.2"), std::string::npos) << line;
    EXPECT_NE(line.find(expected), std::string::npos) << line;

    auto mismatches = [this] {
        const std::string errors = m_local.host.Errors();
        size_t n = 0;
        for (size_t at = errors.find("does not match"); at != std::string::npos; at = errors.find("does not match", at + 1))
            ++n;
        return n;
    };
    Unpin();
    const size_t before = mismatches();
    Launch unpinned(*m_localClient, TargetA(), RunScript(LaunchTesting::kSucceed));
    unpinned.Join();
    EXPECT_EQ(unpinned.result.Code(), ErrorCode::kLaunchFailed) << Describe(unpinned.result);
    EXPECT_EQ(mismatches(), before) << "a target never pinned: " << m_local.host.Errors();
}

TEST_F(RemoteLaunchServed, NothingPastTheHandshakeGoesToAnUnpinnedListener)
{
    ASSERT_TRUE(ConnectTesting::Certificates::Get().ok);
    PretendingAgent pretender;
    Launch launch(*m_localClient, TargetAt(pretender.Address()), RunScript(LaunchTesting::kSucceed));
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
    EXPECT_TRUE(pretender.WaitForConnections(1));
    EXPECT_EQ(pretender.Handshakes(), 0) << "a TLS handshake with the unpinned certificate ended";
    EXPECT_EQ(ConnectTesting::Hex(pretender.Inside()), "") << "sent past the handshake";
    EXPECT_FALSE(HasPassword(pretender.Everything())) << "the launch's password reached the listener";
}

// B's client "CertificateAuthentication" at 0: the operator's choice to check no peer.
class RemoteLaunchUnchecked : public RemoteLaunchServed {
protected:
    void PrepareLauncher() override
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client",
                                          0, u"CertificateAuthentication", Common::RegVariant(uint32_t(0)))
                        .IsSuccess());
    }
};

TEST_F(RemoteLaunchUnchecked, AnUnpinnedTargetIsReachedWhenTheClientChecksNothing)
{
    Unpin();
    Launch launch(*m_localClient, TargetA(), RunScript(LaunchTesting::kSucceed));
    launch.Join();
    EXPECT_TRUE(launch.result.IsSuccess()) << Describe(launch.result);
}

const char16_t kServerPolicy[] = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server";
const char16_t kClientPolicy[] = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client";

bool WritePolicy(const char16_t* key, const char16_t* name, uint32_t value)
{
    return Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, key, 0, name, Common::RegVariant(value)).IsSuccess();
}

// A requires client certificates and trusts "launcher" and the authority "root"; B reaches
// A with a client certificate only (no password), its connections encrypted and A's
// certificate checked.
class CertificateTargetLaunch : public RemoteLaunchServed {
protected:
    bool PrepareTarget() override
    {
        return EndToEnd::ClientCertificates::Get().TrustedHere() && WritePolicy(kServerPolicy, u"ServerEncryption", 2) &&
               WritePolicy(kServerPolicy, u"CertificateAuthentication", 2);
    }
    void PrepareLauncher() override
    {
        ASSERT_TRUE(WritePolicy(kClientPolicy, u"ClientEncryption", 2));
        ASSERT_TRUE(WritePolicy(kClientPolicy, u"CertificateAuthentication", 2));
    }
    Target CertifiedTarget(const CertificateList& items) const
    {
        Target target;
        target.Address = Common::Utf8ToWide(m_target.Address());
        target.ServiceID = 35;
        target.Certificate.Set(items);
        return target;
    }
};

TEST_F(CertificateTargetLaunch, TheLauncherReachesTheTargetWithItsClientCertificate)
{
    const struct {
        const char* what;
        CertificateList items;
    } cases[] = {
        {"a self-signed certificate the target holds", EndToEnd::ClientCertificates::Get().Items("launcher")},
        {"a certificate with its chain to an authority the target trusts",
         EndToEnd::ClientCertificates::Get().Items("leaf", {"inter"})},
    };
    for (const auto& c : cases) {
        Launch launch(*m_localClient, CertifiedTarget(c.items), RunScript(LaunchTesting::kSucceed));
        launch.Join();
        ASSERT_TRUE(launch.result.IsSuccess()) << c.what << ": " << Describe(launch.result) << "\n"
                                               << m_target.host.Errors();
        std::vector<EventManagement::Event> events = ForwardedEvents(launch.job);
        ASSERT_FALSE(events.empty()) << c.what;
        EXPECT_EQ(JobStatusEvent(events.back()).Data.Status, JobManagement::kJobCompleted) << c.what;
        EXPECT_EQ(TargetJob(DataId(events.back())).Status, JobManagement::kJobCompleted) << c.what;
    }
}

TEST_F(CertificateTargetLaunch, NoCertificateDoesNotReachTheTarget)
{
    Target target = CertifiedTarget(EndToEnd::ClientCertificates::Get().Items("stranger"));
    target.Certificate.Reset();
    Launch launch(*m_localClient, target, RunScript(LaunchTesting::kWait));
    launch.Join();
    EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
    EXPECT_EQ(launch.result.FindCause(0xAD0003).Code(), 0xAD0003u) << Describe(launch.result);
    EXPECT_FALSE(StartedOnTarget());
}

// A certificate the target does not take is refused in the connect exchange: the launcher
// says that its certificate was refused (not that the versions do not agree), and the
// target logs why, with the certificate's subject.
TEST_F(CertificateTargetLaunch, ARefusedCertificateIsAnsweredAndLoggedWithItsCause)
{
    const struct {
        const char* what;
        CertificateList items;
        std::string logged;
    } cases[] = {
        {"untrusted", EndToEnd::ClientCertificates::Get().Items("stranger"),
         "The client certificate /CN=stranger.test is refused: it is self-signed and not among the trusted "
         "certificates."},
        {"without the service number", EndToEnd::ClientCertificates::Get().Items("unnamed", {"inter"}),
         "The client certificate /CN=unnamed.test is refused: it names no service (no number in its \"nsComment\")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Launch launch(*m_localClient, CertifiedTarget(c.items), RunScript(LaunchTesting::kWait));
        launch.Join();
        EXPECT_EQ(launch.result.Code(), ErrorCode::kLaunchFailed) << Describe(launch.result);
        const Common::Error refused = launch.result.FindCause(0x40014);
        ASSERT_EQ(refused.Code(), 0x40014u) << Describe(launch.result);
        uint32_t text = 0;
        EXPECT_TRUE(refused.CatalogueNumber(text)) << Describe(launch.result);
        EXPECT_EQ(text, 1431u) << Describe(launch.result);
        EXPECT_TRUE(launch.result.FindCause(0xAD0017).IsSuccess()) << Describe(launch.result);
        EXPECT_FALSE(StartedOnTarget());
        const std::string line = LoggedLine(m_target.host, c.logged);
        EXPECT_NE(line, "") << m_target.host.Errors();
        EXPECT_NE(line.find(" L3 "), std::string::npos) << line;
        EXPECT_NE(line.find("was refused"), std::string::npos) << line;
    }
}

}  // namespace
