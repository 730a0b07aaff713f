/*
 * Hands progress reports and callbacks to the handlers registered for a job. A served request
 * enters through the stub, which turns a method number and a body into a routine bound to the
 * component; the component call looks up the job's handlers under the lock and calls them after
 * releasing it. A count of running deliveries on each entry lets a removal wait until its handler
 * is no longer in use. Handlers must be removed before a table is destroyed, since its destructor
 * waits for that.
 */
#include "core/progress/progresses.h"

#include "binding/component_info.h"
#include "common/trace.h"
#include "core/progress/progress_requests.h"

#include <atomic>
#include <vector>

namespace Core {

namespace {
const uint64_t kSiteUnknownMethod = 0x00B9012100000001ull;
}  // namespace

// The table starts empty, so the event starts set; otherwise destroying an instance that never had
// a handler would wait forever.
ProgressesImpl::ProgressesImpl() { m_noHandlers.Set(); }

ProgressesImpl::~ProgressesImpl() { m_noHandlers.Wait(); }

void ProgressesImpl::AddHandler(const Common::GUID& jobId, JobManagement::JobHandler* handler)
{
    Common::CriticalSectionGuard hold(m_lock);
    auto range = m_handlers.equal_range(jobId);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->handler == handler)
            return;
    boost::shared_ptr<HandlerItem> item(new HandlerItem);
    item->handler = handler;
    // The hint is the end of the job's range, so the new entry goes after its equals and delivery
    // follows the order of registration.
    m_handlers.emplace_hint(range.second, jobId, item);
    m_noHandlers.Reset();
}

void ProgressesImpl::RemoveHandler(const Common::GUID& jobId, JobManagement::JobHandler* handler)
{
    boost::shared_ptr<Common::Event> done;
    {
        Common::CriticalSectionGuard hold(m_lock);
        auto range = m_handlers.equal_range(jobId);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second->handler != handler)
                continue;
            if (it->second->busy != 0) {
                if (!it->second->done)
                    it->second->done.reset(new Common::Event(false, false));
                done = it->second->done;
            }
            // Later deliveries no longer find the entry, while those already running keep it alive
            // through their own shared pointers.
            m_handlers.erase(it);
            break;
        }
    }
    // Waits without the lock, because a delivery needs the lock to lower the count and set this
    // event.
    if (done)
        done->Wait();
    Common::CriticalSectionGuard hold(m_lock);
    if (m_handlers.empty())
        m_noHandlers.Set();
}

template <class Call>
void ProgressesImpl::Deliver(const Common::GUID& jobId, Call call)
{
    std::vector<boost::shared_ptr<HandlerItem>> listed;
    {
        Common::CriticalSectionGuard hold(m_lock);
        auto range = m_handlers.equal_range(jobId);
        for (auto it = range.first; it != range.second; ++it) {
            // Counted under the same lock as the lookup, so a remover sees either an entry not yet
            // listed or one that it must wait for.
            ++it->second->busy;
            listed.push_back(it->second);
        }
    }
    // The lock is not held during the calls, so a slow handler does not block registration or
    // other deliveries.
    for (const boost::shared_ptr<HandlerItem>& item : listed) {
        try {
            call(*item->handler);
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kError, e);
        }
    }
    Common::CriticalSectionGuard hold(m_lock);
    for (const boost::shared_ptr<HandlerItem>& item : listed)
        if (--item->busy == 0 && item->done)
            item->done->Set();
}

Common::Error ProgressesImpl::SetProgress(const Common::GUID& jobId, const Progress& progress)
{
    Deliver(jobId, [&](JobManagement::JobHandler& h) { h.OnProgress(progress); });
    return Common::Error::NoError();
}

Common::Error ProgressesImpl::Callback(const Common::GUID& jobId, const ParametersMap& arguments, ParametersMap&)
{
    Deliver(jobId, [&](JobManagement::JobHandler& h) { h.OnCallback(arguments); });
    return Common::Error::NoError();
}

Progresses* GetProgresses()
{
    static std::atomic<ProgressesImpl*> instance{nullptr};
    static boost::shared_ptr<ProgressesImpl>* owner = nullptr;
    if (ProgressesImpl* made = instance.load())
        return made;
    Common::RecursiveLockGuard hold(Common::StartupLock());
    if (ProgressesImpl* made = instance.load())
        return made;
    // Kept for the life of the process: jobs may still remove their handlers while static
    // objects are destroyed, and no wait for them may hold up the process's end.
    owner = new boost::shared_ptr<ProgressesImpl>(new ProgressesImpl);
    // Stored before the instance is published, so a caller that takes the early return above also
    // finds the job control in place.
    Binding::JobControlAccessor::Instance().Set(boost::shared_ptr<Binding::JobControl>(*owner, owner->get()));
    instance.store(owner->get());
    return owner->get();
}

const ComponentInfo& ProgressesComponentStub::GetComponentInfo() { return ComponentInfoImpl<kProgressesId>::Instance(); }

void ProgressesComponentStub::CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId, const uint8_t* body,
                                            uint64_t length, uint64_t interfaceVersion,
                                            const boost::weak_ptr<CompletionHandler>& handler)
{
    routine.reset();
    try {
        switch (methodId) {
        case kSetProgressMethod:
            Binding::Detail::CreateRoutine(routine, m_progresses, &Progresses::SetProgress,
                                           {kProgressesName, "SetProgress", interfaceVersion}, body, length, handler,
                                           {"jobID", 0}, {"progress", 0});
            break;
        case kCallbackMethod:
            Binding::Detail::CreateRoutine(routine, m_progresses, &Progresses::Callback,
                                           {kProgressesName, "Callback", interfaceVersion}, body, length, handler,
                                           {"jobID", 0}, {"arguments", 0}, {"result", 0});
            break;
        default:
            // Throws into the catch below, so an unknown method and an unreadable request end the
            // same way, logged and without a routine.
            Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
        }
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        routine.reset();
    }
}

}  // namespace Core
