/*
 * Keeps the job records in a map by ID and files the finished ones a second time in m_finished,
 * ordered by their end, which is where forgetting starts. Additions pass through Store, and Pause
 * ends in SetStatus; these two call Index, because an entry's place in m_finished must follow its
 * status and WhenFinished. Each change is made before its event is raised, and Raise keeps a
 * Common::Error of the sender from the caller. Readers go through Find, whose reference lasts only
 * until that job is forgotten.
 */
#include "jobs/job_table.h"

#include "common/trace.h"
#include "core/dispatch/operational_context.h"
#include "core/dispatch/user_info.h"
#include "core/zul/owner_access.h"
#include "core/zul/time_helpers.h"
#include "jobs/job_events.h"

#include <cstring>
#include <utility>

namespace JobManagement {

namespace {

enum : uint64_t {
    kSiteUnknownJob = 0x008F000200000001ull,
    kSiteAccessDenied = 0x008F000200000002ull,
};

// The timestamp is left out on purpose of the comparison: a report that differs only in its time
// counts as a repeat. Sizes are compared before the bytes, so memcmp stays within both buffers,
// and it is not called for empty data.
bool SameProgress(const Core::Progress& a, const Core::Progress& b)
{
    return a.GetTotal() == b.GetTotal() && a.GetCurrent() == b.GetCurrent() && a.GetMessage() == b.GetMessage() &&
           a.GetApplicationDataSize() == b.GetApplicationDataSize() &&
           (a.GetApplicationDataSize() == 0 ||
            std::memcmp(a.GetApplicationData(), b.GetApplicationData(), a.GetApplicationDataSize()) == 0);
}

// The caller of the calling thread's request; empty without an operational context.
Core::User CurrentOwner()
{
    Core::User owner;
    if (!ZUL::HasOperationalContext())
        return owner;
    ZUL::GetCurrentUserId(owner.UID);
    if (Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext())
        if (Core::UserInfo* user = context->GetUserInfo()) {
            // A name that cannot be found is only logged. The UID is already set by then, and that
            // is what GetJobChecked tests.
            Common::Error named = user->GetUserName(owner.Name);
            if (named.IsFailure())
                Common::Trace::LogError(Common::Trace::kWarning, named);
        }
    return owner;
}

}  // namespace

uint32_t FinalStatus(const Common::Error& result)
{
    // Tested first and through the whole chain of causes: 0x1234 caused by 0x5678 caused by
    // kJobCancelled is still a cancellation. A warning counts only as the result's own code; as a
    // cause under code 7 it gives kJobFailed.
    if (result.FindCause(ErrorCode::kJobCancelled).IsFailure())
        return kJobCancelled;
    if (result.IsSuccess())
        return kJobCompleted;
    if (result.Code() == ErrorCode::kCompletedWithWarning)
        return kJobCompletedWithWarning;
    return kJobFailed;
}

double ProgressPercentage(const Core::Progress& progress)
{
    // In 64 bits: a byte count as Current would wrap a 32-bit product from 42949673 on.
    const uint64_t total = progress.GetTotal() == 0 ? 100 : progress.GetTotal();
    // The division is done in integers before the cast, so 1 of 3 gives 33.0, and 50 with a Total
    // of 0 gives 50.0.
    return static_cast<double>(uint64_t(progress.GetCurrent()) * 100 / total);
}

JobTable::JobTable(std::unique_ptr<EventManagement::EventSender> sender, uint32_t limit)
    : m_sender(std::move(sender)), m_limit(limit == 0 ? 1 : limit)
{
}

std::unique_ptr<JobTable> JobTable::Create(std::unique_ptr<EventManagement::EventSender> sender, uint32_t limit)
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<JobTable>(new JobTable(std::move(sender), limit));
}

