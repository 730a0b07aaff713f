#pragma once
// Test support for the scheduler and the task store: a task manager that records the runs
// the scheduler asks for, an operational context of a chosen user, and the resource setting
// of the components behaviour. Tests only.
#include "common/resource.h"
#include "common/testing/latch.h"
#include "core/zul/owner_access.h"
#include "core/zul/testing/scoped_caller.h"
#include "core/zul/zul_error.h"
#include "tasks/task_manager.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace TasksTesting {

// Only RunNowInternal is used: it records the identifier, answers the result set for it
// (success by default) and, while `hold` is set, waits until released.
class RunRecorder : public TaskManagement::TaskManager {
public:
    Common::Error GetIDs(uint32_t, bool, TaskManagement::TaskIdList&) const override { return Common::Error(); }
    Common::Error GetList(const TaskManagement::TaskIdList&, bool, TaskManagement::DeployedTaskList&) const override
    {
        return Common::Error();
    }
    Common::Error Deploy(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error Remove(const Common::GUID&) override { return Common::Error(); }
    Common::Error Modify(const TaskManagement::Task&) override { return Common::Error(); }
    Common::Error RunNow(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error GetCapabilities(TaskManagement::Capabilities&) const override { return Common::Error(); }
    Common::Error Stop(const Common::GUID&, bool) override { return Common::Error(); }
    Common::Error GetIDsByFilter(const TaskManagement::TaskFilter&, TaskManagement::TaskIdList&) const override
    {
        return Common::Error();
    }

    Common::Error RunNowInternal(const Common::GUID& id) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_runs.push_back(id);
        ++m_running;
        if (m_running > m_mostAtOnce)
            m_mostAtOnce = m_running;
        m_changed.notify_all();
        m_changed.wait(g, [this] { return !m_hold; });
        --m_running;
        auto thrown = m_throws.find(id);
        if (thrown != m_throws.end())
            throw thrown->second;
        auto it = m_results.find(id);
        return it == m_results.end() ? Common::Error() : it->second;
    }

    void SetResult(const Common::GUID& id, const Common::Error& result)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_results[id] = result;
    }
    void SetThrows(const Common::GUID& id, const Common::Error& thrown)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_throws[id] = thrown;
    }
    void Hold()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_hold = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }
    // True once `count` runs began, within the limit.
    bool WaitForRuns(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, limit, [&] { return m_runs.size() >= count; });
    }
    std::vector<Common::GUID> Runs()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_runs;
    }
    int MostAtOnce()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_mostAtOnce;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Common::GUID> m_runs;
    std::map<Common::GUID, Common::Error, Common::GuidLessOrder> m_results;
    std::map<Common::GUID, Common::Error, Common::GuidLessOrder> m_throws;
    bool m_hold = false;
    int m_running = 0;
    int m_mostAtOnce = 0;
};

// Every thread runs in the context of `user`, privileged or not, while one lives.
typedef ZULTesting::ScopedCaller ScopedContext;

// The resource file of this build as far as the task store needs it.
const char kStoreResource[] =
    "<value key=\"components_behavior\">QRV</value>"
    "<value key=\"cur_machineid_valuename\">CurrentMachineID</value>"
    "<value key=\"machine_manager_key\">Software\\Vornite\\PlateMarshal\\Settings\\MachineManager</value>";

inline bool LoadBehaviorResource(const std::string& values = kStoreResource)
{
    std::string doc = "<resource>" + values + "</resource>";
    return Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess();
}

}  // namespace TasksTesting
