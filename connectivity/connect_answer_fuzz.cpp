// The readers of the connect exchange's answers and continuations (codes 0 and 1) and of
// the connect request, fed frames as they arrive: each message read is judged by its
// reader, and what a reader takes must be written back to the same body.
#include "connectivity/connect_messages.h"
#include "connectivity/testing/memory_stream.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Connectivity::MessageConnection connection(
        std::unique_ptr<Network::StreamSocket>(new ConnectTesting::MemoryStream(data, size)), 1024);
    for (int i = 0; i < 64; ++i) {
        uint16_t code = 0;
        Connectivity::NegotiationBuffer buffer;
        if (!connection.ReceiveMessage(code, buffer)) {
            if (buffer.size != 0 || code != 0)
                std::abort();
            if (connection.Unread() == 0 && buffer.status != Connectivity::NegotiationBuffer::kIncomplete)
                std::abort();
            break;
        }
        const std::vector<uint8_t> body(buffer.Body(), buffer.Body() + buffer.size);
        std::vector<uint8_t> again;
        Connectivity::ConnectAnswer answer;
        if (Connectivity::ReadConnectAnswer(body.data(), body.size(), answer)) {
            if (!Connectivity::WriteConnectAnswer(answer, again) || again != body)
                std::abort();
        }
        std::vector<uint8_t> token;
        if (Connectivity::ReadContinuation(body.data(), body.size(), token)) {
            if (!Connectivity::WriteContinuation(token, again) || again != body)
                std::abort();
        }
        Connectivity::ConnectRequest request;
        if (Connectivity::ReadConnectRequest(body.data(), body.size(), request)) {
            if (!Connectivity::WriteConnectRequest(request, again))
                std::abort();
            // The probe byte is read as a flag: compare the rest.
            if (again.size() != body.size() || !std::equal(again.begin() + 1, again.end(), body.begin() + 1))
                std::abort();
        }
    }
    return 0;
}
