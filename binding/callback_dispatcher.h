#pragma once
// The callback dispatcher: the small request server on the calling side of a call that runs
// as a job. While the call runs, the called side may send requests back on the job's own
// conversation (progress reports and call-back arguments for the progress component, 186);
// the job's conversation handler passes each of them here, naming its own job.
//
// Core::Dispatcher is the interface of request servers that serve component stubs;
// Core::DispatcherImpl serves the stubs registered with it. A request is answered by the
// stub's routine; a request for a component without a stub is dropped (no reply, no log);
// a body without the formatter header 0x4B6C 1 1 gets the error reply 0xB90001 (logged at
// level 1); a request whose first argument "jobID" does not name the job that received it
// gets the error reply 0xB90001 too (logged at level 3), so that one job's peer cannot
// report into another job.
//
// The process-wide dispatcher is made on first use and lives until the process ends; the
// stubs it serves are added when it is made, by the hook that the module installs first
// (SetCallbackStubsHook). Its requests run on the conversations' delivery threads;
// registered stubs are only read after the dispatcher has been handed out.
#include "binding/routine.h"
#include "common/error.h"
#include "common/guid.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace Core {

// The code of the error reply to a request that the callback dispatcher cannot serve.
constexpr uint32_t kCallbackRequestRefused = 0xB90001;

class Dispatcher {
public:
    // Takes the stub over. A stub for a component number already registered is destroyed
    // and the first one kept; the result is success either way.
    virtual Common::Error RegisterComponent(std::unique_ptr<ComponentStub> stub) = 0;
    virtual ~Dispatcher() = default;
};

class DispatcherImpl : public Dispatcher, public Communication::ConversationHandler {
public:
    DispatcherImpl();

    Common::Error RegisterComponent(std::unique_ptr<ComponentStub> stub) override;

    // Serves one request that arrived on the conversation of job `jobId`.
    void OnJobRequest(const Common::GUID& jobId, Communication::Conversation* conversation, const uint64_t* number,
                      Communication::RequestMessage& request);

    // A request handed over without the job it arrived for is refused as one naming
    // another job would be: only a job's own conversation is served.
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t* value) override;
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnCancelComplete(const Common::GUID*) override {}
    void OnError(const Common::Error&) override {}

private:
    void Serve(const Common::GUID* jobId, Communication::Conversation* conversation, const uint64_t* number,
               Communication::RequestMessage& request);

    std::map<uint32_t, boost::shared_ptr<ComponentStub>> m_stubs;
    boost::shared_ptr<Communication::MessageFactory> m_factory;
};

// Adds the stubs that the process-wide dispatcher serves; called once, when it is made.
typedef void (*CallbackStubsHook)(Dispatcher& dispatcher);
void SetCallbackStubsHook(CallbackStubsHook hook);
CallbackStubsHook GetCallbackStubsHook();

// The process-wide callback dispatcher, made on first use under the start-up lock.
DispatcherImpl& GetCallbackDispatcher();

}  // namespace Core
