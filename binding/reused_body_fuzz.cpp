// Feeds call bodies through the path a served call and its reply take, once in buffers
// that are reused from one body to the next, as a connection's packet assembly keeps its
// buffer (holding what longer bodies left behind the shorter ones), with each body read in
// place while it is delivered; and once in a fresh buffer of exactly its size for every
// body, read from a copy. Both must see the same arguments, write the same reply bytes and
// give the caller the same out-arguments, or refuse the same body with the same error.
//
// The input is a list of records: a byte that picks the body's kind and the sizes of the
// pieces it arrives in, three bytes of length (little-endian), then that many bytes. A record
// of an even kind is a request the binding makes of its bytes (the first half a blob, the
// second a text); of an odd kind its bytes are the parameters packet itself.
#include "binding/request.h"
#include "binding/routine.h"
#include "binding/testing/loopback.h"
#include "common/bytes.h"
#include "connectivity/communication/reply_message.h"
#include "connectivity/packet.h"
#include "connectivity/packet_assembly.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using BindingTesting::RecordingHandler;

const char kComponent[] = "Fuzz";
const char kMethod[] = "Echo";

Binding::Detail::MethodDescriptor EchoMethod()
{
    Binding::Detail::MethodDescriptor d(4003, 1, kComponent, kMethod, 1, 1);
    d.SelectedVersion = 1;
    return d;
}

// The served method: its arguments come back as they were seen.
struct Echoer {
    Common::Error Echo(std::vector<uint8_t>& data, std::u16string& text)
    {
        seenData = data;
        seenText = text;
        return Common::Error();
    }
    std::vector<uint8_t> seenData;
    std::u16string seenText;
};

// What serving one parameters packet came to.
struct Served {
    uint32_t refused = 0;  // the code of the error the routine's making threw
    std::vector<uint8_t> data;
    std::u16string text;
    Common::Error result;
    std::vector<uint8_t> reply;

    bool operator==(const Served& o) const
    {
        return refused == o.refused && data == o.data && text == o.text && result.Code() == o.result.Code() &&
               reply == o.reply;
    }
};

Served Serve(const uint8_t* body, uint64_t length)
{
    Served s;
    Echoer echoer;
    auto handler = boost::make_shared<RecordingHandler>();
    std::unique_ptr<Core::Routine> routine;
    try {
        Binding::Detail::CreateRoutine(routine, &echoer, &Echoer::Echo, {kComponent, kMethod, 1}, body, length,
                                       handler, {"data", 0}, {"text", 0});
    } catch (const Common::Error& e) {
        s.refused = e.Code();
        return s;
    }
    Common::Error result;
    routine->Run(result);
    if (handler->calls != 1)
        std::abort();
    s.data = echoer.seenData;
    s.text = echoer.seenText;
    s.result = handler->result;
    s.reply = handler->body;
    return s;
}

// What the caller got back from a reply.
struct Caller {
    uint32_t result = 0;
    std::vector<uint8_t> data{9, 9};
    std::u16string text = u"before";

    bool operator==(const Caller& o) const { return result == o.result && data == o.data && text == o.text; }
};

Caller ReadReply(Communication::ReplyMessage& reply)
{
    Caller c;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(
        EchoMethod(), {c.data, "data", 0}, {c.text, "text", 0});
    Common::Error result;
    request->ReadReply(result, reply);
    c.result = result.Code();
    return c;
}

// A packet assembly kept from one body to the next, fed each framed body in pieces.
class ReusedBuffer {
public:
    ReusedBuffer() : m_assembly(Connectivity::GetMaxPacketBodySize()) {}

