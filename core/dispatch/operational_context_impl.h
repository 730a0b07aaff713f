#pragma once
// The operational context of a worker: the context the connection gave (the inner one)
// wrapped with the worker's cancel and call-back state, the worker handlers' progress and
// call-back notices, and the chain of handlers that the routine pushes and pops.
//
// A cancel of the inner context reaches the worker's Cancel (the wrapped-context handler is
// the inner context's top handler for the wrapper's life); a cancel of the worker goes to
// the top handler of the chain. The plain chain refuses a cancel or a disconnect when no
// handler is pushed (0xB70001, 0xB70002, logged at level 1); the graceful one accepts it,
// remembers it and hands it, once, to the next handler pushed.
#include "common/sync.h"
#include "core/dispatch/operational_context.h"

#include <deque>
#include <memory>

namespace Core {

class WorkerImpl;
class WorkerManagerImpl;

class OperationalContextImpl : public OperationalContext {
public:
    class OperationalHandlerWorker {
    public:
        virtual ~OperationalHandlerWorker() = default;
        virtual void Push(OperationalHandler* handler) = 0;
        virtual void Pop() = 0;
        virtual void Cancel(Common::Error& result) = 0;
        virtual void Disconnect(Common::Error& result) = 0;
    };
    class WrappedContextHandler;

    OperationalContextImpl(WorkerManagerImpl& manager, WorkerImpl& worker, std::unique_ptr<OperationalContext> inner,
                           bool gracefulCancel);
    ~OperationalContextImpl() override;
    OperationalContextImpl(const OperationalContextImpl&) = delete;
    OperationalContextImpl& operator=(const OperationalContextImpl&) = delete;

    void GetParameters(ParametersMap& parameters) override;
    UserInfo* GetUserInfo() override;
    void Callback(Common::Error& result, const ParametersMap& input, uint32_t& status, ParametersMap& output) override;
    void AbortCallback() override;
    bool IsCancelled() override;
    void SetProgress(const Progress& progress) override;
    void SetHandler(OperationalHandler* handler) override;
    uint64_t GetSessionKey() override;
    void GetClientName(Common::Error& result, std::u16string& name) override;
    uint64_t GetRequestValue() override;
    void RegisterStatusHandler(Common::Error& result, ConversationStatusHandler* handler,
                               boost::shared_ptr<SessionNotifyHolder>& holder) override;

    OperationalHandlerWorker& Chain() { return *m_chain; }
    OperationalContext& Inner() { return *m_inner; }

private:
    WorkerManagerImpl& m_manager;
    WorkerImpl& m_worker;
    std::unique_ptr<OperationalContext> m_inner;
    std::unique_ptr<WrappedContextHandler> m_wrapped;
    std::unique_ptr<OperationalHandlerWorker> m_chain;
};

// The two chains, for tests of their own.
class BaseOperationalHandlerWorker : public OperationalContextImpl::OperationalHandlerWorker {
public:
    void Push(OperationalHandler* handler) override;
    void Pop() override;
    void Cancel(Common::Error& result) override;
    void Disconnect(Common::Error& result) override;

protected:
    // The top handler, or null; call with the lock held.
    OperationalHandler* Top() const { return m_handlers.empty() ? nullptr : m_handlers.back(); }
    Common::CriticalSection m_lock;
    std::deque<OperationalHandler*> m_handlers;
};

class GracefulCancelOperationalHandlerWorker : public BaseOperationalHandlerWorker {
public:
    void Push(OperationalHandler* handler) override;
    void Cancel(Common::Error& result) override;
    void Disconnect(Common::Error& result) override;

private:
    bool m_pendingCancel = false;
    bool m_pendingDisconnect = false;
};

}  // namespace Core
