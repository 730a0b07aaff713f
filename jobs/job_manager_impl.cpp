#include "jobs/job_manager_impl.h"

#include "common/resource.h"
#include "common/trace.h"
#include "common/windows_registry.h"
#include "core/progress/startup_info.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace JobManagement {

const char kTaskIdParameter[] = "{6E4CED88-A5C0-4b0e-93A2-F720B3E3D759}";
const char kResponseParameter[] = "Response";
const char16_t kCancelResponse[] = u"131072";
const char16_t kJobTableLimitValue[] = u"JobTableLimit";

JobManagerSettings ReadJobManagerSettings()
{
    JobManagerSettings settings;
    const char16_t* key = Common::Resource::GetValue("registry_settings");
    if (!key)
        return settings;
    const uint32_t limit =
        Windows::Registry::ReadDwordValue(Windows::Registry::Location(0), key, kJobTableLimitValue, 0);
    if (limit != 0)
        settings.tableLimit = limit;
    return settings;
}

namespace {

enum : uint64_t {
    kSiteNoTableCancel = 0x008F000300000001ull,
    kSiteNoTableResume = 0x008F000300000002ull,
    kSiteResumeFailed = 0x008F000300000003ull,
};

Common::Error UnknownJob(uint64_t site, const Common::GUID& id)
{
    Common::Error e = Common::Error::FromCatalogue(site, ErrorCode::kUnknownJob, CatalogueText::kUnknownJob);
    e.SetParameter("jobID", Common::GuidToWString(id));
    return e;
}

Common::Error ResumeFailed(const Common::Error& cause)
{
    Common::Error e =
        Common::Error::FromCatalogue(kSiteResumeFailed, ErrorCode::kResumeFailed, CatalogueText::kResumeFailed);
    e.SetCause(cause);
    return e;
}

// The GUID of a property text; false when it is absent or no GUID.
bool ReadGuid(const Core::ParametersMap& map, const char* name, Common::GUID& id)
{
    auto it = map.find(name);
    return it != map.end() && Common::Guid::Parse(id, it->second);
}

}  // namespace

JobManagerImpl::JobManagerImpl(const SenderFactory& senders, Core::WorkerManager& workers,
                               const Common::GUID& machineId, const SettingsSource& settings)
    : m_senders(senders), m_settings(settings), m_workers(workers), m_machineId(machineId)
{
}

JobManagerImpl::~JobManagerImpl()
{
    StopPurgeTimer();
    if (m_registered) {
        try {
            m_workers.RemoveHandler(this);
        } catch (const Common::Error&) {
            // Logged by the worker manager.
        }
    }
}

// ---- the component --------------------------------------------------------------------------

void JobManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    const JobManagerSettings settings = m_settings ? m_settings() : JobManagerSettings();
    std::unique_ptr<JobTable> table = JobTable::Create(m_senders(*manager), settings.tableLimit);
    {
        Common::CriticalSectionGuard hold(m_lock);
        m_table.swap(table);
        m_purging = true;
        m_purgeIntervalMs = settings.purgeIntervalMs;
    }
    // The earlier table, if any, goes outside the section, and the timer is armed anew with
    // the interval of now (outside it too: arming waits for a call that runs).
    table.reset();
    m_purgeTimer.Start([this](void*) { PurgeOnTimer(); return 0u; }, nullptr, settings.purgeIntervalMs);
    if (!m_registered) {
        m_workers.AddHandler(this);
        m_registered = true;
    }
}

void JobManagerImpl::PurgeOnTimer()
{
    Common::CriticalSectionGuard hold(m_lock);
    if (!m_purging)
        return;
    if (m_table)
        m_table->PurgeExpired();
    // Armed again under the section: a stop that comes later cancels this one.
    m_purgeTimer.Start([this](void*) { PurgeOnTimer(); return 0u; }, nullptr, m_purgeIntervalMs);
}

void JobManagerImpl::StopPurgeTimer()
{
    {
        Common::CriticalSectionGuard hold(m_lock);
        m_purging = false;
    }
    // Outside the section, which a running call may be waiting for.
    m_purgeTimer.Cancel();
}

void JobManagerImpl::Deinitialize()
{
    JobFilter unfinished;
    unfinished.Status = kStatusesCancelledAtStop;
    JobIdList ids;
    Common::Error listed = GetIDs(unfinished, ids);
    if (listed.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, listed);
    for (const Common::GUID& id : ids) {
        Common::Error cancelled = Cancel(id, false);
        if (cancelled.IsFailure())
            Common::Trace::LogError(Common::Trace::kWarning, cancelled);
    }
    if (m_registered) {
        try {
            m_workers.RemoveHandler(this);
        } catch (const Common::Error&) {
            // Logged by the worker manager.
        }
        m_registered = false;
    }
    StopPurgeTimer();
    std::unique_ptr<JobTable> table;
    {
        Common::CriticalSectionGuard hold(m_lock);
        m_table.swap(table);
    }
}

