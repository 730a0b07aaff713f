#pragma once
// Test support for progress delivery: a job handler that records what it is told, can be
// held inside a delivery by a latch, and can be made to throw. Tests only.
#include "binding/job_control.h"
#include "common/testing/latch.h"
#include "core/records/progress.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace ProgressTesting {

class RecordingJobHandler : public JobManagement::JobHandler {
public:
    void OnCompleted() override {}
    void OnFailed(const Common::Error&) override {}
    void OnProgress(const Core::Progress& progress) override
    {
        Enter();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_progress.push_back(progress);
        }
        Leave();
    }
    void OnStarted() override {}
    void OnFinished() override {}
    void OnCallback(const Core::ParametersMap& arguments) override
    {
        Enter();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_callbacks.push_back(arguments);
        }
        Leave();
    }

    std::vector<Core::Progress> Progress()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_progress;
    }
    std::vector<Core::ParametersMap> Callbacks()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_callbacks;
    }

    // Set when a delivery has entered the handler; the handler then waits for `release`.
    CommonTesting::Latch entered;
    CommonTesting::Latch* release = nullptr;
    // Thrown after the call was recorded.
    bool fail = false;
    std::atomic<bool> inside{false};

private:
    void Enter()
    {
        inside = true;
        entered.Set();
        if (release)
            release->Wait();
    }
    void Leave()
    {
        inside = false;
        if (fail)
            throw Common::Error(1, 0x777);
    }

    std::mutex m_lock;
    std::vector<Core::Progress> m_progress;
    std::vector<Core::ParametersMap> m_callbacks;
};

}  // namespace ProgressTesting
