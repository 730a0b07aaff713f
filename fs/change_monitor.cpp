#include "fs/change_monitor.h"

#include "common/file_object.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/trace.h"
#include "fs/fs_error.h"
#include "platform/directory_watch.h"
#include "platform/system_error.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace FileSystem {

namespace Detail {

struct WatchEntry {
    i_dir* directory = nullptr;
    boost::intrusive_ptr<i_dir::notification> handler;
    int watch = -1;
    bool armed = true;
    bool removed = false;
    int busy = 0;  // calls collected or under way
};

}  // namespace Detail

namespace {

using Detail::WatchEntry;
typedef boost::shared_ptr<WatchEntry> EntryRef;

thread_local bool t_onMonitorThread = false;

class Monitor {
public:
    static Monitor& Instance()
    {
        static Monitor monitor;
        return monitor;
    }

    ~Monitor()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.Set();
        if (m_thread)
            m_thread->TimedWait(5000);
    }

    Common::Error Add(const EntryRef& entry, const std::string& path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_watch.Valid())
            return SystemError(0x0004020100000001ull, "inotify_init1", Platform::GetLastError(), std::u16string());
        int watch = m_watch.Add(path);
        if (watch < 0)
            return SystemError(0x0004020100000002ull, "inotify_add_watch", Platform::GetLastError(),
                               Common::Utf8ToWide(path));
        if (!m_thread) {
            try {
                m_thread = Common::ThreadAccessor::CreatePoolThread(&Monitor::Run, this, 0);
            } catch (const Common::Error& e) {
                if (m_entries.find(watch) == m_entries.end())
                    m_watch.Remove(watch);
                return e;
            }
        }
        entry->watch = watch;
        m_entries[watch].push_back(entry);
        return Common::Error();
    }

    // The handler's reference is given back before this returns (a call under way still holds
    // its own), and let go outside the lock, for its end may run anything.
    void Remove(const EntryRef& entry)
    {
        boost::intrusive_ptr<i_dir::notification> handler;
        std::unique_lock<std::mutex> guard(m_lock);
        entry->removed = true;
        Detach(entry);
        if (!t_onMonitorThread)
            m_idle.wait(guard, [&] { return entry->busy == 0; });
        handler.swap(entry->handler);
        guard.unlock();
    }

    void Rearm(const EntryRef& entry)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        entry->armed = true;
    }

    void SetHandler(const EntryRef& entry, i_dir::notification* handler)
    {
        boost::intrusive_ptr<i_dir::notification> replaced(handler);
        std::lock_guard<std::mutex> guard(m_lock);
        replaced.swap(entry->handler);
    }

private:
    Monitor() = default;

    // Under the lock.
    void Detach(const EntryRef& entry)
    {
        if (entry->watch < 0)
            return;
        auto it = m_entries.find(entry->watch);
        if (it != m_entries.end()) {
            std::vector<EntryRef>& list = it->second;
            for (auto e = list.begin(); e != list.end(); ++e) {
                if (*e == entry) {
                    list.erase(e);
                    break;
                }
            }
            if (list.empty()) {
                m_watch.Remove(entry->watch);
                m_entries.erase(it);
            }
        }
        entry->watch = -1;
    }

    static uint32_t Run(void* self)
    {
        t_onMonitorThread = true;
        static_cast<Monitor*>(self)->Loop();
        return 0;
    }

    void Loop()
    {
        std::vector<int> changed, ended;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stop)
                    return;
            }
            bool overflow = false;
            Platform::WaitResult r = m_watch.Wait(&m_wake, -1, changed, ended, overflow);
            if (r == Platform::WaitResult::kWoken) {
                m_wake.Reset();
                continue;
            }
            if (r != Platform::WaitResult::kReady) {
                // A failing instance would spin; wait a little for a stop instead.
                Platform::WaitDescriptor(m_wake.Get(), false, &m_wake, 1000);
                continue;
            }
            Deliver(Collect(changed, ended, overflow));
        }
    }

    std::vector<EntryRef> Collect(const std::vector<int>& changed, const std::vector<int>& ended, bool overflow)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<EntryRef> calls;
        auto take = [&](std::vector<EntryRef>& list) {
            for (const EntryRef& e : list) {
                if (e->armed && e->handler && !e->removed) {
                    e->armed = false;
                    ++e->busy;
                    calls.push_back(e);
                }
            }
        };
        if (overflow) {
            for (auto& item : m_entries)
                take(item.second);
        } else {
            for (int watch : changed) {
                auto it = m_entries.find(watch);
                if (it != m_entries.end())
                    take(it->second);
            }
        }
        // The kernel ended these watches (the folder went away): nothing more will come.
        for (int watch : ended) {
            auto it = m_entries.find(watch);
            if (it == m_entries.end())
                continue;
            for (const EntryRef& e : it->second)
                e->watch = -1;
            m_entries.erase(it);
        }
        return calls;
    }

    void Deliver(const std::vector<EntryRef>& calls)
    {
        for (const EntryRef& e : calls) {
            boost::intrusive_ptr<i_dir::notification> handler;
            i_dir* directory = nullptr;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // A handler called before may have ended this registration.
                if (!e->removed) {
                    handler = e->handler;
                    directory = e->directory;
                }
            }
            if (handler && directory) {
                try {
                    handler->Notify(*directory);
                } catch (const Common::Error& error) {
                    Common::Trace::LogError(Common::Trace::kError, error);
                } catch (...) {
                    Common::Trace::LogMessageA(Common::Trace::kError, 0, 0, "a change handler failed");
                }
            }
            handler.reset();
            std::lock_guard<std::mutex> guard(m_lock);
            --e->busy;
            m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    Platform::DirectoryWatch m_watch;
    Platform::WakeEvent m_wake;
    std::unique_ptr<Common::ThreadAccessor> m_thread;
    std::map<int, std::vector<EntryRef>> m_entries;
    bool m_stop = false;
};

}  // namespace

std::unique_ptr<ChangeRegistration> ChangeRegistration::Start(const std::string& path, i_dir& directory,
                                                              i_dir::notification* handler, Common::Error& error)
{
    EntryRef entry(new WatchEntry);
    entry->directory = &directory;
    entry->handler = handler;
    error = Monitor::Instance().Add(entry, path);
    if (error.IsFailure())
        return std::unique_ptr<ChangeRegistration>();
    return std::unique_ptr<ChangeRegistration>(new ChangeRegistration(entry));
}

ChangeRegistration::~ChangeRegistration() { Monitor::Instance().Remove(m_entry); }

void ChangeRegistration::Rearm() { Monitor::Instance().Rearm(m_entry); }

void ChangeRegistration::SetHandler(i_dir::notification* handler) { Monitor::Instance().SetHandler(m_entry, handler); }

}  // namespace FileSystem
