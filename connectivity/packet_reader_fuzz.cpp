// Feeds arbitrary bytes, as a peer would send them, through the packet reader into a
// connection whose conversation has requests outstanding and answers what it is asked.
// Read once more into a buffer that lets go of its storage after every other packet, so
// that bodies land in storage of the process's pool that held other bodies of the input:
// every packet read is the stream's own bytes.
#include "common/trace.h"
#include "connectivity/communication/conversation_impl.h"
#include "connectivity/packet_processor.h"
#include "connectivity/stream_socket_connection.h"
#include "connectivity/testing/echo_conversation.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <cstring>

namespace {

// A stream that reads the fuzzer's bytes and swallows whatever is written.
class MemorySocket : public Network::StreamSocket {
public:
    MemorySocket(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void*, size_t, const void*, size_t, const void*, size_t) override { return !m_interrupted; }
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool) override
    {
        size_t got = Take(a1, n1);
        if (got == n1)
            got += Take(a2, n2);
        return got;
    }
    void Interrupt() override { m_interrupted = true; }
    bool ShutdownSend() override { return true; }
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}
    Network::SocketDescriptor* GetDescriptor() override { return nullptr; }

private:
    size_t Take(void* to, size_t n)
    {
        if (!to || m_interrupted)
            return 0;
        const size_t k = n < m_size - m_pos ? n : m_size - m_pos;
        if (k)
            std::memcpy(to, m_data + m_pos, k);
        m_pos += k;
        return k;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_interrupted = false;
};

class Reading : public Communication::RequestHandler {
public:
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        Common::Error error;
        reply.GetError(error);
        (void)Common::ErrorLongText(error);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        Connectivity::SetMaxPacketBodySize(1u << 20);
        Common::Trace::SetThreshold(100);  // refusals are logged; keep the output quiet
        return true;
    }();
    (void)once;

    Connectivity::PacketProcessor reader(std::unique_ptr<Network::StreamSocket>(new MemorySocket(data, size)));
    auto connection = boost::make_shared<Connectivity::StreamSocketConnection>(
        std::unique_ptr<Network::StreamSocket>(new MemorySocket(nullptr, 0)), 1, Connectivity::ConnectionInfo(),
        Connectivity::kNoSessionId);
    ConnectivityTesting::EchoConversation handler;
    auto replies = boost::make_shared<Reading>();
    {
        std::unique_ptr<Connectivity::Connection> proxy(new Connectivity::StreamSocketConnectionProxy(connection));
        auto conversation = boost::make_shared<Communication::ConversationImpl>(
            Common::GUID(), std::move(proxy), &handler, nullptr, 2);
        // Attached by hand: no reader thread, the packets come from the loop below.
        conversation->SetState(Communication::kConversationOpen);
        connection->SetStatusHandler(conversation.get());
        connection->SetRequestHandler(conversation.get());

        std::unique_ptr<Communication::MessageFactory> factory = Communication::CreateMessageFactory();
        Communication::RequestHeader header;
        std::unique_ptr<Communication::RequestMessage> request = factory->CreateRequest(header, "body", 4);
        conversation->SendRequest(*request, replies, nullptr);  // packet 1, request 1
        conversation->SendRequest(*request, replies, nullptr);  // packet 2, request 2
        const uint64_t first = 1;
        conversation->Cancel(&first, replies);  // packet 3, request 3

        uint8_t head[Connectivity::kPacketHeaderSize];
        Connectivity::BodyBuffer buffer(1024);
        uint64_t length = 0;
        while (connection->IsOpen() && reader.ReadPacket(head, buffer, length)) {
            const uint64_t field = Connectivity::PacketHeader::Read(head).field;
            connection->OnPacket(head[6], &field, buffer.Data(), length);
        }
        conversation->SetHandler(nullptr);
    }
    connection.reset();

    // From an empty pool, so that a large body grows its own storage in steps before the
    // storage of earlier bodies is handed on.
    Connectivity::ProcessBodyBufferPool().Clear();
    Connectivity::PacketProcessor again(std::unique_ptr<Network::StreamSocket>(new MemorySocket(data, size)));
    Connectivity::BodyBuffer buffer(1024);
    uint8_t head[Connectivity::kPacketHeaderSize];
    uint64_t length = 0;
    size_t at = 0;
    bool drop = false;
    while (again.ReadPacket(head, buffer, length)) {
        if (size - at < Connectivity::kPacketPrefixSize + length ||
            std::memcmp(head, data + at, sizeof head) != 0 ||
            (length && std::memcmp(buffer.Data(), data + at + Connectivity::kPacketPrefixSize, length) != 0))
            std::abort();
        at += Connectivity::kPacketPrefixSize + length;
        if (drop)
            buffer.Drop();
        drop = !drop;
    }
    return 0;
}
