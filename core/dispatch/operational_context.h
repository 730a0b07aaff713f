#pragma once
// Operational contexts: what the code of a running request asks about the request it runs
// for (its start-up parameters, the caller, progress, call-backs to the client, whether it
// was cancelled) and the stack of handlers told when it is cancelled or its client goes.
//
// The conversation context (core/dispatch/conversation_context.h) is the context as the
// connection gives it; the worker wraps it (core/dispatch/operational_context_impl.h) and
// makes the wrapper the current context of its thread while the routine runs. Code on that
// thread reaches it through the accessor, which keeps the pointer in the process's
// operational-context bridge (platform/opctx_bridge.h), so that every module of the
// process sees the same one.
#include "binding/properties_block.h"
#include "common/error.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Core {

// The progress record of a running operation; the progress component defines it.
class Progress;
class UserInfo;

// Told when the operation it stands for is cancelled or its conversation fails.
class OperationalHandler {
public:
    virtual void Cancel(Common::Error& result) = 0;
    virtual void OnDisconnect(Common::Error& result) = 0;
    virtual ~OperationalHandler() = default;
};

// Told of the state of the conversation that carries a request.
class ConversationStatusHandler {
public:
    // The conversation failed.
    virtual void OnConversationError(Common::Error& result) = 0;
    // The client's session ended.
    virtual void OnSessionClosed() = 0;
    virtual ~ConversationStatusHandler() = default;
};

// Dropping the last handle of a holder ends its subscription.
class SessionNotifyHolder {
public:
    virtual ~SessionNotifyHolder() = default;
};

class OperationalContext {
public:
    // The request's start-up parameters.
    virtual void GetParameters(ParametersMap& parameters) = 0;
    // The caller; owned by the context.
    virtual UserInfo* GetUserInfo() = 0;
    // Sends a call-back to the client and waits for its answer.
    virtual void Callback(Common::Error& result, const ParametersMap& input, uint32_t& status,
                          ParametersMap& output) = 0;
    // Releases a pending call-back with status 1 and no outputs.
    virtual void AbortCallback() = 0;
    virtual bool IsCancelled() = 0;
    virtual void SetProgress(const Progress& progress) = 0;
    // Pushes the handler; null pops the top one.
    virtual void SetHandler(OperationalHandler* handler) = 0;
    // The client's logon session on the connection (all ones for none).
    virtual uint64_t GetSessionKey() = 0;
    // The caller's name as the connection gives it (the peer host).
    virtual void GetClientName(Common::Error& result, std::u16string& name) = 0;
    // The value the request's header carries beside its numbers.
    virtual uint64_t GetRequestValue() = 0;
    // Subscribes to the end of the client's session.
    virtual void RegisterStatusHandler(Common::Error& result, ConversationStatusHandler* handler,
                                       boost::shared_ptr<SessionNotifyHolder>& holder) = 0;
    virtual ~OperationalContext() = default;
};

class OperationalContextAccessor {
public:
    // The calling thread's context, or null. A bridge that cannot tell is logged (0xB70008,
    // level 1) and answers null.
    virtual OperationalContext* GetOperationalContext() = 0;
    virtual ~OperationalContextAccessor() = default;
};

class OperationalContextAccessorImpl : public OperationalContextAccessor {
public:
    OperationalContext* GetOperationalContext() override;
    // Makes the context the calling thread's (null: none). A bridge that refuses is logged
    // (0xB70007, level 1) and thrown.
    void SetOperationalContext(OperationalContext* context);
};

// The module's one accessor.
OperationalContextAccessorImpl& GetOperationalContextAccessor();

// The start-up parameters of the calling thread's context into `parameters`; false when
// the thread has none. The hook of client requests (binding/request.h) uses it.
bool ReadCurrentContextParameters(ParametersMap& parameters);

}  // namespace Core