// ---- the methods ----------------------------------------------------------------------------

bool JobManagerImpl::Passes(const JobFilter& filter, const CentralizedJobInfo& job)
{
    if (!filter.TaskID.IsNull() && filter.TaskID != job.TaskID)
        return false;
    if (filter.CreationDate != 0 && job.WhenStarted < filter.CreationDate)
        return false;
    if (filter.Status != 0 && (job.Status & filter.Status) == 0)
        return false;
    if (filter.Keys.empty())
        return true;
    // Every key must be a cookie's name; a key named twice needs two names, which a map
    // never has.
    std::vector<std::string> keys(filter.Keys.begin(), filter.Keys.end());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> names;
    for (const auto& cookie : job.Cookies)
        names.push_back(cookie.first);
    std::vector<std::string> common;
    std::set_intersection(keys.begin(), keys.end(), names.begin(), names.end(), std::back_inserter(common));
    return common.size() == keys.size();
}

Common::Error JobManagerImpl::GetIDs(JobFilter filter, JobIdList& result) const
{
    Common::CriticalSectionGuard hold(m_lock);
    result.clear();
    if (!m_table)
        return Common::Error();
    // Walked in place: a copy of every record for a list of IDs would cost the records again.
    m_table->ForEach([&](const CentralizedJobInfo& job) {
        if (Passes(filter, job))
            result.push_back(job.ID);
    });
    return Common::Error();
}

