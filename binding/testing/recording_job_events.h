#pragma once
// Test support: a job handler that writes down what it is told, in order, as short words
// ("started", "failed 0xAD0007", "cancelled", "finished", ...), keeps the messages of the
// progress reports, and sets a latch for each report a test may wait for. Tests only.
#include "binding/job_control.h"
#include "common/testing/latch.h"
#include "core/records/progress.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace BindingTesting {

// An error code as the handler writes it down: "0x" and upper-case hex digits.
inline std::string HexCode(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

class RecordingJobEvents : public JobManagement::JobHandler {
public:
    void OnCompleted() override { Add("completed"); }
    void OnFailed(const Common::Error& e) override { Add("failed " + HexCode(e.Code())); }
    void OnProgress(const Core::Progress& p) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_progress.push_back(p.GetMessage());
        }
        progressed.Set();
    }
    void OnStarted() override { Add("started"); }
    void OnFinished() override
    {
        Add("finished");
        finished.Set();
    }
    void OnCallback(const Core::ParametersMap&) override {}
    void OnCancelled() override
    {
        Add("cancelled");
        cancelled.Set();
    }
    void OnCancelFailed(const Common::Error& e) override { Add("cancel failed " + HexCode(e.Code())); }

    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_seen;
    }
    std::vector<std::u16string> ProgressMessages()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_progress;
    }
    CommonTesting::Latch progressed, finished, cancelled;

private:
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_seen.push_back(e);
    }
    std::mutex m_lock;
    std::vector<std::string> m_seen;
    std::vector<std::u16string> m_progress;
};

}  // namespace BindingTesting
