#include "binding/callback_dispatcher.h"

#include "binding/argument.h"
#include "binding/call_packet.h"
#include "binding/properties_block.h"
#include "common/sync.h"
#include "common/trace.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <limits>

namespace Core {

namespace {

enum : uint64_t {
    kSiteBadHeader = 0x00AD012200000001ull,
    kSiteOtherJob = 0x00AD012200000002ull,
};

std::atomic<CallbackStubsHook> g_stubsHook{nullptr};

// Answers one request on the conversation it came on, while the dispatcher serves it.
class CompletionHandlerImpl : public CompletionHandler {
public:
    CompletionHandlerImpl(Communication::Conversation* conversation, uint64_t number,
                          const boost::shared_ptr<Communication::MessageFactory>& factory)
        : m_conversation(conversation), m_number(number), m_factory(factory)
    {
    }
    void Complete(const Common::Error& result, const uint8_t* body, uint64_t length) override
    {
        std::unique_ptr<Communication::ReplyMessage> reply = m_factory->CreateReply(result, body, length);
        m_conversation->SendReply(*reply, &m_number);
    }

private:
    Communication::Conversation* m_conversation;
    uint64_t m_number;
    boost::shared_ptr<Communication::MessageFactory> m_factory;
};

void Refuse(Communication::Conversation* conversation, uint64_t number, uint64_t site, const char* why,
            uint32_t level)
{
    Common::Error refused(site, kCallbackRequestRefused, why);
    std::unique_ptr<Communication::ReplyMessage> reply =
        Communication::CreateMessageFactory()->CreateReply(refused, nullptr, 0);
    conversation->SendReply(*reply, &number);
    Common::Trace::LogError(level, refused);
}

// Whether the parameters name the job in their first argument, "jobID", inside the request
// field: the same field and argument that the routine reads, so that what is checked here is
// what the component is given.
bool NamesJob(const uint8_t* parameters, uint64_t length, uint64_t version, const Common::GUID& jobId)
{
    if (length > std::numeric_limits<uint32_t>::max())
        return false;
    try {
        std::unique_ptr<Serialization::Deserializer> d =
            Serialization::CreateXMLPacketDeserializer(parameters, static_cast<uint32_t>(length), version);
        const Serialization::FieldInfo request = d->GetNextFieldInfo();
        if (request.Name.compare(0, 8, "request_") != 0)
            return false;
        d->BeginField(request);
        Common::GUID named;
        Binding::Detail::ReadArgumentStrictly(*d, named, "jobID", 0);
        return named == jobId;
    } catch (const Common::Error&) {
        return false;
    }
}

}  // namespace

DispatcherImpl::DispatcherImpl() : m_factory(Communication::CreateMessageFactory().release()) {}

Common::Error DispatcherImpl::RegisterComponent(std::unique_ptr<ComponentStub> stub)
{
    if (!stub)
        return Common::Error::NoError();
    const uint32_t number = stub->GetComponentInfo().GetComponentId();
    if (!m_stubs.count(number))
        m_stubs.emplace(number, boost::shared_ptr<ComponentStub>(stub.release()));
    return Common::Error::NoError();
}

void DispatcherImpl::OnJobRequest(const Common::GUID& jobId, Communication::Conversation* conversation,
                                  const uint64_t* number, Communication::RequestMessage& request)
{
    Serve(&jobId, conversation, number, request);
}

void DispatcherImpl::OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                               Communication::RequestMessage& request, const uint64_t*)
{
    Serve(nullptr, conversation, number, request);
}

void DispatcherImpl::Serve(const Common::GUID* jobId, Communication::Conversation* conversation,
                           const uint64_t* numberIn, Communication::RequestMessage& request)
{
    auto found = m_stubs.find(request.GetComponentId());
    if (found == m_stubs.end() || !conversation || !numberIn)
        return;
    const uint64_t number = *numberIn;
    const boost::shared_ptr<ComponentStub> stub = found->second;
    auto handler = boost::make_shared<CompletionHandlerImpl>(conversation, number, m_factory);

    const Connectivity::Packet& body = request.GetBody();
    Binding::Detail::FormatterHeader header;
    const uint8_t* position = Binding::Detail::ReadFormatterHeader(body.Data(), body.Size(), header);
    if (!position || !header.IsCurrentVersion()) {
        Refuse(conversation, number, kSiteBadHeader, "The call body has no formatter header of version 1.1.",
               Common::Trace::kDebug);
        return;
    }
    uint64_t remaining = body.Size() - Binding::Detail::kFormatterHeaderSize;
    ParametersMap unused;
    ReadPropertiesBlock(position, remaining, unused);

    const uint64_t version = std::min<uint64_t>(request.GetInterfaceVersion(), stub->GetComponentInfo().GetHighestVersion());
    if (!jobId || !NamesJob(position, remaining, version, *jobId)) {
        Refuse(conversation, number, kSiteOtherJob, "The request does not name the job whose conversation it came on.",
               Common::Trace::kWarning);
        return;
    }
    std::unique_ptr<Routine> routine;
    try {
        stub->CreateRoutine(routine, request.GetMethodId(), position, remaining, version, handler);
    } catch (const Common::Error& e) {
        // The stub's own error: logged as a stub logs it, and no reply.
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return;
    }
    if (!routine)
        return;
    // The routine answers through the handler; its result is that answer.
    Common::Error ignored;
    Binding::Detail::RunCatching(*routine, ignored);
}

void SetCallbackStubsHook(CallbackStubsHook hook) { g_stubsHook.store(hook); }
CallbackStubsHook GetCallbackStubsHook() { return g_stubsHook.load(); }

DispatcherImpl& GetCallbackDispatcher()
{
    static std::atomic<DispatcherImpl*> instance{nullptr};
    if (DispatcherImpl* made = instance.load())
        return *made;
    Common::RecursiveLockGuard hold(Common::StartupLock());
    if (DispatcherImpl* made = instance.load())
        return *made;
    // Kept until the process ends: a job's conversation may still deliver while static
    // objects are destroyed.
    DispatcherImpl* made = new DispatcherImpl;
    if (CallbackStubsHook hook = GetCallbackStubsHook())
        hook(*made);
    instance.store(made);
    return *made;
}

}  // namespace Core
