#include "connectivity/communication/conversation_impl.h"

#include "common/trace.h"
#include "connectivity/communication/conversation_frame.h"
#include "connectivity/connectivity_error.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace Communication {

namespace {

enum : uint64_t {
    kSiteNoId = 0x00AE010500000011ull,
    kSiteConversationGone = 0x00AE010500000012ull,
    kSiteConnectionLost = 0x00AE010500000013ull,
    kSiteStartFailed = 0x00AE010500000014ull,
};

typedef bool (*SwapFunction)(Network::MultithreadFramework&, uint32_t, uint32_t);

// Throws what Parse reported.
void Check(const Common::Error& result)
{
    if (result.IsFailure())
        throw result;
}

}  // namespace

RequestHandlerCrutch::RequestHandlerCrutch(const boost::weak_ptr<RequestHandler>& handler,
                                           const boost::weak_ptr<ConversationImpl>& conversation, uint64_t number)
    : m_requestHandler(handler),
      m_conversation(conversation),
      m_number(number)
{
    SetState(kStarted);
}

RequestHandlerCrutch::~RequestHandlerCrutch() = default;

void RequestHandlerCrutch::Cancel()
{
    Common::CriticalSectionGuard g(m_lock);
    Stop(nullptr);
}

void RequestHandlerCrutch::OnReply(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet& packet)
{
    const ConversationFrame frame = ConversationFrame::Read(packet);
    // A view on the reader's buffer, valid while the handler runs: a handler that keeps the
    // reply copies what it keeps.
    const PacketImpl payload(frame.payload, frame.payloadSize);
    ReplyMessageImpl reply;
    Common::Error result;
    reply.ParseInPlace(result, payload);
    Check(result);

    boost::shared_ptr<RequestHandler> handler = m_requestHandler.lock();
    boost::shared_ptr<ConversationImpl> conversation = m_conversation.lock();
    if (!conversation) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error::FromCatalogue(kSiteConversationGone, ErrorCode::kConversationGone,
                                                             kTextConversationGone));
        return;
    }
    if (!handler)
        return;  // the crutch stays until the conversation closes or goes
    {
        Common::CriticalSectionGuard g(m_lock);
        if (GetState() != kStarted)
            return;
        uint64_t number = frame.number;
        handler->OnReply(conversation.get(), &number, reply);
        Stop(nullptr);
    }
    // By our own number, not by the reference the peer put into the frame: a peer must not
    // be able to end the wait of another request by naming it.
    conversation->RemoveRequest(m_number);
}

ConversationImpl::ConversationImpl(const Common::GUID& id, std::unique_ptr<Connectivity::Connection> connection,
                                   ConversationHandler* handler, ConnectionInfoListener* listener,
                                   uint8_t messageVersion)
    : m_connection(std::move(connection)),
      m_factory(CreateMessageFactory()),
      m_messageVersion(messageVersion),
      m_handler(handler),
      m_infoListener(listener),
      m_id(id)
{
}

ConversationImpl::~ConversationImpl()
{
    // Detaches from the connection; waits for a delivery in progress.
    Network::MultithreadFramework::Stop(nullptr);
    m_connection.reset();
    {
        Common::CriticalSectionGuard g(m_incomingLock);
        m_incoming.clear();
    }
    {
        Common::CriticalSectionGuard g(m_requestsLock);
        m_requests.clear();
    }
    m_factory.reset();
}

bool ConversationImpl::Transition(SwapFunction swap, uint32_t newState)
{
    switch (newState) {
    case kConversationOpen:
        return swap(*this, kConversationStopped, kConversationOpen) || swap(*this, kConversationClosed, kConversationOpen);
    case kConversationClosing:
        return swap(*this, kConversationOpen, kConversationClosing);
    case kConversationClosed:
        return swap(*this, kConversationClosing, kConversationClosed);
    case kConversationStopped:
        return swap(*this, kConversationOpen, kConversationStopped) ||
               swap(*this, kConversationClosing, kConversationStopped) ||
               swap(*this, kConversationClosed, kConversationStopped);
    default:
        return false;
    }
}

bool ConversationImpl::OnStart(void*)
{
    if (!m_connection || !m_connection->IsOpen())
        return false;
    m_connection->SetStatusHandler(this);
    m_connection->SetRequestHandler(this);
    try {
        m_connection->Start();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        m_connection->SetStatusHandler(nullptr);
        m_connection->SetRequestHandler(nullptr);
        return false;
    }
    return true;
}

bool ConversationImpl::OnStop(void*)
{
    if (m_connection) {
        m_connection->SetStatusHandler(nullptr);
        m_connection->SetRequestHandler(nullptr);
    }
    return true;
}

void ConversationImpl::Start() { Network::MultithreadFramework::Start(nullptr); }

void ConversationImpl::SetHandler(ConversationHandler* handler)
{
    Common::CriticalSectionGuard g(m_handlerLock);
    m_handler = handler;
}

