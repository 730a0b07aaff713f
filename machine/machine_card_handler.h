#pragma once
// MachineManagement::MachineCardHandler: the sync site's handler of machine cards (card
// type 9, "MINFO"), whose object is a MachineManagement::Machine packed as the field
// "name" of an XML packet with the declaration, indented. The machine manager makes it and
// publishes it on the site.
//
// Incoming machine cards change nothing on the agent: a card of another type fails with
// code 1 "Received a card of unexpected type", a verb outside 1 to 4 with code 1 "Received
// a card with unsupported verb", a create or assign card whose object cannot be read with
// the reader's error; every other card succeeds. Asked for its informational cards, it
// publishes one PERFORM_ASSIGN card of the machine as the machine manager collects it (a
// failure to collect is logged at level 3 and publishes nothing); it has no dump cards.
#include "core/records/machine_manager.h"
#include "datasync/db/site_card_handler_impl.h"
#include "datasync/sync_site.h"

namespace MachineManagement {

// What the handler needs of the machine manager: the machine as it stands.
class MachineCollector {
public:
    virtual ~MachineCollector() = default;
    // Fills ID, Info and Settings; the other fields keep what the caller gave.
    virtual Common::Error CollectMachine(Machine& machine) const = 0;
};

class MachineCardHandler
    : public DataSynchronization::DB::SiteCardHandlerImpl<Machine, Common::GUID, DataSynchronization::CardType::kMachine> {
public:
    explicit MachineCardHandler(const MachineCollector& collector) : m_collector(collector) {}
    // Unpublishes the handler from the site it was published on; a refusal is logged at
    // level 4.
    ~MachineCardHandler() override;

    // Records the site on which the handler was published.
    void SetSyncSite(DataSynchronization::SyncSite* site) { m_site = site; }
    DataSynchronization::SyncSite* GetSyncSite() const { return m_site; }

    Common::Error HandleCard(const DataSynchronization::Card& card) override;
    // The one card of the machine.
    void EnumerateCards(DataSynchronization::CardPublisher& publisher);

    // The ObjectID of the last card handled.
    const Common::GUID& CurrentObjectId() const { return m_current; }

    static DataSynchronization::SharedBlob PackCardMachine(const Machine& machine);
    // Throws the packet's or the record's Common::Error.
    static Machine UnpackCardMachine(const DataSynchronization::SharedBlob& object);
    static DataSynchronization::Card MakeMachineCard(const Machine& machine);

protected:
    void PublishInformationalCards(DataSynchronization::CardPublisher& publisher) override { EnumerateCards(publisher); }
    void PublishDumpCards(DataSynchronization::CardPublisher&) override {}
    void ResetState() override {}

private:
    const MachineCollector& m_collector;
    DataSynchronization::SyncSite* m_site = nullptr;
    Common::GUID m_current;
};

// A machine record with the starting values of a report: Status 4, the rest empty.
inline Machine StartingMachine() { return Machine(); }

}  // namespace MachineManagement
