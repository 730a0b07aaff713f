#pragma once
// A trace sink that keeps what it is given, for tests that check what was logged.
#include "common/trace.h"

#include <boost/make_shared.hpp>

#include <mutex>
#include <vector>

namespace SerializationTesting {

class RecordingSink : public Common::Trace::Sink {
public:
    struct Entry {
        uint32_t level;
        Common::Error error;
    };

    void WriteError(uint32_t level, const Common::Error& error) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.push_back(Entry{level, error});
    }
    void WriteMessage(uint32_t, uint32_t, uint32_t, const std::u16string&) override {}

    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entries;
    }
    // How many errors of the code were logged at the level.
    size_t Count(uint32_t level, uint32_t code)
    {
        size_t n = 0;
        for (const Entry& e : Entries())
            n += e.level == level && e.error.Code() == code;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<Entry> m_entries;
};

// Registers a recording sink for its life.
class SinkScope {
public:
    SinkScope() : m_sink(boost::make_shared<RecordingSink>()) { Common::CompositeTraceLogic::Register(m_sink); }
    ~SinkScope() { Common::CompositeTraceLogic::Unregister(m_sink); }
    RecordingSink& operator*() const { return *m_sink; }
    RecordingSink* operator->() const { return m_sink.get(); }

private:
    boost::shared_ptr<RecordingSink> m_sink;
};

}  // namespace SerializationTesting
