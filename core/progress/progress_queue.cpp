#include "core/progress/progress_queue.h"

#include "common/registry.h"
#include "common/trace.h"
#include "core/progress/progress_requests.h"
#include "core/progress/startup_info.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/server_dispatcher.h"

namespace Core {

namespace {

const uint64_t kSiteDropped = 0x00B9012200000001ull;

// A conversation's place in the order: the address of its object.
uint64_t KeyOf(const boost::shared_ptr<Communication::Conversation>& target)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target.get()));
}

}  // namespace

size_t ProgressQueueLimitSetting()
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kDispatcherSettingsKey, 0, u"ProgressQueueLimit", value).IsSuccess())
        if (const uint32_t* n = boost::get<uint32_t>(&value))
            return *n == 0 ? 1 : *n;
    return kDefaultProgressQueueLimit;
}

boost::shared_ptr<ProgressQueue> CreateProgressQueue(size_t limit)
{
    return boost::shared_ptr<ProgressQueue>(new ProgressQueueImpl(limit));
}

ProgressQueueImpl::ProgressQueueImpl(size_t limit) : m_limit(limit == 0 ? 1 : limit) {}

ProgressQueueImpl::~ProgressQueueImpl()
{
    m_stop = true;
    std::unique_ptr<Common::Thread> thread;
    {
        Common::CriticalSectionGuard hold(m_threadLock);
        thread = std::move(m_thread);
    }
    if (thread) {
        m_wake.Set();
        try {
            thread->Wait();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    }
    // What is left was queued after the last pass; it is not sent.
    std::lock_guard<std::mutex> hold(m_reportsLock);
    m_pending.clear();
}

bool ProgressQueueImpl::HasThread() { return m_started.load(); }

void ProgressQueueImpl::Enqueue(const Progress& progress,
                                const boost::shared_ptr<Communication::Conversation>& target,
                                const Common::GUID& jobId)
{
    if (!m_started.load()) {
        Common::CriticalSectionGuard hold(m_threadLock);
        if (!m_thread) {
            // The thread takes over the identity of the first caller that reports.
            m_thread.reset(new Common::Thread(&ProgressQueueImpl::Run, this));
            m_started = true;
        }
    }
    boost::shared_ptr<SetProgressData> report(new SetProgressData{progress, target, jobId});
    bool dropped = false;
    {
        std::lock_guard<std::mutex> hold(m_reportsLock);
        std::deque<boost::shared_ptr<SetProgressData>>& queue = m_pending[KeyOf(target)];
        queue.push_back(report);
        if (queue.size() > m_limit) {
            queue.pop_front();
            dropped = true;
        }
    }
    if (dropped)
        Common::Trace::LogError(Common::Trace::kWarning,
                                Common::Error(kSiteDropped, DispatchErrorCode::kRequestFailed,
                                              "Too many progress reports wait for one client: the oldest is dropped."));
    m_wake.Set();
}

uint32_t ProgressQueueImpl::Run(void* queue)
{
    ProgressQueueImpl* self = static_cast<ProgressQueueImpl*>(queue);
    while (!self->m_stop.load()) {
        self->m_wake.Wait();
        self->DeliverAll();
    }
    // A stop that came before the thread first waited still sends what is pending.
    self->DeliverAll();
    return 0;
}

boost::shared_ptr<ProgressQueueImpl::SetProgressData> ProgressQueueImpl::PopNext()
{
    std::lock_guard<std::mutex> hold(m_reportsLock);
    m_sending = 0;
    m_sent.notify_all();
    if (m_pending.empty())
        return boost::shared_ptr<SetProgressData>();
    auto first = m_pending.begin();
    m_sending = first->first;
    boost::shared_ptr<SetProgressData> report = first->second.front();
    first->second.pop_front();
    if (first->second.empty())
        m_pending.erase(first);
    return report;
}

void ProgressQueueImpl::WaitUntilSent(const boost::shared_ptr<Communication::Conversation>& target)
{
    const uint64_t key = KeyOf(target);
    std::unique_lock<std::mutex> hold(m_reportsLock);
    // The thread that sends them runs until the queue goes, and the caller holds the queue.
    m_sent.wait(hold, [&] { return m_sending != key && m_pending.find(key) == m_pending.end(); });
}

void ProgressQueueImpl::DeliverAll()
{
    while (boost::shared_ptr<SetProgressData> report = PopNext()) {
        std::unique_ptr<Binding::Request> request;
        MakeSetProgressRequest(request, report->jobId, report->progress);
        if (!request)
            continue;
        try {
            request->SetProperty(kJobIdParameter, Common::GuidToWString(report->jobId));
            const uint64_t none = 0;
            if (report->target)
                report->target->SendRequest(request->GetMessage(), boost::weak_ptr<Communication::RequestHandler>(),
                                            &none);
        } catch (const Common::Error& e) {
            // A conversation whose peer speaks a version we cannot write, or a record that
            // cannot be written: that report is lost, the others still go.
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    }
}

}  // namespace Core
