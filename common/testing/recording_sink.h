#pragma once
// For tests that check what was logged: a trace sink that keeps what it is given, and scopes
// that register one and set the trace threshold for their life. Tests only.
#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CommonTesting {

class RecordingSink : public Common::Trace::Sink {
public:
    // An error as it was logged.
    struct Entry {
        uint32_t level;
        Common::Error error;
    };
    struct Message {
        uint32_t level, source, code;
        std::u16string text;
    };

    void WriteError(uint32_t level, const Common::Error& error) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_errors.push_back(Entry{level, error});
    }
    void WriteMessage(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back(Message{level, source, code, text});
    }

    std::vector<Entry> Errors()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_errors;
    }
    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_messages;
    }
    // How many errors of the code were logged at the level.
    size_t Count(uint32_t level, uint32_t code)
    {
        size_t n = 0;
        for (const Entry& e : Errors())
            n += e.level == level && e.error.Code() == code;
        return n;
    }
    // True when an error with the code was logged (anywhere in its chain).
    bool LoggedCode(uint32_t code)
    {
        for (const Entry& e : Errors())
            if (e.error.FindCause(code).Code() == code)
                return true;
        return false;
    }
    // True when an error whose text, or the text of one of its reasons, holds `part` was
    // logged.
    bool LoggedText(const std::string& part)
    {
        for (const Entry& e : Errors())
            for (Common::Error x = e.error; x.IsFailure(); x = x.Reason())
                if (Common::WideToUtf8(x.Text()).find(part) != std::string::npos)
                    return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<Entry> m_errors;
    std::vector<Message> m_messages;
};

// Sets the trace threshold for its life.
class ScopedThreshold {
public:
    explicit ScopedThreshold(uint32_t level) : m_saved(Common::Trace::GetThreshold())
    {
        Common::Trace::SetThreshold(level);
    }
    ~ScopedThreshold() { Common::Trace::SetThreshold(m_saved); }
    ScopedThreshold(const ScopedThreshold&) = delete;
    ScopedThreshold& operator=(const ScopedThreshold&) = delete;

private:
    uint32_t m_saved;
};

// Registers a recording sink for its life. Given a threshold (Common::Trace::kDebug lets
// every level pass), that threshold holds meanwhile; else the threshold is left as it is.
class ScopedSink {
public:
    ScopedSink() : m_sink(boost::make_shared<RecordingSink>()) { Common::CompositeTraceLogic::Register(m_sink); }
    explicit ScopedSink(uint32_t threshold)
        : m_threshold(std::in_place, threshold), m_sink(boost::make_shared<RecordingSink>())
    {
        Common::CompositeTraceLogic::Register(m_sink);
    }
    ~ScopedSink() { Common::CompositeTraceLogic::Unregister(m_sink); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

    RecordingSink& operator*() const { return *m_sink; }
    RecordingSink* operator->() const { return m_sink.get(); }

private:
    std::optional<ScopedThreshold> m_threshold;  // restored after the sink is unregistered
    boost::shared_ptr<RecordingSink> m_sink;
};

}  // namespace CommonTesting