uint64_t ConversationImpl::NextNumber()
{
    Common::CriticalSectionGuard g(m_counterLock);
    if (m_lastNumber == ~0ull)
        m_lastNumber = 0;
    return ++m_lastNumber;
}

bool ConversationImpl::Send(uint64_t number, uint64_t reference, uint32_t kind, const Connectivity::Packet* payload,
                            const boost::weak_ptr<Connectivity::ReplyHandler>& handler)
{
    FramePacket frame(number, reference, m_id, kind, payload);
    return m_connection->SendRequest(frame, handler, 0);
}

uint64_t ConversationImpl::SendRequest(RequestMessage& request, const boost::weak_ptr<RequestHandler>& handler,
                                       const uint64_t* context)
{
    if (GetState() != kConversationOpen)
        return 0;
    const uint8_t version = m_messageVersion.load();
    const Connectivity::Packet& payload = request.ConvertMessageHeaderVersion(version);
    const uint64_t number = NextNumber();
    return SendTracked(number, context ? *context : 0, kFrameRequest, &payload, handler) ? number : 0;
}

bool ConversationImpl::Cancel(const uint64_t* number, const boost::weak_ptr<RequestHandler>& handler)
{
    if (GetState() != kConversationOpen || !number)
        return false;
    // The crutch of the cancelled request stays: whether its reply still comes is the peer's.
    return SendTracked(NextNumber(), *number, kFrameCancel, nullptr, handler);
}

bool ConversationImpl::SendTracked(uint64_t number, uint64_t reference, uint32_t kind,
                                   const Connectivity::Packet* payload, const boost::weak_ptr<RequestHandler>& handler)
{
    boost::shared_ptr<RequestHandlerCrutch> crutch =
        boost::make_shared<RequestHandlerCrutch>(handler, weak_from_this(), number);
    {
        Common::CriticalSectionGuard g(m_requestsLock);
        m_requests[number] = crutch;
    }
    if (Send(number, reference, kind, payload, crutch))
        return true;
    RemoveRequest(number);
    return false;
}

void ConversationImpl::RemoveRequest(uint64_t number)
{
    boost::shared_ptr<RequestHandlerCrutch> crutch;
    {
        Common::CriticalSectionGuard g(m_requestsLock);
        auto it = m_requests.find(number);
        if (it == m_requests.end())
            return;
        crutch = it->second;
        m_requests.erase(it);
    }
    crutch->Cancel();
}

bool ConversationImpl::StopRequests()
{
    std::vector<boost::shared_ptr<RequestHandlerCrutch>> crutches;
    {
        Common::CriticalSectionGuard g(m_requestsLock);
        for (auto& entry : m_requests)
            crutches.push_back(entry.second);
    }
    // Outside the map's lock: stopping waits for a delivery in progress, which itself takes
    // the map's lock when it is done.
    for (auto& crutch : crutches)
        crutch->Cancel();
    return !crutches.empty();
}

void ConversationImpl::Close()
{
    if (!SetState(kConversationClosing))
        return;
    if (!StopRequests())
        return;  // nothing outstanding: the peer needs to hear nothing
    const uint64_t number = NextNumber();
    boost::shared_ptr<Connectivity::ReplyHandler> self(shared_from_this());
    Send(number, 0, kFrameClose, nullptr, self);
}

bool ConversationImpl::SendReply(ReplyMessage& reply, const uint64_t* number)
{
    if (GetState() != kConversationOpen || !number)
        return false;
    uint64_t packetId = 0;
    if (!TakeIncoming(*number, packetId))
        return false;
    FramePacket frame(0, *number, m_id, kFrameReply, &reply.GetPacket());
    return m_connection->SendReply(&packetId, frame);
}

void ConversationImpl::RecordIncoming(uint64_t number, uint64_t packetId)
{
    Common::CriticalSectionGuard g(m_incomingLock);
    m_incoming.emplace(number, packetId);  // an existing entry is kept
}

bool ConversationImpl::TakeIncoming(uint64_t number, uint64_t& packetId)
{
    Common::CriticalSectionGuard g(m_incomingLock);
    auto it = m_incoming.find(number);
    if (it == m_incoming.end())
        return false;
    packetId = it->second;
    m_incoming.erase(it);
    return true;
}

void ConversationImpl::AnswerClose(uint64_t number)
{
    if (!SetState(kConversationClosing))
        return;  // not open: the close is not answered
    StopRequests();
    uint64_t packetId = 0;
    if (TakeIncoming(number, packetId)) {
        std::unique_ptr<ReplyMessage> reply = m_factory->CreateReply(Common::Error::NoError(), nullptr, 0);
        FramePacket frame(0, number, m_id, kFrameClose, &reply->GetPacket());
        m_connection->SendReply(&packetId, frame);
    }
    SetState(kConversationClosed);
}

