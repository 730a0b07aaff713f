#pragma once
// DataSynchronization::MachineStateDump: the command, run by the site's background executor
// after an attachment, that gathers the dump cards of every component with a handler in the
// site's dump map (in the component manager's walk order) and hands them to the site's
// DumpingHandler, which stores them and opens the outgoing gate.
//
// The dump always ends with DumpFinished: when the walk fails (a required component that is
// not registered, 0xB90008), the failure is logged at level 3 and the cards are gathered
// from the dump map in ascending component number instead, so the gate never stays closed.
#include "binding/component.h"
#include "core/zul/command.h"
#include "datasync/card.h"
#include "datasync/components_data_collector.h"

namespace DataSynchronization {

class DumpingHandler {
public:
    virtual ~DumpingHandler() = default;
    // The dump's cards, in the order they are to be sent.
    virtual void DumpFinished(const CardList& cards) = 0;
};

class MachineStateDump : public ZUL::Command {
public:
    // The manager and the handler are not owned; the dump map is copied now, and each of its
    // handlers asked through the guard (ComponentsDataCollector).
    MachineStateDump(ComponentManagement::ComponentManager* manager, const DumpMap& dumpMap, DumpingHandler* handler,
                     const PublishedHandlerGuard& guard = nullptr);

    void Execute() override;

private:
    ComponentsDataCollector m_collector;
    ComponentManagement::ComponentManager* m_manager;
    DumpingHandler* m_handler;
};

}  // namespace DataSynchronization
