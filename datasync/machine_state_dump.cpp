/*
 * Collects cards by passing m_collector over the manager's components, then hands them to the
 * handler.
 */
#include "datasync/machine_state_dump.h"

#include "common/trace.h"

namespace DataSynchronization {

MachineStateDump::MachineStateDump(ComponentManagement::ComponentManager* manager, const DumpMap& dumpMap,
                                   DumpingHandler* handler, const PublishedHandlerGuard& guard)
    : m_collector(kDumpCards, dumpMap, guard), m_manager(manager), m_handler(handler)
{
}

void MachineStateDump::Execute()
{
    try {
        m_manager->ForEachComponent(m_collector);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        // Reached when the pass over the components throws; the collector then goes by number, and
        // DumpFinished is still called.
        m_collector.CollectInNumberOrder();
    }
    m_handler->DumpFinished(m_collector.GetCards());
}

}  // namespace DataSynchronization
