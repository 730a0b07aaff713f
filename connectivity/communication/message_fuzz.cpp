// Parses arbitrary bytes as request messages of both layouts, as reply messages and as
// conversation frames, and checks that the layout conversions keep the body.
#include "connectivity/communication/conversation_frame.h"
#include "connectivity/communication/message_factory.h"

#include <cstdlib>
#include <cstring>

namespace {

// Aborts instead of using assert, so a broken check stops the run in builds with NDEBUG too.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool SameBytes(const Connectivity::Packet& p, const std::vector<uint8_t>& bytes)
{
    // An empty vector may have a null data(), which memcmp must not be given even for zero bytes.
    return p.Size() == bytes.size() && (bytes.empty() || std::memcmp(p.Data(), bytes.data(), bytes.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the layout, so an empty input has none, and size - 1 below would wrap.
    if (size < 1)
        return 0;
    // Two bits give 0 to 3: the layouts 1 and 2 and two unknown numbers. For example, 0x06 gives
    // 2.
    const uint8_t version = data[0] & 3;
    const Connectivity::PacketDataProxy packet(data + 1, size - 1);

    Communication::RequestMessageImpl request;
    Common::Error result;
    request.Parse(result, packet, version);
    if (result.IsSuccess()) {
        const Connectivity::Packet& b = request.GetBody();
        // Copied before converting, so that later changes to the message cannot alter the
        // reference.
        const std::vector<uint8_t> body(b.Data(), b.Data() + b.Size());
        const uint32_t component = request.GetComponentId();
        // Goes both ways between the layouts and also asks for version 2 twice in a row.
        for (uint8_t wanted : {1, 2, 2, 1, 2}) {
            const Connectivity::Packet& whole = request.ConvertMessageHeaderVersion(wanted);
            const size_t head = wanted == 2 ? Communication::kRequestHeaderSizeV2 : Communication::kRequestHeaderSizeV1;
            Require(whole.Size() == head + body.size());
            Require(SameBytes(request.GetBody(), body));
            Require(request.GetComponentId() == component);
        }
    }

    Communication::ReplyMessageImpl reply;
    reply.Parse(result, packet);
    if (result.IsSuccess()) {
        // At most, not equal: a reply may have bytes left over after its error.
        Require(reply.GetBody().Size() + reply.GetErrorBytes().Size() + Communication::kReplyHeaderSize <= packet.Size());
        Common::Error error;
        reply.GetError(error);
        (void)Common::ErrorLongText(error);
    }

    // Read refuses a bad frame by throwing Common::Error, which is a normal outcome here. Require
    // aborts instead of throwing, so this catch cannot hide a failed check.
    try {
        Communication::ConversationFrame frame = Communication::ConversationFrame::Read(packet);
        Require(frame.payloadSize + Communication::kFrameHeaderSize == packet.Size());
    } catch (const Common::Error&) {
    }
    return 0;
}
