// The interface version a call job chooses against the peer's list.
#include "binding/call_job.h"

#include "binding/binding_error.h"
#include "binding/connector.h"
#include "binding/testing/interface_info.h"
#include "binding/testing/recording_job_events.h"
#include "binding/testing/served_connector.h"
#include "binding/timeout_job.h"
#include "common/testing/latch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using BindingTesting::Info;

TEST(CallJobVersions, TheChoiceFollowsBothRanges)
{
    struct Row {
        const char* what;
        uint64_t lowest, highest, preselected;
        Binding::InterfaceList peer;
        uint32_t code;
        uint64_t selected;
    } rows[] = {
        {"[2..3] against [1..1]", 2, 3, ~0ull, {Info(500, 1, 1, 0)}, Binding::ErrorCode::kNoAcceptableVersion, ~0ull},
        {"[2..3] against [2..5]", 2, 3, ~0ull, {Info(500, 5, 2, 0)}, 0, 3},
        {"[1..4] against [2..3]", 1, 4, ~0ull, {Info(500, 3, 2, 0)}, 0, 3},
        {"[1..1] against [1..1]", 1, 1, ~0ull, {Info(500, 1, 1, 0)}, 0, 1},
        {"[3..4] against [1..2]", 3, 4, ~0ull, {Info(500, 2, 1, 0)}, Binding::ErrorCode::kNoAcceptableVersion, ~0ull},
        {"the component missing", 1, 2, ~0ull, {Info(501, 2, 1, 0)}, Binding::ErrorCode::kComponentNotServed, ~0ull},
        {"an empty list", 1, 2, ~0ull, {}, Binding::ErrorCode::kComponentNotServed, ~0ull},
        {"preselected: the list is not asked", 1, 2, 2, {}, 0, 2},
        {"the first entry of the component counts", 1, 3, ~0ull, {Info(500, 2, 1, 0), Info(500, 3, 1, 0)}, 0, 2},
    };
    for (const Row& r : rows) {
        Binding::Detail::MethodDescriptor d(500, 1, "Test", "Call", r.highest, r.lowest);
        d.SelectedVersion = r.preselected;
        uint32_t value = 7;
        std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<uint32_t>(d, {value, "value", 0});
        Common::Error e = Binding::NegotiateVersion(*request, r.peer);
        EXPECT_EQ(e.Code(), r.code) << r.what;
        EXPECT_EQ(request->GetSelectedVersion(), r.selected) << r.what;
    }
}

}  // namespace

// Jobs against a test peer that holds each request until the test answers it.
namespace {

constexpr uint32_t kServedError = 0x123456;

using BindingTesting::HexCode;

class HeldServer : public Communication::ConversationHandler {
public:
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number, Communication::RequestMessage&,
                   const uint64_t*) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_conversation = conversation;
            m_request = *number;
        }
        if (autoReply)
            Answer(m_request);
        held.Set();
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t* number, const uint64_t*) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_cancel = *number;
        }
        cancelArrived.Set();
    }
    void OnError(const Common::Error&) override {}

    // The held request gets the served error.
    void AnswerRequest() { Answer(m_request, Common::Error(1, kServedError)); }
    void AnswerCancel() { Answer(m_cancel, Common::Error()); }

    bool autoReply = false;
    CommonTesting::Latch held, cancelArrived;

private:
    void Answer(uint64_t number, const Common::Error& error = Common::Error(1, kServedError))
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_conversation)
            return;
        auto reply = Communication::CreateMessageFactory()->CreateReply(error.IsSuccess() ? Common::Error() : error,
                                                                        nullptr, 0);
        m_conversation->SendReply(*reply, &number);
    }
    std::mutex m_lock;
    Communication::Conversation* m_conversation = nullptr;
    uint64_t m_request = 0, m_cancel = 0;
};

class HeldConnector : public Binding::Connector {
public:
    ~HeldConnector() override
    {
        for (auto& c : serving)
            c->SetHandler(nullptr);
    }
    void Connect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                 Binding::CredentialsProvider*, Network::CheckCertificateCallback*) override
    {
        serving.push_back(BindingTesting::ServePair(result, &server, connection));
    }
    void GetAddress(Binding::ConnectorAddress&) override {}
    void Interrupt() override {}
    bool HasNoCredentials() override { return true; }
    void SetCredentials(const std::u16string&, const std::u16string&) override {}

    HeldServer server;
    std::vector<std::unique_ptr<Communication::Conversation>> serving;
};

using Events = BindingTesting::RecordingJobEvents;

