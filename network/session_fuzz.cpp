// Feeds a session the bytes of a peer: whatever they hold, the session ends cleanly when
// they run out, and the channels it reported can be read and dropped.
// The input leaves threads running, so leaks are checked once, at the end.
// fuzz-option: -detect_leaks=0
#include "network/session.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The peer's bytes, handed out once a channel of our own is open; what is written goes
// nowhere.
class FedStream : public Network::StreamSocket {
public:
    FedStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    void Open()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    bool SetNoDelay(bool) override { return true; }
    bool WriteGather(const void*, size_t, const void*, size_t, const void*, size_t) override { return !m_interrupted; }
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool) override
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait(l, [&] { return m_open || m_interrupted; });
        if (m_interrupted)
            return 0;
        size_t total = 0;
        void* areas[2] = {a1, a2};
        size_t sizes[2] = {a1 ? n1 : 0, a2 ? n2 : 0};
        for (int i = 0; i < 2; ++i) {
            size_t take = std::min(sizes[i], m_size - m_at);
            if (take)
                std::memcpy(areas[i], m_data + m_at, take);
            m_at += take;
            total += take;
        }
        return total;
    }
    void Interrupt() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_interrupted = true;
        m_cv.notify_all();
    }
    bool ShutdownSend() override { return true; }
    void Serialize(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}
    Network::SocketDescriptor* GetDescriptor() override { return nullptr; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
    std::atomic<bool> m_interrupted{false};
};

class Keeper : public Network::ChannelListener {
public:
    void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t*, size_t) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (channels.size() < 64)
            channels.push_back(std::move(channel));
    }
    std::mutex lock;
    std::vector<std::unique_ptr<Network::StreamSocket>> channels;
};

void Drain(Network::StreamSocket& channel)
{
    uint8_t buf[4096];
    while (channel.ReadAll(buf, sizeof buf, nullptr, 0, true) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto keeper = boost::make_shared<Keeper>();
    std::unique_ptr<FedStream> owned(new FedStream(data, size));
    FedStream* stream = owned.get();
    Network::SessionParameters p;
    p.maxPeerChannels = 8;
    p.receiveWindow = 4096;
    boost::shared_ptr<Network::PooledBufferAllocator> pool = Network::CreatePooledBufferAllocator(65536);
    boost::shared_ptr<Network::Session> session = Network::CreateSession(std::move(owned), keeper, 0, pool, &p);
    std::unique_ptr<Network::StreamSocket> mine = session->OpenChannel("x", 1, 0);
    stream->Open();
    if (!session->WaitClosed(10000))
        __builtin_trap();
    if (mine)
        Drain(*mine);
    session->Close();
    std::vector<std::unique_ptr<Network::StreamSocket>> channels;
    {
        std::lock_guard<std::mutex> g(keeper->lock);
        channels.swap(keeper->channels);
    }
    for (auto& c : channels)
        Drain(*c);
    channels.clear();
    // A close does not wait for a dispatcher that is inside our callback; wait here until the
    // session's threads have let go of the listener and of the session itself (which holds
    // the pool), so that nothing of this input outlives it.
    boost::weak_ptr<Keeper> listener = keeper;
    boost::weak_ptr<Network::PooledBufferAllocator> core = pool;
    keeper.reset();
    pool.reset();
    session.reset();
    mine.reset();
    for (int i = 0; i < 10000 && !(listener.expired() && core.expired()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!listener.expired() || !core.expired())
        __builtin_trap();
    return 0;
}
