#pragma once
// Connectivity::PipeProxy: a pipe shared by the connection that reads and writes it and the
// server that must be able to close it and learn when it is gone. The proxy passes every
// operation to the shared pipe unchanged and, when the connection destroys it, tells the
// server by the pipe's key.
//
// The proxy adds no lock: it runs on whatever thread its user runs, as the pipe would. The
// removal is reported once, on the thread that destroys the proxy.
#include "network/pipe.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Connectivity {

class PipeProxy : public Network::Pipe {
public:
    class RemovePipeCallback {
    public:
        // The proxy of the pipe with this key is gone.
        virtual void OnPipeRemoved(uint64_t key) = 0;
        virtual ~RemovePipeCallback() = default;
    };

    // `pipe` must not be null; `callback` (not owned, must not throw) may be null: the proxy
    // then reports nothing.
    PipeProxy(const boost::shared_ptr<Network::Pipe>& pipe, RemovePipeCallback* callback);
    ~PipeProxy() override;
    PipeProxy(const PipeProxy&) = delete;
    PipeProxy& operator=(const PipeProxy&) = delete;

    // The address of the shared pipe object.
    uint64_t Key() const { return m_key; }
    static uint64_t KeyOf(const Network::Pipe* pipe) { return reinterpret_cast<uintptr_t>(pipe); }

    bool Write(const void* data, size_t size) override { return m_pipe->Write(data, size); }
    // As the pipe writes it: one gather write, not a joined copy or a write per piece.
    bool WriteGather(const Platform::IoPiece* pieces, size_t count) override
    {
        return m_pipe->WriteGather(pieces, count);
    }
    size_t Read(void* buffer, size_t size) override { return m_pipe->Read(buffer, size); }
    size_t ReadPartial(void* buffer, size_t size) override { return m_pipe->ReadPartial(buffer, size); }
    void Close() override { m_pipe->Close(); }
    void Interrupt() override { m_pipe->Interrupt(); }
    bool WriteWithDescriptor(const void* data, size_t size, int descriptor) override
    {
        return m_pipe->WriteWithDescriptor(data, size, descriptor);
    }
    size_t ReadWithDescriptor(void* buffer, size_t size, Platform::Descriptor& received) override
    {
        return m_pipe->ReadWithDescriptor(buffer, size, received);
    }
    bool WriteWithCredentials(const void* data, size_t size, const Platform::PeerCredentials& claim) override
    {
        return m_pipe->WriteWithCredentials(data, size, claim);
    }
    size_t ReadWithCredentials(void* buffer, size_t size, Platform::PeerCredentials& sender) override
    {
        return m_pipe->ReadWithCredentials(buffer, size, sender);
    }
    Platform::TokenRef GetPeerToken() override { return m_pipe->GetPeerToken(); }

private:
    boost::shared_ptr<Network::Pipe> m_pipe;
    uint64_t m_key;
    RemovePipeCallback* m_callback;
};

}  // namespace Connectivity
