#include "network/channel_buffer.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <new>
#include <vector>

namespace Network {

namespace {

ChannelBuffer* NewBuffer(size_t size)
{
    try {
        return new ChannelBuffer(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

class DefaultAllocator : public ChannelBufferAllocator {
public:
    boost::shared_ptr<ChannelBuffer> Allocate(size_t size) override
    {
        ChannelBuffer* b = NewBuffer(size == 0 ? 1 : size);
        if (!b)
            return boost::shared_ptr<ChannelBuffer>();
        return boost::shared_ptr<ChannelBuffer>(b);
    }
};

// What the pooled allocator and its outstanding buffers share: buffers may come back after
// the allocator is gone.
struct Pool {
    explicit Pool(size_t l) : limit(l) {}
    ~Pool()
    {
        for (ChannelBuffer* b : free)
            delete b;
    }
    std::mutex lock;
    std::vector<ChannelBuffer*> free;
    size_t pooled = 0;
    const size_t limit;
};

struct ReturnToPool {
    boost::shared_ptr<Pool> pool;
    void operator()(ChannelBuffer* b) const
    {
        if (b->Capacity() == ChannelBufferAllocator::kBlockSize) {
            std::lock_guard<std::mutex> g(pool->lock);
            if (pool->pooled + b->Capacity() <= pool->limit) {
                try {
                    pool->free.push_back(b);
                    pool->pooled += b->Capacity();
                    return;
                } catch (const std::bad_alloc&) {
                }
            }
        }
        delete b;
    }
};

class PooledAllocator : public PooledBufferAllocator {
public:
    explicit PooledAllocator(size_t limit) : m_pool(boost::make_shared<Pool>(limit)) {}

    boost::shared_ptr<ChannelBuffer> Allocate(size_t size) override
    {
        ChannelBuffer* b = nullptr;
        if (size <= kBlockSize) {
            {
                std::lock_guard<std::mutex> g(m_pool->lock);
                if (!m_pool->free.empty()) {
                    b = m_pool->free.back();
                    m_pool->free.pop_back();
                    m_pool->pooled -= b->Capacity();
                }
            }
            if (!b)
                b = NewBuffer(kBlockSize);
        } else {
            b = NewBuffer(size);
        }
        if (!b)
            return boost::shared_ptr<ChannelBuffer>();
        try {
            return boost::shared_ptr<ChannelBuffer>(b, ReturnToPool{m_pool});
        } catch (const std::bad_alloc&) {
            // The holder could not be made; the deleter has already released the buffer.
            return boost::shared_ptr<ChannelBuffer>();
        }
    }

    size_t PooledBytes() const override
    {
        std::lock_guard<std::mutex> g(m_pool->lock);
        return m_pool->pooled;
    }
    size_t Limit() const override { return m_pool->limit; }

private:
    boost::shared_ptr<Pool> m_pool;
};

}  // namespace

boost::shared_ptr<ChannelBufferAllocator> CreateDefaultBufferAllocator()
{
    static boost::shared_ptr<ChannelBufferAllocator>* shared =
        new boost::shared_ptr<ChannelBufferAllocator>(boost::make_shared<DefaultAllocator>());
    return *shared;
}

boost::shared_ptr<PooledBufferAllocator> CreatePooledBufferAllocator(size_t limitBytes)
{
    return boost::make_shared<PooledAllocator>(limitBytes);
}

}  // namespace Network
