#include "jobs/redirect_manager_impl.h"

#include "binding/binder.h"
#include "binding/forwarding_access_point.h"
#include "binding/request_script.h"
#include "common/text.h"
#include "common/trace.h"
#include "core/dispatch/operational_context.h"
#include "core/progress/startup_info.h"
#include "events/event_manager_proxy.h"
#include "jobs/job_events.h"
#include "jobs/job_manager.h"
#include "jobs/job_manager_impl.h"
#include "network/ssl/certificate.h"
#include "security/access_point_handler.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace RedirectManagement {

const char kCallerJobIdProperty[] = "{567C35BC-AF7B-408c-8C39-158D65EE0478}";

namespace {

enum : uint64_t {
    kSiteNoManager = 0x00DB000200000001ull,
    kSiteNoContext = 0x00DB000200000002ull,
    kSiteBadScript = 0x00DB000200000003ull,
    kSiteLaunchFailed = 0x00DB000200000004ull,
};

Common::Error NoManager(const char16_t* which)
{
    Common::Error e = Common::Error::FromCatalogue(kSiteNoManager, ErrorCode::kNoManager, CatalogueText::kNoManager);
    e.SetParameter("Manager", std::u16string(which));
    return e;
}

Common::GUID GuidOf(const Core::ParametersMap& parameters, const char* name)
{
    Common::GUID id;
    auto it = parameters.find(name);
    if (it == parameters.end() || !Common::Guid::Parse(id, it->second))
        return Common::GUID();
    return id;
}

// The job that a job event concerns: its JobID when stamped, else the ID its data names.
Common::GUID JobOfEvent(const EventManagement::Event& event)
{
    if (!event.JobID.IsNull())
        return event.JobID;
    try {
        switch (event.SubType) {
        case JobManagement::JobAddedEvent::kSubType:
            return JobManagement::JobAddedEvent(event).Data.Info.ID;
        case JobManagement::JobStatusEvent::kSubType:
            return JobManagement::JobStatusEvent(event).Data.ID;
        case JobManagement::JobProgressEvent::kSubType:
            return JobManagement::JobProgressEvent(event).Data.ID;
        default:
            return Common::GUID();
        }
    } catch (const Common::Error&) {
        return Common::GUID();
    }
}

bool IsFinalStatusEvent(const EventManagement::Event& event)
{
    if (event.SubType != JobManagement::JobStatusEvent::kSubType)
        return false;
    try {
        return JobManagement::IsFinishedStatus(JobManagement::JobStatusEvent(event).Data.Status);
    } catch (const Common::Error&) {
        return false;
    }
}

// An access point whose every job's request carries the given properties besides its own;
// the event proxy's requests name the caller's job through it.
class PropertyAccessPoint : public Binding::ForwardingAccessPoint {
public:
    PropertyAccessPoint(const boost::shared_ptr<Binding::AccessPoint>& inner, const Core::ParametersMap& properties)
        : ForwardingAccessPoint(inner), m_properties(properties)
    {
    }
    void CreateJob(Common::Error& result, std::unique_ptr<Binding::Request> request,
                   std::unique_ptr<JobManagement::Job>& job) override
    {
        if (request)
            for (const auto& p : m_properties)
                request->SetProperty(p.first, p.second);
        ForwardingAccessPoint::CreateJob(result, std::move(request), job);
    }

private:
    Core::ParametersMap m_properties;
};

// One lock for a launch and its handlers, and the wake-up of the final-event wait.
struct LaunchLock {
    std::mutex mutex;
    std::condition_variable changed;
};

}  // namespace

// ---- the handlers of one launch ---------------------------------------------------------------

class RedirectManagerImpl::StatusHandler : public Binding::AccessPoint::StatusHandler {
public:
    explicit StatusHandler(LaunchLock& lock) : m_lock(lock) {}
    void OnError(Binding::AccessPoint*, const Common::Error& error) override
    {
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        m_error = error;
    }
    Common::Error Error() const
    {
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        return m_error;
    }

private:
    LaunchLock& m_lock;
    Common::Error m_error;
};

