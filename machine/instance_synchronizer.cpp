/*
 * Reconciles the instance store with fresh provider reports on a pool thread. One list carries
 * each cycle: CollectInstances builds it, ApplyInstances completes its entries and writes new or
 * changed ones to the store, and FindRemovedInstances takes absence from it as the sign to delete.
 * Whatever must survive a cycle therefore has to be in that list, even when its provider failed.
 * Between cycles the thread sleeps on the stop event, and the cycle counter has its own lock so
 * that other threads can follow progress.
 */
#include "machine/instance_synchronizer.h"

#include "common/message_catalogue.h"
#include "common/registry.h"
#include "common/trace.h"

#include <boost/variant/get.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace InstanceManagement {

namespace {

const uint64_t kSiteProviderThrew = 0x0091013000000001ull;
const uint64_t kSiteNotADword = 0x0091013000000002ull;

const char16_t kUpdateTimeOut[] = u"UpdateTimeOut";
const char16_t kHostIdParameter[] = u"HostID";

// The registry view that reaches the 64-bit tree (the views share one tree here).
const uint32_t kView64 = 0;

// Leaves out the backup fields, so a difference in those alone never causes an update.
bool SameDescription(const Instance& a, const Instance& b)
{
    return a.FullPath == b.FullPath && a.HostID == b.HostID && a.Type == b.Type && a.Parameters == b.Parameters;
}

std::vector<Common::GUID> SortedIds(const OwnedInstanceList& instances)
{
    std::vector<Common::GUID> ids;
    for (const OwnedInstance& instance : instances)
        ids.push_back(instance.ID);
    std::sort(ids.begin(), ids.end(), Common::GuidLessOrder());
    return ids;
}

// What one provider reports now, or its error. A provider that throws has failed this
// time like one that answers an error: its stored instances stay and the other providers
// still count.
Common::Error AskProvider(InstanceProvider& provider, InstanceList& reported)
{
    try {
        return provider.GetInstances(reported);
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::exception& e) {
        return Common::Error(kSiteProviderThrew, 1, e.what());
    }
}

}  // namespace

std::u16string InstanceManagerSettingsKey()
{
    return u"SOFTWARE\\" + Common::MessageCatalogue::StringOr(69, u"Vornite") + u"\\" +
           Common::MessageCatalogue::StringOr(1940, u"PlateMarshal") + u"\\Settings\\InstanceManager";
}

uint32_t ReadUpdateTimeOut()
{
    Common::RegVariant value;
    Common::Error e =
        Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, InstanceManagerSettingsKey(), kView64, kUpdateTimeOut, value);
    if (e.IsFailure()) {
        // A missing key or value is the ordinary unconfigured case and stays out of the log.
        if (e.Code() != Common::ErrorCode::kRegistryKeyNotFound && e.Code() != Common::ErrorCode::kRegistryValueNotFound)
            Common::Trace::LogError(Common::Trace::kWarning, e);
        return kDefaultUpdateTimeOut;
    }
    // The pointer form of boost::get yields null for another type instead of throwing.
    const uint32_t* ms = boost::get<uint32_t>(&value);
    if (!ms) {
        Common::Trace::LogError(Common::Trace::kWarning,
                                Common::MakeRegistryError(kSiteNotADword, Common::ErrorCode::kRegistryTypeMismatch,
                                                          InstanceManagerSettingsKey(), kUpdateTimeOut));
        return kDefaultUpdateTimeOut;
    }
    // Raises small values only: 0 and 250 both become 1000, while 90000 stays as it is.
    return std::max(*ms, kLeastUpdateTimeOut);
}

InstanceSynchronizer::InstanceSynchronizer(const ProviderList& providers, OwnedInstanceStore& store,
                                           const boost::function<uint32_t()>& interval)
    : m_providers(providers), m_store(store), m_interval(interval ? interval : &ReadUpdateTimeOut)
{
}

