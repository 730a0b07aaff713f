/*
 * Waits out a delay, then reports one machine to the master through a reporter made by the
 * installed factory. The factory sits in one process-wide hook that SetMachineReporterFactory
 * fills and CreateMachineReporter reads. Execute sends both a thrown and a returned error to
 * LogFailure.
 */
#include "datasync/machine_bleat.h"

#include "common/trace.h"
#include "common/installed_hook.h"
#include "datasync/sync_error.h"

#include <chrono>
#include <thread>

namespace MachineNotify {

namespace {

const uint64_t kSiteNoReporter = 0x0091012800000001ull;
const uint64_t kSiteBleatFailed = 0x00B2012800000002ull;
const uint32_t kCodeNoConnection = 0x910001;
const uint32_t kTextNoConnection = 470;

// A function-local static is built on first use, so the hook is ready however early a factory is
// installed.
Common::InstalledHook<MachineReporterFactory>& InstalledFactory()
{
    static Common::InstalledHook<MachineReporterFactory> factory;
    return factory;
}

void LogFailure(const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(kSiteBleatFailed, DataSynchronization::ErrorCode::kBleatFailed,
                                                   DataSynchronization::ErrorCode::kTextBleatFailed);
    e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kWarning, e);
}

}  // namespace

void SetMachineReporterFactory(const MachineReporterFactory& factory) { InstalledFactory().Set(factory); }

std::unique_ptr<MachineReporter> CreateMachineReporter(const std::string& master)
{
    MachineReporterFactory factory = InstalledFactory().Get();
    // Calling an empty boost::function would throw bad_function_call, which Execute does not
    // catch.
    if (!factory)
        throw Common::Error::FromCatalogue(kSiteNoReporter, kCodeNoConnection, kTextNoConnection);
    std::unique_ptr<MachineReporter> reporter = factory(master);
    // A null reporter counts as no connection, so the caller gets a usable pointer or an
    // exception.
    if (!reporter)
        throw Common::Error::FromCatalogue(kSiteNoReporter, kCodeNoConnection, kTextNoConnection);
    return reporter;
}

MachineBleat::MachineBleat(const std::string& master, const Common::GUID& machine,
                           const MachineManagement::MachineInfo& info, const Sleep& sleep)
    : m_master(master), m_machine(machine), m_info(info), m_sleep(sleep)
{
}

void MachineBleat::Execute()
{
    if (m_sleep) {
        // Stopped during the wait: no reporter is made and nothing is logged.
        if (!m_sleep(kDelayMs))
            return;
    } else
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
    try {
        std::unique_ptr<MachineReporter> reporter = CreateMachineReporter(m_master);
        Common::Error result = reporter->Report(m_machine, m_info);
        if (result.IsFailure())
            LogFailure(result);
    } catch (const Common::Error& e) {
        LogFailure(e);
    }
}

}  // namespace MachineNotify
