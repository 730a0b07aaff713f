#include "core/dispatch/operational_context_impl.h"

#include "common/trace.h"
#include "core/dispatch/conversation_context.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/worker_manager.h"

namespace Core {

namespace {

enum : uint64_t {
    kSiteNoHandlerForCancel = 0x00B7013200000010ull,
    kSiteNoHandlerForDisconnect = 0x00B7013200000011ull,
};

Common::Error Logged(uint64_t site, uint32_t code)
{
    Common::Error e(site, code);
    Common::Trace::LogError(Common::Trace::kDebug, e);
    return e;
}

}  // namespace

// The top handler of the inner context: a cancel from there cancels the worker, a failed
// conversation reaches the routine's own top handler.
class OperationalContextImpl::WrappedContextHandler : public OperationalHandler {
public:
    WrappedContextHandler(OperationalContextImpl& outer, WorkerImpl& worker) : m_outer(outer), m_worker(worker)
    {
        m_outer.Inner().SetHandler(this);
    }
    ~WrappedContextHandler() override { m_outer.Inner().SetHandler(nullptr); }

    void Cancel(Common::Error& result) override { m_worker.Cancel(result); }
    void OnDisconnect(Common::Error& result) override { m_outer.Chain().Disconnect(result); }

private:
    OperationalContextImpl& m_outer;
    WorkerImpl& m_worker;
};

OperationalContextImpl::OperationalContextImpl(WorkerManagerImpl& manager, WorkerImpl& worker,
                                               std::unique_ptr<OperationalContext> inner, bool gracefulCancel)
    : m_manager(manager), m_worker(worker), m_inner(std::move(inner))
{
    if (gracefulCancel)
        m_chain.reset(new GracefulCancelOperationalHandlerWorker);
    else
        m_chain.reset(new BaseOperationalHandlerWorker);
    m_wrapped.reset(new WrappedContextHandler(*this, worker));
    // The answers of the connection's call-backs go to this worker.
    if (ConversationContext* conversation = dynamic_cast<ConversationContext*>(m_inner.get()))
        conversation->SetCallbackTarget(&worker);
}

OperationalContextImpl::~OperationalContextImpl()
{
    m_wrapped.reset();
    m_chain.reset();
    m_inner.reset();
}

void OperationalContextImpl::GetParameters(ParametersMap& parameters) { m_inner->GetParameters(parameters); }
UserInfo* OperationalContextImpl::GetUserInfo() { return m_inner->GetUserInfo(); }

void OperationalContextImpl::Callback(Common::Error& result, const ParametersMap& input, uint32_t& status,
                                      ParametersMap& output)
{
    m_worker.Callback(result, input, status, output);
}

void OperationalContextImpl::AbortCallback()
{
    Common::Error ignored;
    m_worker.CompleteCallback(ignored, 1, ParametersMap());
}

bool OperationalContextImpl::IsCancelled() { return m_worker.GetState() == kWorkerCancelled; }

void OperationalContextImpl::SetProgress(const Progress& progress)
{
    m_manager.NotifyProgress(m_worker.GetID(), progress);
    m_inner->SetProgress(progress);
}

void OperationalContextImpl::SetHandler(OperationalHandler* handler)
{
    if (handler)
        m_chain->Push(handler);
    else
        m_chain->Pop();
}

uint64_t OperationalContextImpl::GetSessionKey() { return m_inner->GetSessionKey(); }

void OperationalContextImpl::GetClientName(Common::Error& result, std::u16string& name)
{
    m_inner->GetClientName(result, name);
}

uint64_t OperationalContextImpl::GetRequestValue() { return m_inner->GetRequestValue(); }

void OperationalContextImpl::RegisterStatusHandler(Common::Error& result, ConversationStatusHandler* handler,
                                                   boost::shared_ptr<SessionNotifyHolder>& holder)
{
    m_inner->RegisterStatusHandler(result, handler, holder);
}

void BaseOperationalHandlerWorker::Push(OperationalHandler* handler)
{
    if (!handler)
        return;
    Common::CriticalSectionGuard hold(m_lock);
    m_handlers.push_back(handler);
}

void BaseOperationalHandlerWorker::Pop()
{
    Common::CriticalSectionGuard hold(m_lock);
    if (!m_handlers.empty())
        m_handlers.pop_back();
}

void BaseOperationalHandlerWorker::Cancel(Common::Error& result)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (OperationalHandler* top = Top()) {
        top->Cancel(result);
        return;
    }
    result = Logged(kSiteNoHandlerForCancel, DispatchErrorCode::kNoHandlerForCancel);
}

void BaseOperationalHandlerWorker::Disconnect(Common::Error& result)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (OperationalHandler* top = Top()) {
        top->OnDisconnect(result);
        return;
    }
    result = Logged(kSiteNoHandlerForDisconnect, DispatchErrorCode::kNoHandlerForDisconnect);
}

void GracefulCancelOperationalHandlerWorker::Push(OperationalHandler* handler)
{
    if (!handler)
        return;
    Common::CriticalSectionGuard hold(m_lock);
    m_handlers.push_back(handler);
    Common::Error ignored;
    if (m_pendingCancel) {
        m_pendingCancel = false;
        handler->Cancel(ignored);
    }
    if (m_pendingDisconnect) {
        m_pendingDisconnect = false;
        handler->OnDisconnect(ignored);
    }
}

void GracefulCancelOperationalHandlerWorker::Cancel(Common::Error& result)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (OperationalHandler* top = Top()) {
        top->Cancel(result);
        return;
    }
    m_pendingCancel = true;
    result = Common::Error();
}

void GracefulCancelOperationalHandlerWorker::Disconnect(Common::Error& result)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (OperationalHandler* top = Top()) {
        top->OnDisconnect(result);
        return;
    }
    m_pendingDisconnect = true;
    result = Common::Error();
}

}  // namespace Core