Common::Error JobManagerImpl::GetList(const JobIdList& ids, JobInfoList& result) const
{
    Common::CriticalSectionGuard hold(m_lock);
    result.clear();
    if (!m_table)
        return Common::Error();
    try {
        for (const Common::GUID& id : ids)
            if (m_table->Contains(id))
                result.push_back(m_table->GetJob(id));
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

boost::shared_ptr<Core::Worker> JobManagerImpl::LiveWorker(const Common::GUID& jobId, uint64_t* pauses) const
{
    boost::shared_ptr<Core::Worker> worker;
    auto it = m_jobToWorker.find(jobId);
    if (it == m_jobToWorker.end())
        return worker;
    if (pauses)
        *pauses = it->second.pauses;
    m_workers.GetWorkerByID(worker, it->second.worker);
    return worker;
}

const Common::GUID* JobManagerImpl::JobOf(uint64_t worker) const
{
    auto it = m_workerToJob.find(worker);
    return it == m_workerToJob.end() ? nullptr : &it->second;
}

Common::Error JobManagerImpl::Cancel(Common::GUID jobID, bool waitForCancel)
{
    // The section is not held while Resume answers the worker (see Resume), so the paused
    // job is resumed before the section is taken for the cancel itself.
    bool paused = false;
    {
        Common::CriticalSectionGuard hold(m_lock);
        if (!m_table)
            return UnknownJob(kSiteNoTableCancel, jobID);
        try {
            paused = m_table->GetJobChecked(jobID).Status == kJobPaused;
        } catch (const Common::Error& e) {
            return e;
        }
    }
    if (paused) {
        ResumeParameters resume;
        resume.Option = RESUME_OK;
        resume.NamedParameters[kResponseParameter] = kCancelResponse;
        Common::Error resumed = Resume(jobID, resume);
        if (resumed.IsFailure())
            return resumed;
    }

    boost::shared_ptr<Core::Worker> worker;
    uint32_t before = 0;
    {
        Common::CriticalSectionGuard hold(m_lock);
        if (!m_table)
            return UnknownJob(kSiteNoTableCancel, jobID);
        worker = LiveWorker(jobID);
        if (!worker)
            return Common::Error();
        before = m_table->GetJob(jobID).Status;
        m_table->SetStatus(jobID, kJobCancelling);
        if (waitForCancel)
            m_awaited.insert(worker->GetID());
    }
    const uint64_t id = worker->GetID();
    Common::Error result;
    worker->Cancel(result);
    if (result.IsFailure())
        RestoreAfterRefusedCancel(jobID, before);
    if (result.IsSuccess() && waitForCancel) {
        Common::Error waited;
        worker->Wait(waited, Common::kInfinite);
        result = waited;
    }
    if (!waitForCancel)
        return result;
    Common::CriticalSectionGuard hold(m_lock);
    m_awaited.erase(id);
    auto ended = m_results.find(id);
    if (ended != m_results.end()) {
        if (result.IsSuccess())
            result = ended->second;
        m_results.erase(ended);
    }
    return result;
}

// A worker that refused the cancel goes on as it was: its job shows the status it had, unless
// something moved it on meanwhile (its end, a pause).
void JobManagerImpl::RestoreAfterRefusedCancel(const Common::GUID& jobID, uint32_t before)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (m_table && m_table->Contains(jobID) && m_table->GetJob(jobID).Status == kJobCancelling)
        m_table->SetStatus(jobID, before);
}

Common::Error JobManagerImpl::ResumeSteps(const Common::GUID& jobID, const ResumeParameters& parameters)
{
    boost::shared_ptr<Core::Worker> worker;
    uint64_t pauses = 0;
    {
        Common::CriticalSectionGuard hold(m_lock);
        if (!m_table)
            return UnknownJob(kSiteNoTableResume, jobID);
        m_table->GetJobChecked(jobID);
        worker = LiveWorker(jobID, &pauses);
        if (!worker)
            return Common::Error();
    }
    // Outside the section: while the worker is on its way into a pause it waits in the
    // job manager's pause notification for the section, and the answer waits for the worker.
    Common::Error answered;
    worker->CompleteCallback(answered, static_cast<uint32_t>(parameters.Option), parameters.NamedParameters);
    if (answered.IsFailure())
        return answered;
    Common::CriticalSectionGuard hold(m_lock);
    auto it = m_jobToWorker.find(jobID);
    // A worker that paused again meanwhile keeps its job paused.
    if (m_table && (it == m_jobToWorker.end() || it->second.pauses == pauses))
        m_table->SetStatus(jobID, kJobRunning);
    return Common::Error();
}

Common::Error JobManagerImpl::Resume(Common::GUID jobID, const ResumeParameters& parameters)
{
    try {
        Common::Error result = ResumeSteps(jobID, parameters);
        return result.IsSuccess() ? result : ResumeFailed(result);
    } catch (const Common::Error& e) {
        return ResumeFailed(e);
    }
}

// ---- the worker notifications ---------------------------------------------------------------

void JobManagerImpl::OnStarted(uint64_t worker, const Core::ParametersMap& parameters)
{
    // What the request says is read, and a job's record made, before the section is taken:
    // every worker of the process waits for this notification, most of them name no job,
    // and the caller's name and the record's packing take longer than the rest.
    Common::GUID jobId;
    if (!ReadGuid(parameters, Core::kJobIdParameter, jobId)) {
        Core::ParametersMap current;
        if (!Core::ReadCurrentContextParameters(current) || !ReadGuid(current, Core::kJobIdParameter, jobId))
            return;
    }
    uint32_t kind = Core::kCallInfrastructural;
    if (!Core::GetCallKind(parameters, kind) || kind != Core::kCallBusiness)
        return;
    Common::GUID taskId;
    ReadGuid(parameters, kTaskIdParameter, taskId);
    const JobTable::NewJob job = JobTable::MakeJob(jobId, taskId, parameters, m_machineId);

    Common::CriticalSectionGuard hold(m_lock);
    if (!m_table || m_workerToJob.count(worker) || m_jobToWorker.count(jobId))
        return;
    m_table->AddJob(job);
    m_jobToWorker[jobId].worker = worker;
    m_workerToJob[worker] = jobId;
}

void JobManagerImpl::OnProgress(uint64_t worker, const Core::Progress& progress)
{
    Common::CriticalSectionGuard hold(m_lock);
    const Common::GUID* job = JobOf(worker);
    if (m_table && job)
        m_table->SetProgress(*job, progress);
}

void JobManagerImpl::OnFinished(uint64_t worker, const Common::Error& result)
{
    Common::CriticalSectionGuard hold(m_lock);
    if (m_awaited.count(worker))
        m_results[worker] = result;
    const Common::GUID* job = JobOf(worker);
    if (!job)
        return;
    const Common::GUID id = *job;
    if (m_table && m_table->Contains(id) && m_table->GetJob(id).Status != kJobPaused)
        m_table->SetStatus(id, FinalStatus(result));
    m_jobToWorker.erase(id);
    m_workerToJob.erase(worker);
}

void JobManagerImpl::OnCallback(uint64_t worker, const Core::ParametersMap& input)
{
    Common::CriticalSectionGuard hold(m_lock);
    const Common::GUID* job = JobOf(worker);
    if (!m_table || !job)
        return;
    ++m_jobToWorker[*job].pauses;
    m_table->Pause(*job, input);
}

}  // namespace JobManagement