class RedirectManagerImpl::JobEventHandler : public EventManagement::EventHandler {
public:
    JobEventHandler(LaunchLock& lock, const Common::GUID& remoteJob, const Common::GUID& localJob,
                    EventManagement::EventManager& remote, EventManagement::EventManager& local)
        : m_lock(lock), m_remoteJob(remoteJob), m_localJob(localJob), m_remote(remote), m_local(local)
    {
        Common::Error subscribed = m_remote.Subscribe(JobManagement::kJobEventType, *this);
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        m_error = subscribed;
        m_subscribed = subscribed.IsSuccess();
    }
    ~JobEventHandler() override
    {
        if (m_subscribed)
            m_remote.Unsubscribe(JobManagement::kJobEventType, *this);
    }

    Common::Error Error() const
    {
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        return m_error;
    }

    Common::Error Handle(const EventManagement::EventPtr& event) override
    {
        if (!event || event->Type != JobManagement::kJobEventType || JobOfEvent(*event) != m_remoteJob)
            return Common::Error::NoError();
        EventManagement::EventPtr copy = boost::make_shared<EventManagement::Event>(*event);
        copy->JobID = m_localJob;
        Common::Error dispatched = m_local.Dispatch(copy);
        if (dispatched.IsFailure())
            Common::Trace::LogError(Common::Trace::kWarning, dispatched);
        if (IsFinalStatusEvent(*event)) {
            std::lock_guard<std::mutex> hold(m_lock.mutex);
            m_ended = true;
            m_lock.changed.notify_all();
        }
        return Common::Error::NoError();
    }

    // Waits at most `milliseconds` for the remote job's final status event; whether it came.
    bool WaitForEnd(uint32_t milliseconds)
    {
        std::unique_lock<std::mutex> hold(m_lock.mutex);
        return m_lock.changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return m_ended; });
    }
    bool Ended() const
    {
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        return m_ended;
    }

private:
    LaunchLock& m_lock;
    const Common::GUID m_remoteJob;
    const Common::GUID m_localJob;
    EventManagement::EventManager& m_remote;
    EventManagement::EventManager& m_local;
    Common::Error m_error;
    bool m_subscribed = false;
    bool m_ended = false;
};

class RedirectManagerImpl::JobHandler : public JobManagement::JobHandler, public Core::OperationalHandler {
public:
    JobHandler(LaunchLock& lock, JobManagement::JobManager& jobs, const Common::GUID& remoteJob)
        : m_lock(lock), m_jobs(jobs), m_remoteJob(remoteJob)
    {
    }

    Common::Error Result() const
    {
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        return m_result;
    }

    // JobManagement::JobHandler
    void OnCompleted() override { Store(Common::Error::NoError()); }
    void OnFailed(const Common::Error& error) override { Store(error); }
    void OnProgress(const Core::Progress&) override {}
    void OnStarted() override {}
    void OnFinished() override {}
    // The launcher's progress component answers the remote job's call-back itself, at once
    // (as it does for every call job); nothing is left to forward.
    void OnCallback(const Core::ParametersMap&) override {}

    // Core::OperationalHandler: the caller's operation is cancelled, or its client is gone.
    // The target's refusal of the cancel is the cancel's answer, so that the job manager
    // leaves the job as it was and its caller learns why; a client that has gone hears
    // nothing, so its refusal is only logged.
    void Cancel(Common::Error& result) override { result = CancelRemoteJob(); }
    void OnDisconnect(Common::Error& result) override
    {
        const Common::Error cancelled = CancelRemoteJob();
        if (cancelled.IsFailure())
            Common::Trace::LogError(Common::Trace::kWarning, cancelled);
        result = Common::Error::NoError();
    }

private:
    void Store(const Common::Error& result)
    {
        std::lock_guard<std::mutex> hold(m_lock.mutex);
        m_result = result;
    }
    Common::Error CancelRemoteJob() { return m_jobs.Cancel(m_remoteJob, false); }

    LaunchLock& m_lock;
    JobManagement::JobManager& m_jobs;
    const Common::GUID m_remoteJob;
    Common::Error m_result;
};