struct HeldJob {
    explicit HeldJob(uint32_t features = 1)
    {
        Binding::Detail::MethodDescriptor d(500, 1, "Test", "Slow", 1, 1);
        boost::shared_ptr<Binding::InterfaceList> list(new Binding::InterfaceList{Info(500, 1, 1, features)});
        impl.reset(new Binding::JobImpl(Binding::Detail::MakeRequest<uint32_t>(d, {value, "value", 0}), connector,
                                        boost::shared_ptr<Communication::ConversationFactory>(
                                            Communication::CreateConversationFactory(2).release()),
                                        list));
        job.reset(new Binding::JobProxyImpl(impl));
    }
    ~HeldJob()
    {
        job.reset();
        impl.reset();
    }
    uint32_t value = 7;
    boost::shared_ptr<HeldConnector> connector{new HeldConnector};
    boost::shared_ptr<Binding::JobImpl> impl;
    std::unique_ptr<JobManagement::Job> job;
};



TEST(CallJobs, AStoppedCallReportsFailedThenFinishedAndStaysStopped)
{
    HeldJob held;
    Events events;
    ASSERT_TRUE(held.job->Start(&events).IsSuccess());
    ASSERT_TRUE(held.connector->server.held.Wait());
    EXPECT_TRUE(held.job->Stop().IsSuccess());
    EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "failed " + HexCode(0xAD0007), "finished"}));
    EXPECT_EQ(held.job->Start(&events).Code(), Binding::ErrorCode::kJobStopped);
    EXPECT_EQ(held.job->Stop().Code(), Binding::ErrorCode::kJobWrongState);
    // A late reply reaches nobody.
    held.connector->server.AnswerRequest();
}

TEST(CallJobs, CancelFollowsThePeersFeaturesAndOneCancelAtATime)
{
    {
        HeldJob held(0);
        ASSERT_TRUE(held.job->Start(nullptr).IsSuccess());
        EXPECT_EQ(held.job->Cancel().Code(), Binding::ErrorCode::kCancelNotSupported);
        ASSERT_TRUE(held.connector->server.held.Wait());
        held.connector->server.AnswerRequest();
    }
    {
        HeldJob held(1);
        EXPECT_EQ(held.job->Cancel().Code(), Binding::ErrorCode::kJobWrongState) << "no conversation yet";
        Events events;
        ASSERT_TRUE(held.job->Start(&events).IsSuccess());
        ASSERT_TRUE(held.connector->server.held.Wait());
        EXPECT_TRUE(held.job->Cancel().IsSuccess());
        EXPECT_EQ(held.job->Cancel().Code(), Binding::ErrorCode::kCancelOutstanding);
        ASSERT_TRUE(held.connector->server.cancelArrived.Wait());
        held.connector->server.AnswerCancel();
        ASSERT_TRUE(events.cancelled.Wait());
        EXPECT_TRUE(held.job->Cancel().IsSuccess()) << "after the cancel's reply";
        held.connector->server.AnswerRequest();
        ASSERT_TRUE(events.finished.Wait());
        EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "cancelled", "failed " + HexCode(kServedError),
                                                           "finished"}));
    }
}

TEST(CallJobs, ARefusedReplyIsTheResultAndTheJobRunsAgain)
{
    HeldJob held;
    held.connector->server.autoReply = true;
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(held.job->Run(nullptr).Code(), kServedError) << run;
}

TEST(TimeoutJobs, TheWatchdogStopsASlowCallButNotAFinishedOrDetachedOne)
{
    {
        HeldJob held;
        std::unique_ptr<JobManagement::Job> timeout;
        Binding::TimeoutJob::Create(timeout, std::move(held.job), 200);
        Events events;
        EXPECT_EQ(timeout->Run(&events).Code(), Binding::ErrorCode::kJobStopped);
        EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started", "failed " + HexCode(0xAD0007), "finished"}));
    }
    {
        // Repeated runs that finish in time: each run replaces the watchdog of the one before.
        HeldJob held;
        held.connector->server.autoReply = true;
        std::unique_ptr<JobManagement::Job> timeout;
        Binding::TimeoutJob::Create(timeout, std::move(held.job), 60000);
        for (int run = 0; run < 3; ++run)
            EXPECT_EQ(timeout->Run(nullptr).Code(), kServedError) << run;
    }
    {
        HeldJob held;
        std::unique_ptr<JobManagement::Job> timeout;
        Binding::TimeoutJob::Create(timeout, std::move(held.job), 200);
        Events events;
        ASSERT_TRUE(timeout->Start(&events).IsSuccess());
        timeout->Detach();
        // Past the time limit, the call still runs: the detached watchdog stopped nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(held.impl->Stop().IsSuccess());
        EXPECT_EQ(events.Seen(), (std::vector<std::string>{"started"}));
    }
}

}  // namespace
