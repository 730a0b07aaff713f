#pragma once
// Test support for workers and dispatcher: an inner operational context whose call-back
// the test scripts, a routine made of a function, and a worker handler that records what
// it is told. Tests only.
#include "common/testing/latch.h"
#include "core/dispatch/operational_context.h"
#include "core/dispatch/user_info.h"
#include "core/dispatch/worker.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace DispatchTesting {

class FakeContext : public Core::OperationalContext {
public:
    explicit FakeContext(const Core::ParametersMap& parameters = Core::ParametersMap()) : m_parameters(parameters) {}
    ~FakeContext() override
    {
        if (destroyed)
            destroyed->store(true);
    }

    void GetParameters(Core::ParametersMap& parameters) override { parameters = m_parameters; }
    Core::UserInfo* GetUserInfo() override { return nullptr; }
    void Callback(Common::Error& result, const Core::ParametersMap& input, uint32_t&, Core::ParametersMap&) override
    {
        sentInput = input;
        if (holdSend)
            holdSend->Wait();
        result = sendResult;
    }
    void AbortCallback() override {}
    bool IsCancelled() override { return false; }
    void SetProgress(const Core::Progress&) override {}
    void SetHandler(Core::OperationalHandler* handler) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (handler)
            handlers.push_back(handler);
        else if (!handlers.empty())
            handlers.pop_back();
    }
    uint64_t GetSessionKey() override { return 7; }
    void GetClientName(Common::Error& result, std::u16string& name) override
    {
        name = u"client";
        result = Common::Error();
    }
    uint64_t GetRequestValue() override { return 9; }
    void RegisterStatusHandler(Common::Error& result, Core::ConversationStatusHandler*,
                               boost::shared_ptr<Core::SessionNotifyHolder>&) override
    {
        result = Common::Error(1, 0xB70014);
    }

    // The top handler the worker's context pushed (its wrapped-context handler).
    Core::OperationalHandler* Top()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return handlers.empty() ? nullptr : handlers.back();
    }

    Common::Error sendResult;
    CommonTesting::Latch* holdSend = nullptr;
    Core::ParametersMap sentInput;
    std::vector<Core::OperationalHandler*> handlers;
    std::atomic<bool>* destroyed = nullptr;

private:
    std::mutex m_lock;
    Core::ParametersMap m_parameters;
};

// A caller whose answers the test chooses.
class FakeCaller : public Core::UserInfo {
public:
    explicit FakeCaller(bool administrator = false, std::u16string sid = u"S-1-22-1-1000")
        : administrator(administrator), sid(std::move(sid))
    {
    }
    Common::Error GetUserSid(std::u16string& out) override
    {
        out = sid;
        return Common::Error();
    }
    Common::Error GetUserName(std::u16string& name) override
    {
        name = u"caller";
        return Common::Error();
    }
    Common::Error IsRemoteUser(bool& remote) override
    {
        remote = false;
        return Common::Error();
    }
    // The flag, and `administratorFailure` as the answer's error.
    Common::Error IsAdministrator(bool& out) override
    {
        out = administrator;
        return administratorFailure;
    }
    Common::Error GetPeerFlag(bool& flag) override
    {
        flag = false;
        return Common::Error();
    }
    Common::Error HasServiceRights(bool& rights) override
    {
        rights = false;
        return Common::Error();
    }

    bool administrator;
    std::u16string sid;
    Common::Error administratorFailure;
};

// A request's context whose caller the test chooses (null: a context that names no caller).
class CallerContext : public FakeContext {
public:
    explicit CallerContext(Core::UserInfo* caller, const Core::ParametersMap& parameters = Core::ParametersMap())
        : FakeContext(parameters), m_caller(caller)
    {
    }
    Core::UserInfo* GetUserInfo() override { return m_caller; }

private:
    Core::UserInfo* m_caller;
};

// Makes the context the calling thread's for the scope, as a worker does while a routine
// runs (the module's operational-context bridge must lie beside the test program).
class RunningFor {
public:
    explicit RunningFor(Core::OperationalContext* context)
    {
        Core::GetOperationalContextAccessor().SetOperationalContext(context);
    }
    ~RunningFor() { Core::GetOperationalContextAccessor().SetOperationalContext(nullptr); }
    RunningFor(const RunningFor&) = delete;
    RunningFor& operator=(const RunningFor&) = delete;
};

class FunctionRoutine : public Core::Routine {
public:
    explicit FunctionRoutine(std::function<void(Common::Error&)> body, std::function<void()> onDestroy = nullptr)
        : m_body(std::move(body)), m_onDestroy(std::move(onDestroy))
    {
    }
    ~FunctionRoutine() override
    {
        if (m_onDestroy)
            m_onDestroy();
    }
    void Run(Common::Error& result) override { m_body(result); }

private:
    std::function<void(Common::Error&)> m_body;
    std::function<void()> m_onDestroy;
};

// An operational handler whose cancel answers what the test chose.
class CountingHandler : public Core::OperationalHandler {
public:
    void Cancel(Common::Error& result) override
    {
        ++cancels;
        result = cancelResult;
    }
    void OnDisconnect(Common::Error& result) override
    {
        ++disconnects;
        result = Common::Error();
    }
    std::atomic<int> cancels{0};
    std::atomic<int> disconnects{0};
    Common::Error cancelResult;
};

class RecordingWorkerHandler : public Core::WorkerHandler {
public:
    void OnStarted(uint64_t worker, const Core::ParametersMap& parameters) override
    {
        Add("started " + std::to_string(worker) + " " + std::to_string(parameters.size()));
    }
    void OnProgress(uint64_t worker, const Core::Progress&) override { Add("progress " + std::to_string(worker)); }
    void OnFinished(uint64_t worker, const Common::Error& result) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            results.push_back(result);
        }
        Add("finished " + std::to_string(worker));
    }
    void OnCallback(uint64_t worker, const Core::ParametersMap& input) override
    {
        Add("callback " + std::to_string(worker) + " " + std::to_string(input.size()));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return events;
    }
    std::vector<Common::Error> Results()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return results;
    }

private:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        events.push_back(event);
    }
    std::mutex m_lock;
    std::vector<std::string> events;
    std::vector<Common::Error> results;
};

}  // namespace DispatchTesting
