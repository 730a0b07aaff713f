#include "binding/connect_operation.h"

#include "binding/binding_error.h"
#include "common/sync.h"
#include "common/thread.h"
#include "common/trace.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace Binding {

namespace {

enum : uint64_t {
    kSiteNoThread = 0x00AD014200000001ull,
};

class OperationRegistry;
// Built once under the process's start-up lock and never destroyed: finishing operations
// may still look for it while the process ends.
OperationRegistry* g_registry = nullptr;

// The running operations of the process, by address, with their threads.
class OperationRegistry {
public:
    static OperationRegistry& Instance()
    {
        Common::RecursiveLockGuard g(Common::StartupLock());
        if (!g_registry) {
            g_registry = new OperationRegistry;
            std::atexit(&TearDown);
        }
        return *g_registry;
    }

    std::mutex& Lock() { return m_lock; }

    // Under Lock(). A record left under the key is replaced.
    void Record(const ConnectOperation* operation, std::unique_ptr<Common::ThreadAccessor> thread)
    {
        m_records[Key(operation)] = std::move(thread);
    }

    // The operation's thread, once it ran it; null while the process is exiting, when the
    // teardown owns every record.
    std::unique_ptr<Common::ThreadAccessor> Remove(const ConnectOperation* operation)
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::unique_ptr<Common::ThreadAccessor> thread;
        if (m_stopping)
            return thread;
        auto it = m_records.find(Key(operation));
        if (it != m_records.end()) {
            thread = std::move(it->second);
            m_records.erase(it);
        }
        if (m_records.empty())
            m_idle.notify_all();
        return thread;
    }

    bool WaitIdle(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_idle.wait_for(g, std::chrono::milliseconds(milliseconds), [this] { return m_records.empty(); });
    }

private:
    static uint64_t Key(const ConnectOperation* operation)
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(operation));
    }

    // At process exit: waits for every operation still running, in key order.
    static void TearDown()
    {
        OperationRegistry& r = *g_registry;
        std::map<uint64_t, std::unique_ptr<Common::ThreadAccessor>> records;
        {
            std::lock_guard<std::mutex> g(r.m_lock);
            r.m_stopping = true;
            records.swap(r.m_records);
        }
        for (auto& record : records) {
            try {
                record.second->Join();
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kDebug, e);
            }
            record.second.reset();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    std::map<uint64_t, std::unique_ptr<Common::ThreadAccessor>> m_records;
    bool m_stopping = false;
};

uint32_t RunOperation(void* argument)
{
    std::unique_ptr<ConnectOperation> operation(static_cast<ConnectOperation*>(argument));
    try {
        operation->Run();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
    return 0;
}

}  // namespace

ConnectOperation::~ConnectOperation()
{
    // The thread accessor goes after the registry's lock is left.
    std::unique_ptr<Common::ThreadAccessor> thread = OperationRegistry::Instance().Remove(this);
}

RemoteConnectOperation::RemoteConnectOperation(uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                               std::unique_ptr<AccessPoint>* result,
                                               const ServiceBrowserImpl& browser)
    : m_kind(kind), m_statusHandler(statusHandler), m_result(result), m_browser(browser)
{
}

Common::Error RemoteConnectOperation::Run()
{
    // The browser tells the status handler of the access point it made; a failure reaches
    // nobody from here.
    std::unique_ptr<AccessPoint> dropped;
    return m_browser.GetAccessPoint(m_kind, m_statusHandler, m_result ? *m_result : dropped);
}

void StartConnectOperation(Common::Error& result, std::unique_ptr<ConnectOperation> operation)
{
    OperationRegistry& registry = OperationRegistry::Instance();
    std::unique_lock<std::mutex> g(registry.Lock());
    // The record is made before the thread can end: its operation's destructor waits for
    // this lock, so every finished operation finds and removes its own record.
    ConnectOperation* raw = operation.release();
    std::unique_ptr<Common::ThreadAccessor> thread;
    try {
        thread = Common::ThreadAccessor::CreatePoolThread(&RunOperation, raw, Common::ThreadAccessor::kImpersonated);
    } catch (const Common::Error& e) {
        g.unlock();
        delete raw;
        result = Common::Error::FromCatalogue(kSiteNoThread, ErrorCode::kConnectionNotEstablished,
                                              ErrorCode::kTextConnectionNotEstablished);
        result.SetCause(e);
        return;
    }
    registry.Record(raw, std::move(thread));
    result = Common::Error();
}

void CreateRemoteConnectOperation(std::unique_ptr<ConnectOperation>& operation, const ServiceBrowserImpl& browser,
                                  uint32_t kind, AccessPoint::StatusHandler* statusHandler,
                                  std::unique_ptr<AccessPoint>* result)
{
    operation.reset(new RemoteConnectOperation(kind, statusHandler, result, browser));
}

bool WaitForConnectOperations(uint32_t milliseconds)
{
    return OperationRegistry::Instance().WaitIdle(milliseconds);
}

}  // namespace Binding