namespace {

// Whether the target follows the job as one of its own: a request of an infrastructural
// component runs there as no job, so no event of it will come.
bool TargetHasJob(JobManagement::JobManager& jobs, const Common::GUID& id)
{
    JobManagement::JobInfoList list;
    return jobs.GetList(JobManagement::JobIdList{id}, list).IsSuccess() && !list.empty();
}

void LogMissingFinalStatus(const Common::GUID& id)
{
    const std::string line = "the final status of remote job " + Common::WideToUtf8(Common::GuidToWString(id)) +
                             " did not come within " + std::to_string(kFinalEventWaitMs) + " ms";
    Common::Trace::LogMessageA(Common::Trace::kWarning, 0, 0, line.c_str());
}

// Keeps the handler on the caller's context while the remote job runs.
class HandlerPush {
public:
    HandlerPush(Core::OperationalContext& context, Core::OperationalHandler* handler) : m_context(context)
    {
        m_context.SetHandler(handler);
    }
    ~HandlerPush() { m_context.SetHandler(nullptr); }
    HandlerPush(const HandlerPush&) = delete;
    HandlerPush& operator=(const HandlerPush&) = delete;

private:
    Core::OperationalContext& m_context;
};

}  // namespace

// ---- the component ------------------------------------------------------------------------------

Common::Error ConnectThroughBinder(const Binding::BrowseTarget& address, uint32_t service,
                                   Binding::AccessPoint::StatusHandler* statusHandler,
                                   std::unique_ptr<Binding::AccessPoint>& accessPoint)
{
    std::unique_ptr<Binding::Binder> binder;
    Binding::CreateBinder(binder);
    std::unique_ptr<Binding::ServiceBrowser> browser;
    Common::Error result;
    binder->Bind(result, address, browser);
    if (result.IsFailure())
        return result;
    return browser->GetAccessPoint(service, statusHandler, accessPoint);
}

Binding::BrowseTarget AddressOf(const Target& target)
{
    Binding::BrowseTarget address;
    // The common converter: a host name beyond ASCII keeps its characters.
    address.host = Common::WideToUtf8(target.Address);
    if (target.Credentials.HasValue()) {
        address.user = target.Credentials.Value().UserName;
        address.password = target.Credentials.Value().Password;
    }
    if (target.Certificate.HasValue() && !target.Certificate.Value().empty()) {
        const CertificateList& items = target.Certificate.Value();
        std::vector<std::vector<uint8_t>> chain;
        for (size_t i = 1; i < items.size(); ++i)
            chain.push_back(items[i].Body);
        address.clientObjects[target.ServiceID] =
            Network::SSLCredentials::FromDer(items.front().Body, items.front().Key, chain);
    }
    return address;
}

RedirectManagerImpl::RedirectManagerImpl() : RedirectManagerImpl(&ConnectThroughBinder) {}

RedirectManagerImpl::RedirectManagerImpl(const TargetConnector& connect) : m_connect(connect)
{
    Register<RedirectManager>(this);
}

void RedirectManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    if (!manager)
        throw NoManager(u"ComponentManager");
    ComponentManagement::Component* events = manager->GetComponent(EventManagement::kEventManagerId);
    EventManagement::EventManager* eventManager = events ? events->Find<EventManagement::EventManager>() : nullptr;
    if (!eventManager)
        throw NoManager(u"EventManager");
    ComponentManagement::Component* security = manager->GetComponent(SecurityManagement::kSecurityManagerId);
    SecurityManagement::SecurityManager* securityManager =
        security ? security->Find<SecurityManagement::SecurityManager>() : nullptr;
    if (!securityManager)
        throw NoManager(u"SecurityManager");
    m_events = eventManager;
    m_security = securityManager;
}

void RedirectManagerImpl::Deinitialize()
{
    m_events = nullptr;
    m_security = nullptr;
}