void JobTable::Raise(const EventManagement::Event& event)
{
    // A table made with a null sender works as usual and drops its events.
    if (!m_sender)
        return;
    try {
        m_sender->Send(event, ParametersMap());
    } catch (const Common::Error& e) {
        // The change stands; a lost event must not undo it or reach the worker that caused it.
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
}

void JobTable::Index(Entry& entry)
{
    // The old place is removed first because a multimap key cannot be changed in place. The flag
    // guards the erase: the iterator means something only while it is set.
    if (entry.indexed) {
        m_finished.erase(entry.finished);
        entry.indexed = false;
    }
    if (IsFinishedStatus(entry.info.Status)) {
        // emplace puts an equal key behind those already there, which keeps jobs that ended in the
        // same second in the order they were filed.
        entry.finished = m_finished.emplace(entry.info.WhenFinished, entry.info.ID);
        entry.indexed = true;
    }
}

JobTable::FinishedIndex::iterator JobTable::Forget(FinishedIndex::iterator finished)
{
    // The ID is read out of the index entry, so the record has to go before that entry does.
    m_jobs.erase(finished->second);
    return m_finished.erase(finished);
}

void JobTable::ForgetExpired()
{
    // A job goes when its WhenFinished is set, not later than now, and more than the lifetime
    // back: all three say WhenFinished < now - lifetime, apart from the unset 0. Compared so,
    // an early WhenFinished cannot overflow the difference.
    const int64_t before = ZUL::GetCurrentTimeSeconds() - kFinishedJobLifetimeSeconds;
    // The earliest ends come first, so the walk stops at the first job to keep. At 1700000000 the
    // bound is 1699999400: an end 601 s back goes, one exactly 600 s back stays. On reaching an
    // unset 0, upper_bound steps over all of them at once.
    auto it = m_finished.begin();
    while (it != m_finished.end() && it->first < before)
        it = it->first == 0 ? m_finished.upper_bound(0) : Forget(it);
}

void JobTable::ForgetOverLimit()
{
    while (m_jobs.size() > m_limit && !m_finished.empty())
        Forget(m_finished.begin());
}

void JobTable::PurgeOnAddition()
{
    // The 100th call purges and starts the count again. Store calls this before it stores, so that
    // purge does not look at the record being added.
    if (++m_additions < kAdditionsPerPurge)
        return;
    m_additions = 0;
    ForgetExpired();
}

void JobTable::PurgeExpired()
{
    ForgetExpired();
    // SetStatus does not trim the table, so jobs that finished since the last addition may have
    // left it above its limit.
    ForgetOverLimit();
}

void JobTable::Store(const CentralizedJobInfo& job, const EventManagement::Event& added)
{
    PurgeOnAddition();
    // For an ID already stored this returns the existing entry, and only its info is replaced
    // below. Its index place survives, so Index can remove it; overwriting the whole entry would
    // leave a stale one in m_finished.
    Entry& stored = m_jobs[job.ID];
    stored.info = job;
    Index(stored);
    // The record just stored may itself be the finished job that goes; its event still tells.
    ForgetOverLimit();
    Raise(added);
}

void JobTable::AddJob(const CentralizedJobInfo& job)
{
    JobEventData data;
    data.Info = job;
    Store(job, JobAddedEvent(data));
}

void JobTable::AddJob(const NewJob& job) { Store(job.info, job.added); }

JobTable::NewJob JobTable::MakeJob(const Common::GUID& jobId, const Common::GUID& taskId,
                                   const ParametersMap& cookies, const Common::GUID& machineId)
{
    JobEventData data;
    // A reference into data, so that filling in the job also fills in the event built from it at
    // the end.
    CentralizedJobInfo& job = data.Info;
    job.ID = jobId;
    job.Status = kJobRunning;
    job.TaskID = taskId;
    job.WhenStarted = ZUL::GetCurrentTimeSeconds();
    job.Owner = CurrentOwner();
    job.MachineID = machineId;
    job.Cookies = cookies;
    return NewJob{job, JobAddedEvent(data)};
}

void JobTable::CreateJob(const Common::GUID& jobId, const Common::GUID& taskId, const ParametersMap& cookies,
                         const Common::GUID& machineId)
{
    AddJob(MakeJob(jobId, taskId, cookies, machineId));
}

JobTable::Entry* JobTable::Lookup(const Common::GUID& id)
{
    auto it = m_jobs.find(id);
    return it == m_jobs.end() ? nullptr : &it->second;
}

void JobTable::SetStatus(const Common::GUID& id, uint32_t status)
{
    Entry* entry = Lookup(id);
    // A repeated status must not stamp the time again: paused at second 10 and again at 20,
    // WhenPaused stays at 10.
    if (!entry || entry->info.Status == status)
        return;
    CentralizedJobInfo* job = &entry->info;
    job->Status = status;
    if (status == kJobPaused)
        job->WhenPaused = ZUL::GetCurrentTimeSeconds();
    else if (IsFinishedStatus(status))
        job->WhenFinished = ZUL::GetCurrentTimeSeconds();
    // Comes after the stamping, since the entry is filed under its WhenFinished.
    Index(*entry);
    JobSetStatusEventData data;
    data.ID = id;
    data.Status = status;
    Raise(JobStatusEvent(data));
}

void JobTable::SetProgress(const Common::GUID& id, const Core::Progress& progress)
{
    Entry* entry = Lookup(id);
    CentralizedJobInfo* job = entry ? &entry->info : nullptr;
    if (!job || SameProgress(job->ProgressEx, progress))
        return;
    job->Progress = ProgressPercentage(progress);
    job->ProgressEx = progress;
    JobProgressEventData data;
    data.ID = id;
    data.Progress = progress;
    Raise(JobProgressEvent(data));
}

void JobTable::Pause(const Common::GUID& id, const ParametersMap& reason)
{
    Entry* entry = Lookup(id);
    if (!entry)
        return;
    // Set before the status, so the reason is in place when the event goes out. A job already
    // paused gets the new reason, but no new event or time.
    entry->info.PausingReason = reason;
    SetStatus(id, kJobPaused);
}

bool JobTable::Contains(const Common::GUID& id) const { return m_jobs.count(id) != 0; }

const CentralizedJobInfo& JobTable::Find(const Common::GUID& id) const
{
    auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        throw Common::Error::FromCatalogue(kSiteUnknownJob, ErrorCode::kUnknownJob, CatalogueText::kUnknownJob)
            .SetParameter("jobID", Common::GuidToWString(id));
    return it->second.info;
}

CentralizedJobInfo JobTable::GetJob(const Common::GUID& id) const { return Find(id); }

CentralizedJobInfo JobTable::GetJobChecked(const Common::GUID& id) const
{
    // Held by reference, so the record is copied only once the owner test has passed. An unknown
    // ID throws before that test.
    const CentralizedJobInfo& job = Find(id);
    if (!ZUL::CheckOwnerAccess(job.Owner.UID))
        throw Common::Error::FromCatalogue(kSiteAccessDenied, ErrorCode::kAccessDenied, CatalogueText::kAccessDenied)
            .SetParameter("jobID", Common::GuidToWString(id));
    return job;
}

JobInfoList JobTable::GetAll() const
{
    JobInfoList all;
    for (const auto& entry : m_jobs)
        all.push_back(entry.second.info);
    return all;
}

}  // namespace JobManagement