void ConversationImpl::Incoming(bool notification, const uint64_t* id, const Connectivity::Packet& packet)
{
    // Keeps this conversation alive should its handler drop the last reference inside.
    boost::shared_ptr<ConversationImpl> self = weak_from_this().lock();
    const ConversationFrame frame = ConversationFrame::Read(packet);
    if (frame.kind == kFrameClose) {
        RecordIncoming(frame.number, *id);
        Common::CriticalSectionGuard g(m_handlerLock);
        if (m_handler) {
            m_handler->OnCancel(&m_id);
            AnswerClose(frame.number);
        }
        return;
    }
    if (frame.kind == kFrameCancel) {
        RecordIncoming(frame.number, *id);
        Common::CriticalSectionGuard g(m_handlerLock);
        if (m_handler)
            m_handler->OnCancelRequest(&m_id, &frame.number, &frame.reference);
        return;
    }
    // A view on the reader's buffer, valid while the handler runs (the handler's contract).
    const PacketImpl payload(frame.payload, frame.payloadSize);
    RequestMessageImpl request;
    Common::Error result;
    request.ParseInPlace(result, payload, m_messageVersion.load());
    Check(result);
    // A notification expects no reply and gets no entry, so it cannot be answered.
    if (!notification)
        RecordIncoming(frame.number, *id);
    Common::CriticalSectionGuard g(m_handlerLock);
    if (m_handler) {
        const uint64_t zero = 0;
        m_handler->OnRequest(this, &frame.number, request, &zero);
    }
}

void ConversationImpl::OnRequest(Connectivity::Connection*, const uint64_t* id, const Connectivity::Packet& request)
{
    Incoming(false, id, request);
}

void ConversationImpl::OnNotification(Connectivity::Connection*, const uint64_t* id,
                                      const Connectivity::Packet& request)
{
    Incoming(true, id, request);
}

void ConversationImpl::OnReply(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet& reply)
{
    const ConversationFrame frame = ConversationFrame::Read(reply);
    if (frame.kind == kFrameClose)
        SetState(kConversationClosed);
}

void ConversationImpl::OnClientInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo* info)
{
    boost::shared_ptr<ConversationImpl> self = weak_from_this().lock();
    if (info)
        m_messageVersion.store(info->messageVersion);
    if (m_infoListener)
        m_infoListener->OnConnectionInfo(connection, info);
}

void ConversationImpl::OnClosed(Connectivity::Connection*)
{
    boost::shared_ptr<ConversationImpl> self = weak_from_this().lock();
    {
        Common::CriticalSectionGuard g(m_handlerLock);
        if (m_handler)
            m_handler->OnError(Common::Error::FromCatalogue(kSiteConnectionLost, ErrorCode::kConnectionLost,
                                                            kTextConnectionLost));
    }
    // Outside the handler's lock: detaching takes the connection's request lock, which a
    // delivery on the reader thread may hold while it waits for the handler's lock.
    Network::MultithreadFramework::Stop(nullptr);
}

void ConversationImpl::OnError(Connectivity::Connection*, const Common::Error& error)
{
    boost::shared_ptr<ConversationImpl> self = weak_from_this().lock();
    Common::CriticalSectionGuard g(m_handlerLock);
    if (m_handler)
        m_handler->OnError(error);
}

void ConversationFactoryImpl::CreateConversation(std::unique_ptr<Conversation>& conversation,
                                                 std::unique_ptr<Connectivity::Connection> connection,
                                                 ConversationHandler* handler)
{
    conversation = Communication::CreateConversation(std::move(connection), handler, nullptr, m_messageVersion);
}

void ConversationFactoryImpl::CreateConversation(std::unique_ptr<Conversation>& conversation,
                                                 std::unique_ptr<Connectivity::Connection> connection)
{
    conversation = Communication::CreateConversation(std::move(connection), nullptr, nullptr, m_messageVersion);
}

std::unique_ptr<ConversationFactory> CreateConversationFactory(uint8_t messageVersion)
{
    return std::unique_ptr<ConversationFactory>(new ConversationFactoryImpl(messageVersion));
}

std::unique_ptr<ConversationInner> CreateUnstartedConversation(std::unique_ptr<Connectivity::Connection> connection,
                                                               ConversationHandler* handler,
                                                               ConnectionInfoListener* listener,
                                                               uint8_t messageVersion)
{
    Common::GUID id;
    if (!Common::Guid::CreateRandom(id))
        throw Common::Error(kSiteNoId, ErrorCode::kNoConversationId, "No random conversation identifier");
    boost::shared_ptr<ConversationImpl> impl =
        boost::make_shared<ConversationImpl>(id, std::move(connection), handler, listener, messageVersion);
    return std::unique_ptr<ConversationInner>(new ConversationProxy(impl));
}

std::unique_ptr<Conversation> CreateConversation(std::unique_ptr<Connectivity::Connection> connection,
                                                 ConversationHandler* handler, ConnectionInfoListener* listener,
                                                 uint8_t messageVersion)
{
    std::unique_ptr<ConversationInner> conversation =
        CreateUnstartedConversation(std::move(connection), handler, listener, messageVersion);
    conversation->Start();
    return std::unique_ptr<Conversation>(conversation.release());
}

}  // namespace Communication
