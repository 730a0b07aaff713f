#pragma once
// Call jobs: every call this module makes to a component runs as one job. The job owns its
// request, opens a connection of its own through the access point's connector, creates a
// conversation on it, chooses the interface version against the peer's list, sends the
// request and waits for the reply (Run), or reports start, completion and cancellation to a
// job handler (Start). Requests that the called side sends back on the job's conversation
// (progress, call-backs) go to the process-wide callback dispatcher under the job's id.
//
// States (changed only by compare-exchange): 0 idle, 1 starting, 2 failed while starting,
// 3 running, 4 reply being read, 5 reply being read while a stop waits, 6 reply read after
// a stop waited, 7 stopping, 8 stopped, 9 ending.
#include "binding/job_control.h"
#include "binding/properties_block.h"
#include "binding/request.h"
#include "binding/service_manager.h"
#include "common/error.h"
#include "common/event.h"
#include "common/guid.h"
#include "common/sync.h"
#include "connectivity/communication/conversation.h"
#include "network/session.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace JobManagement {

class Job {
public:
    virtual ~Job() = default;
    // Starts and waits until the call has ended; the call's result.
    virtual Common::Error Run(JobHandler* handler) = 0;
    // Returns once the request has been sent.
    virtual Common::Error Start(JobHandler* handler) = 0;
    // Abandons the running call: its conversation is closed, the peer is not asked to
    // cancel.
    virtual Common::Error Stop() = 0;
    // Asks the peer to cancel the running request.
    virtual Common::Error Cancel() = 0;
    virtual Common::GUID GetId() = 0;
    // Stops reporting to the handler.
    virtual void Detach() = 0;
};

}  // namespace JobManagement

namespace Binding {

class Connector;

typedef std::vector<ServiceManagement::InterfaceInfo> InterfaceList;

// The request property that names the job to the called side.
inline constexpr const char* kJobIdProperty = Core::kJobIdParameter;

// Chooses the request's interface version against the peer's list, unless one is selected
// already: the smaller of the two highest versions, when it is not below the larger of the
// two lowest. 0xAD0013 (text 559) when the peer does not serve the component, 0xAD0017
// (text 549) when no version suits both.
Common::Error NegotiateVersion(Request& request, const InterfaceList& interfaces);

class JobImpl : public JobManagement::Job, public boost::enable_shared_from_this<JobImpl> {
public:
    JobImpl(std::unique_ptr<Request> request, const boost::shared_ptr<Connector>& connector,
            const boost::shared_ptr<Communication::ConversationFactory>& factory,
            const boost::shared_ptr<const InterfaceList>& interfaces);
    ~JobImpl() override;

    Common::Error Run(JobManagement::JobHandler* handler) override;
    Common::Error Start(JobManagement::JobHandler* handler) override;
    Common::Error Stop() override;
    Common::Error Cancel() override;
    Common::GUID GetId() override { return m_jobId; }
    void Detach() override;

    class ConversationHandlerImpl;
    class JobRequestHandlerImpl;
    class CancelRequestHandler;

private:
    bool Swap(uint32_t expected, uint32_t desired) { return m_state.compare_exchange_strong(expected, desired); }
    Common::Error DoStart(JobManagement::JobHandler* handler);
    void OnReply(Communication::ReplyMessage& reply);
    void OnCancelReply(Communication::ReplyMessage& reply);
    void Finish(const Common::Error& result);
    void Fail(const Common::Error& error);
    // The job's end while it is starting: back to idle, the handler no longer reported to.
    void BackToIdle();

    boost::shared_ptr<JobControl> m_jobControl;
    std::unique_ptr<Request> m_request;
    boost::shared_ptr<Connector> m_connector;
    boost::shared_ptr<Communication::ConversationFactory> m_factory;
    // Guards the conversation and its handler against a stop or cancel on another thread.
    Common::CriticalSection m_conversationLock;
    std::unique_ptr<Communication::Conversation> m_conversation;
    std::unique_ptr<ConversationHandlerImpl> m_conversationHandler;
    boost::shared_ptr<const InterfaceList> m_interfaces;
    std::atomic<uint64_t> m_requestNumber{0};
    Common::GUID m_jobId;
    Common::CriticalSection m_handlerLock;
    JobManagement::JobHandler* m_handler = nullptr;
    // Run's caller reads the job's session itself while it waits, when nobody else does.
    Network::ReadingEvent m_done;
    Common::Event m_startGate{true, false};
    Common::Error m_result;
    boost::shared_ptr<JobRequestHandlerImpl> m_requestHandler;
    std::atomic<uint32_t> m_state{0};
    Common::Event m_replyProcessed{false, false};
    Common::CriticalSection m_cancelLock;
    boost::shared_ptr<CancelRequestHandler> m_cancelHandler;
    bool m_cancelSupported = false;
};

// What the access point hands out (a call job; also a timeout job): forwards to the shared
// job; its end detaches the job's handler before letting the job go.
class JobProxyImpl : public JobManagement::Job {
public:
    explicit JobProxyImpl(const boost::shared_ptr<JobManagement::Job>& job) : m_job(job) {}
    ~JobProxyImpl() override;

    Common::Error Run(JobManagement::JobHandler* handler) override { return m_job->Run(handler); }
    Common::Error Start(JobManagement::JobHandler* handler) override { return m_job->Start(handler); }
    Common::Error Stop() override { return m_job->Stop(); }
    Common::Error Cancel() override { return m_job->Cancel(); }
    Common::GUID GetId() override { return m_job->GetId(); }
    void Detach() override { m_job->Detach(); }

private:
    boost::shared_ptr<JobManagement::Job> m_job;
};

}  // namespace Binding