InstanceSynchronizer::~InstanceSynchronizer()
{
    // Stop can rethrow the thread's error, and an exception leaving a destructor would terminate
    // the process.
    try {
        Stop();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
}

void InstanceSynchronizer::Start()
{
    if (m_thread)
        return;
    // An earlier Stop may have left the event set, which would end the new thread after its first
    // cycle.
    m_stop.Reset();
    m_thread = Common::ThreadAccessor::CreatePoolThread(&InstanceSynchronizer::ThreadMain, this,
                                                        Common::ThreadAccessor::kImpersonated);
}

void InstanceSynchronizer::Stop()
{
    if (!m_thread)
        return;
    m_stop.Set();
    // Ownership leaves the member before the wait, so even if Wait throws, Start can make a new
    // thread and another Stop does nothing.
    std::unique_ptr<Common::ThreadAccessor> thread = std::move(m_thread);
    thread->Wait();
}

uint32_t InstanceSynchronizer::ThreadMain(void* argument)
{
    static_cast<InstanceSynchronizer*>(argument)->Run();
    return 0;
}

void InstanceSynchronizer::Run()
{
    const uint32_t interval = m_interval();
    // The wait begins when a cycle ends: with an interval of 60000, a cycle of 5 seconds puts the
    // starts 65 seconds apart. Setting the event cuts the wait short.
    do {
        RunCycle();
    } while (!m_stop.TimedWait(interval));
}

void InstanceSynchronizer::RunCycle()
{
    // An error skips the remaining steps, so a list that was not fully collected never reaches the
    // removal step. Store changes made before the error stay.
    try {
        OwnedInstanceList collected = CollectInstances();
        ApplyInstances(collected);
        FindRemovedInstances(collected);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
    }
    CountCycle();
}

OwnedInstanceList InstanceSynchronizer::CollectInstances()
{
    OwnedInstanceList collected;
    for (InstanceProvider* provider : m_providers) {
        const Common::GUID providerId = provider->GetProviderID();
        InstanceList reported;
        Common::Error e = AskProvider(*provider, reported);
        if (e.IsFailure()) {
            Common::Trace::LogError(Common::Trace::kError, e);
            // Without these entries the removal step would take a failed provider's instances for
            // gone. Anything it reported before failing is dropped.
            collected.splice(collected.end(), m_store.GetByProvider(providerId));
            continue;
        }
        for (const Instance& instance : reported)
            collected.push_back(OwnedInstance(instance, providerId));
    }
    collected.splice(collected.end(), m_store.GetByProvider(Common::GUID()));
    return collected;
}

void InstanceSynchronizer::ApplyInstances(OwnedInstanceList& collected)
{
    for (OwnedInstance& x : collected) {
        // Filled in before the comparison, because the stored copy already has it; otherwise a
        // provider that omits it would cause an update every cycle.
        if (x.Parameters.find(kHostIdParameter) == x.Parameters.end())
            x.Parameters.emplace(kHostIdParameter, Common::GuidToWString(x.HostID));
        const OwnedInstanceList stored = m_store.GetByProvider(x.ProviderID);
        auto s = std::find_if(stored.begin(), stored.end(), [&](const OwnedInstance& i) { return i.ID == x.ID; });
        if (s == stored.end()) {
            m_store.Add(x);
            continue;
        }
        if (SameDescription(x, *s))
            continue;
        // The backup fields are the agent's own: never taken from a provider.
        x.LastBackup = s->LastBackup;
        x.BackupStatus = s->BackupStatus;
        x.NextBackupTime = s->NextBackupTime;
        m_store.Update(x);
    }
}

void InstanceSynchronizer::FindRemovedInstances(const OwnedInstanceList& collected)
{
    const std::vector<Common::GUID> stored = SortedIds(m_store.GetAll());
    const std::vector<Common::GUID> kept = SortedIds(collected);
    std::vector<Common::GUID> gone;
    // Both ranges must be sorted by this same order. With A, B, C stored and A, C kept, only B is
    // removed.
    std::set_difference(stored.begin(), stored.end(), kept.begin(), kept.end(), std::back_inserter(gone),
                        Common::GuidLessOrder());
    for (const Common::GUID& id : gone)
        m_store.Remove(id);
}

void InstanceSynchronizer::CountCycle()
{
    // Counting under the lock keeps a waiter from missing the change between its check and its
    // sleep.
    std::lock_guard<std::mutex> hold(m_cyclesLock);
    ++m_cycles;
    m_cyclesChanged.notify_all();
}

uint64_t InstanceSynchronizer::Cycles()
{
    std::lock_guard<std::mutex> hold(m_cyclesLock);
    return m_cycles;
}

// The count is a total since construction, not reset by Start: to wait for one more cycle, pass
// Cycles() + 1. Returns false if the time runs out first.
bool InstanceSynchronizer::WaitForCycles(uint64_t count, uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(m_cyclesLock);
    return m_cyclesChanged.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                    [&] { return m_cycles >= count; });
}

}  // namespace InstanceManagement
