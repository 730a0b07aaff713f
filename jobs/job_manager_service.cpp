// The forms of the job table and the job manager that the service itself uses: events go to
// the event manager (component 132) of the component manager, workers are those of the
// process. Kept apart so that tests of the table and the manager link without them.
#include "common/trace.h"
#include "core/dispatch/worker.h"
#include "core/zul/machine_id.h"
#include "events/event_sender.h"
#include "jobs/job_manager_impl.h"
#include "jobs/job_table.h"

namespace JobManagement {

namespace {

std::unique_ptr<EventManagement::EventSender> SenderOf(ComponentManagement::ComponentManager& manager)
{
    return EventManagement::CreateEventSender(manager);
}

// A machine whose ID cannot be had still tracks its jobs; their records name no machine.
Common::GUID MachineIdOrZero()
{
    try {
        return ZUL::GetCurrentMachineId();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return Common::GUID();
    }
}

}  // namespace

std::unique_ptr<JobTable> JobTable::Create(ComponentManagement::ComponentManager& manager, uint32_t limit)
{
    return Create(SenderOf(manager), limit);
}

JobManagerImpl::JobManagerImpl()
    : JobManagerImpl(SenderOf, Core::GetWorkerManager(), MachineIdOrZero(), ReadJobManagerSettings)
{
}

}  // namespace JobManagement
