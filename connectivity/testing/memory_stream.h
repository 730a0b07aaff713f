#pragma once
// A stream socket over bytes in memory, for fuzz targets: reads take the given bytes in
// order and then see the end of the stream; writes are kept (or dropped). It has no
// descriptor and cannot be handed over. Not for tests that need a real socket.
#include "network/network_error.h"
#include "network/stream_socket.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ConnectTesting {

class MemoryStream : public Network::StreamSocket {
public:
    MemoryStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3) override
    {
        m_written += (p1 ? n1 : 0) + (p2 ? n2 : 0) + (p3 ? n3 : 0);
        return !m_interrupted;
    }
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override
    {
        size_t total = Take(a1, a1 ? n1 : 0);
        if (partial && total > 0)
            return total;
        return total + Take(a2, a2 ? n2 : 0);
    }
    void Interrupt() override { m_interrupted = true; }
    bool ShutdownSend() override { return true; }
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override
    {
        Network::ThrowError(1, Network::ErrorCode::kGeneral, "A memory stream cannot be handed over.");
    }
    Network::SocketDescriptor* GetDescriptor() override { return nullptr; }

    size_t Written() const { return m_written; }

private:
    size_t Take(void* out, size_t n)
    {
        if (m_interrupted)
            return 0;
        size_t k = std::min(n, m_size - m_at);
        if (k)
            std::memcpy(out, m_data + m_at, k);
        m_at += k;
        return k;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    size_t m_written = 0;
    bool m_interrupted = false;
};

}  // namespace ConnectTesting
