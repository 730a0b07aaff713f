#pragma once
// Test support: a recording task manager that also keeps the runs asked for after
// deployment. Those are asked on a thread of their own, after the apply has returned, so a
// test waits for them before the manager goes. Tests only.
#include "policy/appliers/testing/applier_fixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ApplierTesting {

class RunCountingTaskManager : public RecordingTaskManager {
public:
    Common::Error RunNow(const Common::GUID& id, bool allowDeferredRun) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        runs.push_back(std::make_pair(Common::GuidToString(id), allowDeferredRun));
        m_changed.notify_all();
        return Common::Error();
    }
    // Whether `count` runs were asked for within a bound.
    bool WaitForRuns(size_t count)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(20), [&] { return runs.size() >= count; });
    }
    size_t RunCount()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return runs.size();
    }

    // The task's GUID text and the deferred-run permission of each run.
    std::vector<std::pair<std::string, bool>> runs;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

}  // namespace ApplierTesting
