/*
 * Turns a category number into an object that knows the category's registry name, makes its
 * starting configuration and gives its override paths. CreateCategoryHelper chooses the
 * configuration class, the name and the path table, and one template binds the three, so a further
 * category needs a case here but no class of its own. The helpers hold only pointers into constant
 * static data, so they share no changing state. A number without a case ends in a thrown
 * Common::Error.
 */
#include "configuration/category_helper.h"

#include "common/error.h"
#include "common/text.h"
#include "configuration/configuration_error.h"
#include "configuration/records/category_bodies.h"

#include <iterator>

namespace ConfigurationManagement {

namespace {

const uint64_t kSiteNoHelper = 0xfdc26d583f002165ull;

// A path that is no field of the category's record, or a table whose length changes, fails the
// category helper test, which expects 8 paths here.
const char* const kGeneralPaths[] = {
    "EventTrace.WindowsEventLog.TraceState",  "EventTrace.WindowsEventLog.TraceLevel",
    "EventTrace.Snmp.CommonTrace.TraceState", "EventTrace.Snmp.CommonTrace.TraceLevel",
    "EventTrace.Snmp.Address",                "EventTrace.Snmp.Community",
    "LogCleanupRules.MaxSize",                "LogCleanupRules.PercentageToKeep",
};
const char* const kCentralizedPaths[] = {
    "CollectingLogs.TraceState",        "CollectingLogs.TraceLevel",
    "Synchronization.MaxConnections",   "Synchronization.MaxWorkers",
    "Synchronization.Period",           "Synchronization.PeriodHigh",
    "Synchronization.RealTimeMonitoring", "Synchronization.SecondAttemptConnect",
    "Synchronization.OfflinePeriodThreshold",
};
const char* const kManagedMachinePaths[] = {
    "MachineManagement.ZdmHost",
    "MachineManagement.CentralizedManaged",
};
const char* const kStorageServerPaths[] = {
    "DatabasePath",
    "ClientConnectionLimit",
    "BackupQueueLimit",
    "CompactingTriggerThreshold",
    "LocationFreeSpaceWarningPercentage",
    "LocationFreeSpaceWarningLimit",
    "LocationFreeSpaceErrorLimit",
    "LocationDatabaseFreeSpaceWarningLimit",
    "LocationDatabaseFreeSpaceErrorLimit",
};

// One helper per category class; `Paths` is its fixed list of override paths.
template <class Configuration>
class Helper : public CategoryHelper {
public:
    // Keeps the pointers without copying what they point to, so the name and table must outlive
    // the helper, as literals and namespace-scope arrays do.
    Helper(const char* name, const char* const* first, const char* const* last)
        : m_name(name), m_first(first), m_last(last)
    {
    }
    std::u16string GetCategoryName() const override { return Common::WidenAscii(m_name); }
    std::unique_ptr<ConfigurationBase> CreateConfiguration() const override
    {
        return std::make_unique<Configuration>();
    }
    std::set<std::string> GetOverridePaths() const override { return std::set<std::string>(m_first, m_last); }

private:
    const char* m_name;
    const char* const* m_first;
    const char* const* m_last;
};

// Taking the array by reference lets N be deduced, so the end follows the table: kCentralizedPaths
// gives N = 9.
template <class Configuration, size_t N>
std::unique_ptr<CategoryHelper> MakeHelper(const char* name, const char* const (&paths)[N])
{
    return std::make_unique<Helper<Configuration>>(name, std::begin(paths), std::end(paths));
}

}  // namespace

std::unique_ptr<CategoryHelper> CreateCategoryHelper(uint32_t category)
{
    switch (category) {
    case Category::kProtection:
        // No array can have zero elements, so MakeHelper does not fit; the range from null to null
        // gives an empty set.
        return std::make_unique<Helper<ProtectionConfiguration>>("Protection", nullptr, nullptr);
    case Category::kGeneral: return MakeHelper<GeneralConfiguration>("General", kGeneralPaths);
    case Category::kCentralized: return MakeHelper<CentralizedConfiguration>("Centralized", kCentralizedPaths);
    case Category::kManagedMachine:
        return MakeHelper<ManagedMachineConfiguration>("ManagedMachine", kManagedMachinePaths);
    // The registry name differs from the class name here; stored configurations are found under
    // it.
    case Category::kStorageServer: return MakeHelper<StorageServerConfiguration>("VaultRelay", kStorageServerPaths);
    default: {
        Common::Error e = Common::Error::FromCatalogue(kSiteNoHelper, ErrorCode::kNoCategoryHelper,
                                                       CatalogueText::kNoCategoryHelper);
        // Widening from 32 unsigned bits keeps the number positive: 0xffffffff is reported as
        // 4294967295, not -1.
        e.SetParameter("category", static_cast<int64_t>(category));
        throw e;
    }
    }
}

}  // namespace ConfigurationManagement
