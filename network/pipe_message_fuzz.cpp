// Reads pipe messages, and the socket state of a transfer, from bytes as a peer sends them.
#include "common/error.h"
#include "network/pipe.h"
#include "network/stream_socket.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    auto read = [&](void* p, size_t n) {
        size_t take = std::min(n, size - at);
        std::memcpy(p, data + at, take);
        at += take;
        return take;
    };
    std::vector<uint8_t> message;
    for (;;) {
        try {
            // A small bound, so that lengths near it are reached by the fuzzer.
            Network::ReadPipeMessage(read, message, 4096);
        } catch (const Common::Error&) {
            break;
        }
        try {
            Network::DeserializeSocket(message, nullptr, nullptr);
        } catch (const Common::Error&) {
        }
    }
    return 0;
}