Common::Error RedirectManagerImpl::RemoteLaunch(const Target& target, const Core::ScriptPtr& script)
{
    if (!Core::GetOperationalContextAccessor().GetOperationalContext())
        return Common::Error::FromCatalogue(kSiteNoContext, ErrorCode::kNoOperationalContext,
                                            CatalogueText::kNoOperationalContext);
    std::unique_ptr<Binding::Request> request;
    if (script)
        request = Binding::RequestScript::ToRequest(*script);
    if (!request) {
        Common::Error e =
            Common::Error::FromCatalogue(kSiteBadScript, ErrorCode::kBadParameter, CatalogueText::kBadParameter);
        e.SetParameter("Parameter", std::u16string(u"Script"));
        return e;
    }
    Common::Error launched;
    try {
        launched = Launch(target, std::move(request));
    } catch (const Common::Error& e) {
        launched = e;
    }
    if (launched.IsSuccess())
        return Common::Error::NoError();
    Common::Error e =
        Common::Error::FromCatalogue(kSiteLaunchFailed, ErrorCode::kLaunchFailed, CatalogueText::kLaunchFailed);
    e.SetCause(launched);
    return e;
}

// The objects of the launch are locals in their order of creation, so that every path
// releases them in the reverse order.
Common::Error RedirectManagerImpl::Launch(const Target& target, std::unique_ptr<Binding::Request> request)
{
    if (!m_events)
        return NoManager(u"EventManager");
    if (!m_security)
        return NoManager(u"SecurityManager");
    Core::OperationalContext& context = *Core::GetOperationalContextAccessor().GetOperationalContext();
    Core::ParametersMap caller;
    context.GetParameters(caller);

    // The access point tells its status handler of its end, and the remote event proxy may
    // let the point go on a thread of its own after the launch has returned: the handler
    // and the lock it takes live as long as the point.
    struct PointLink {
        LaunchLock lock;
        StatusHandler status{lock};
        std::unique_ptr<Binding::AccessPoint::StatusHandler> pointHandler;
    };
    const auto link = std::make_shared<PointLink>();
    link->pointHandler = SecurityManagement::CreateAccessPointHandler(m_security, &link->status);
    LaunchLock& lock = link->lock;
    StatusHandler& status = link->status;

    const Binding::BrowseTarget address = AddressOf(target);
    std::unique_ptr<Binding::AccessPoint> connected;
    Common::Error result = m_connect(address, target.ServiceID, link->pointHandler.get(), connected);
    if (result.IsFailure())
        return result;
    if (!connected)
        return Common::Error(kSiteLaunchFailed, ErrorCode::kLaunchFailed, "No access point to the target.");
    result = status.Error();
    if (result.IsFailure())
        return result;

    const boost::shared_ptr<Binding::AccessPoint> point(connected.release(),
                                                        [link](Binding::AccessPoint* p) { delete p; });
    const Common::GUID localJob = GuidOf(caller, Core::kJobIdParameter);
    EventManagement::EventManager_ProxyImpl remoteEvents(boost::make_shared<PropertyAccessPoint>(
        point, Core::ParametersMap{{kCallerJobIdProperty, Common::GuidToWString(localJob)}}));
    JobManagement::JobManager_Proxy jobs(point);

    // The call job names itself to the target under the job-ID property: its ID is the
    // remote job's.
    request->SetProperty(Core::kCallKindParameter, Core::kBusinessCall);
    auto task = caller.find(JobManagement::kTaskIdParameter);
    if (task != caller.end())
        request->SetProperty(JobManagement::kTaskIdParameter, task->second);
    std::unique_ptr<JobManagement::Job> job;
    point->CreateJob(result, std::move(request), job);
    if (result.IsFailure())
        return result;
    const Common::GUID remoteJob = job->GetId();

    // A caller that runs as no job of its own has its events under the launched job's ID.
    JobEventHandler events(lock, remoteJob, localJob.IsNull() ? remoteJob : localJob, remoteEvents, *m_events);
    result = events.Error();
    if (result.IsFailure())
        return result;

    JobHandler handler(lock, jobs, remoteJob);
    {
        HandlerPush pushed(context, &handler);
        result = job->Run(&handler);
        job->Detach();
    }
    if (status.Error().IsSuccess() && !events.Ended() && TargetHasJob(jobs, remoteJob) &&
        !events.WaitForEnd(kFinalEventWaitMs))
        LogMissingFinalStatus(remoteJob);
    if (result.IsFailure())
        return result;
    result = handler.Result();
    if (result.IsFailure())
        return result;
    return Common::Error::NoError();
}

}  // namespace RedirectManagement