    // Frames the body, feeds it in pieces of `step` bytes (the last shorter) and hands the
    // delivered body to `deliver`, inside the delivery.
    template <class F>
    void Deliver(const std::vector<uint8_t>& body, size_t step, F deliver)
    {
        std::vector<uint8_t> framed(Connectivity::kPacketPrefixSize);
        Connectivity::PacketHeader header;
        header.type = Connectivity::kPacketRequest;
        header.Write(framed.data());
        Common::SetU64(framed.data() + Connectivity::kPacketHeaderSize, body.size());
        framed.insert(framed.end(), body.begin(), body.end());
        size_t at = 0;
        while (at < framed.size()) {
            const size_t piece = std::min(step, framed.size() - at);
            const size_t taken = m_assembly.Take(framed.data() + at, piece);
            at += taken;
            if (m_assembly.GetState() == Connectivity::PacketAssembly::kComplete) {
                if (at != framed.size() || m_assembly.Length() != body.size() ||
                    (!body.empty() && std::memcmp(m_assembly.Body(), body.data(), body.size()) != 0))
                    std::abort();
                {
                    Connectivity::DeliveryScope scope(m_assembly.Body(), m_assembly.Length());
                    deliver(m_assembly.Body(), m_assembly.Length());
                }
                m_assembly.Next();
                return;
            }
            if (taken != piece || m_assembly.GetState() != Connectivity::PacketAssembly::kAssembling)
                std::abort();
        }
        std::abort();  // the whole packet was fed
    }

private:
    Connectivity::PacketAssembly m_assembly;
};

// The parameters of a request made of the record's bytes, as the caller's binding makes it.
std::vector<uint8_t> MadeRequest(const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> data(bytes, bytes + size / 2);
    std::u16string text;
    for (size_t i = size / 2; i < size; ++i)
        text.push_back(static_cast<char16_t>(bytes[i] < 0x20 ? u' ' + bytes[i] : bytes[i]));
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(
        EchoMethod(), {data, "data", 0}, {text, "text", 0});
    Core::ParametersMap properties;
    Binding::Detail::StubPacket parameters(nullptr, 0);
    Binding::Detail::SplitRequestMessage(request->GetMessage(), properties, parameters);
    return std::vector<uint8_t>(parameters.Data(), parameters.Data() + parameters.Size());
}

// The reply message's bytes around the routine's reply body.
std::vector<uint8_t> ReplyBytes(const Common::Error& result, const std::vector<uint8_t>& body)
{
    Communication::ReplyMessageImpl reply(result, body.data(), body.size());
    const Connectivity::Packet& whole = reply.GetPacket();
    return std::vector<uint8_t>(whole.Data(), whole.Data() + whole.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReusedBuffer requests, replies;
    size_t at = 0;
    while (size - at >= 4) {
        const uint8_t kind = data[at];
        size_t length = static_cast<size_t>(data[at + 1] | (data[at + 2] << 8) | (data[at + 3] << 16));
        at += 4;
        length = std::min(length, size - at);
        const uint8_t* bytes = data + at;
        at += length;
        const size_t step = 1 + static_cast<size_t>(kind >> 1) * 97;

        std::vector<uint8_t> parameters;
        if (kind & 1) {
            parameters.assign(bytes, bytes + length);
        } else {
            try {
                parameters = MadeRequest(bytes, length);
            } catch (const Common::Error&) {
                continue;  // a text that XML cannot carry is not sent
            }
        }

        // Fresh: a buffer of the body's size alone, read from a copy.
        const std::vector<uint8_t> fresh(parameters);
        const Served alone = Serve(fresh.empty() ? nullptr : fresh.data(), fresh.size());
        // Reused: read where it was delivered.
        Served reused;
        requests.Deliver(parameters, step, [&](const uint8_t* body, uint64_t n) { reused = Serve(body, n); });
        if (!(reused == alone))
            std::abort();
        if (alone.refused != 0)
            continue;

        const std::vector<uint8_t> reply = ReplyBytes(alone.result, alone.reply);
        auto factory = Communication::CreateMessageFactory();
        std::unique_ptr<Communication::ReplyMessage> copied = factory->CreateEmptyReply();
        Common::Error parsed;
        copied->Parse(parsed, Binding::Detail::StubPacket(reply.data(), reply.size()));
        if (parsed.IsFailure())
            std::abort();
        const Caller fromCopy = ReadReply(*copied);
        Caller inPlace;
        replies.Deliver(reply, step, [&](const uint8_t* body, uint64_t n) {
            Communication::ReplyMessageImpl received;
            Common::Error laid;
            received.ParseInPlace(laid, Connectivity::PacketDataProxy(body, n));
            if (laid.IsFailure())
                std::abort();
            inPlace = ReadReply(received);
        });
        if (!(inPlace == fromCopy))
            std::abort();
        // The reply carries back what the method saw.
        if (fromCopy.result == 0 && alone.result.IsSuccess() && (fromCopy.data != alone.data || fromCopy.text != alone.text))
            std::abort();
    }
    return 0;
}
