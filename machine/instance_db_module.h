#pragma once
// The instance database: InstanceManagement::Managed::DBModule keeps the owned instances in
// the record store ("vornite_zul"), one record per instance in the storage named at
// construction ("Instances"), and announces every change to the management server as an
// instance card (type 7) through the sync site, component 178. Its card handler,
// InstanceManagement::MDB::InstanceCardHandler, lists every stored instance as a card when
// the site asks and accepts incoming instance cards without effect.
//
// Stored record (root "Instance"): "ID", "Type", "HostID", "FullPath", "LastBackup",
// "BackupStatus", "NextBackupStartTrigger", "NextBackupStartTime" (written only for kind 3
// with a time; an older one stays in the record and is read only while the kind is 3),
// "ProviderID", "InstanceParameters" (an XML packet with the declaration whose field
// "Parameters" holds the "multimap" form).
// Card: verb 1 when an instance is added or listed, 2 when it changes, 4 when it goes;
// object (verbs 1 and 2) the instance record as the field "name" of an XML packet, without
// the provider.
//
// Every operation opens its own session and record set and throws Common::Error; the module
// keeps no lock (the store's record sets serialise themselves). A card that the sync site
// refuses is logged at level 2 and not thrown: the stored change stands and is reported as
// done, and the site's own resending applies.
#include "binding/component.h"
#include "datasync/db/site_card_handler_impl.h"
#include "datasync/sync_site.h"
#include "machine/owned_instance_store.h"
#include "serialization/db/db_module.h"

#include <cstdint>
#include <memory>
#include <string>

namespace InstanceManagement {

namespace ErrorCode {
enum : uint32_t {
    // Refusals of the instance database and manager with their own texts.
    kFailure = 1,
    // No sync site at construction (catalogue text 889).
    kNoSyncSite = 0x810001,
    // An instance that is not stored (catalogue text 680).
    kInstanceNotFound = 0x810002,
};
enum : uint32_t {
    kTextInstanceNotFound = 680,
    kTextNoSyncSite = 889,
};
}  // namespace ErrorCode

namespace Managed {
class DBModule;
}  // namespace Managed

namespace MDB {

class InstanceCardHandler
    : public DataSynchronization::DB::SiteCardHandlerImpl<Instance, Common::GUID,
                                                          DataSynchronization::CardType::kInstance> {
public:
    explicit InstanceCardHandler(Managed::DBModule& module) : m_module(module) {}
    // Unpublishes the handler from the site it was published on; a refusal is logged at
    // level 4.
    ~InstanceCardHandler() override;

    void SetSyncSite(DataSynchronization::SyncSite* site) { m_site = site; }
    DataSynchronization::SyncSite* GetSyncSite() const { return m_site; }

    // Code 1 "Received a card of unexpected type" for another object type, code 1 "Received
    // a card with unsupported verb" outside 1 to 4, the reader's error for an object of verb
    // 1 or 2 that does not read; success, and no change, for every other card.
    Common::Error HandleCard(const DataSynchronization::Card& card) override;
    // A PERFORM_CREATE card of every stored instance, in the store's order.
    void EnumerateCards(DataSynchronization::CardPublisher& publisher);

    const Common::GUID& CurrentObjectId() const { return m_current; }

    static DataSynchronization::SharedBlob PackCardInstance(const Instance& instance);
    static Instance UnpackCardInstance(const DataSynchronization::SharedBlob& object);

protected:
    void PublishInformationalCards(DataSynchronization::CardPublisher& publisher) override { EnumerateCards(publisher); }
    void PublishDumpCards(DataSynchronization::CardPublisher&) override {}
    void ResetState() override {}

private:
    Managed::DBModule& m_module;
    DataSynchronization::SyncSite* m_site = nullptr;
    Common::GUID m_current;
};

}  // namespace MDB

namespace Managed {

class DBModule : public DB::ModuleBase<ZULDB::XML>, public OwnedInstanceStore {
public:
    // Takes the sync site from component 178 of `manager` (none: 0x810001, text 889) and
    // publishes the card handler there for component 129; a refusal is logged at level 4
    // and the module goes on.
    DBModule(const std::u16string& storage, ComponentManagement::ComponentManager* manager);
    ~DBModule() override;

    // A null ID is refused with code 1 "Instance ID is empty.", before anything is stored.
    void Add(const OwnedInstance& instance) override;
    OwnedInstanceList GetByProvider(const Common::GUID& provider) override;
    OwnedInstanceList GetAll() override;
    bool Update(const Instance& instance) override;
    bool Remove(const Common::GUID& id) override;

    InstanceIdList GetIDs();
    // The stored instances of the IDs, in the store's order; IDs not stored give none. An
    // empty list is answered without opening the store.
    OwnedInstanceList Load(const InstanceIdList& ids);
    // Sets "LastBackup" of a stored instance and announces it; false when it is not stored.
    bool SetLastBackup(const Common::GUID& id, int64_t time);
    static InstanceList ToInstanceList(const OwnedInstanceList& instances);

    // "Instance;<storage>", with "[ID,ID,...]" when IDs are given.
    std::u16string Query(const InstanceIdList& ids = InstanceIdList()) const;

    MDB::InstanceCardHandler& CardHandler() { return *m_cardHandler; }

    // The stored fields of a record and the card of an instance.
    static void WriteRecord(ZULDB::Recordset& rs, const OwnedInstance& instance);
    static OwnedInstance ReadRecord(const ZULDB::Recordset& rs);
    static DataSynchronization::Card MakeCard(DataSynchronization::StatementType verb, const Instance& instance);

private:
    void Submit(const DataSynchronization::Card& card);

    std::u16string m_storage;
    DataSynchronization::SyncSite* m_site = nullptr;
    std::unique_ptr<MDB::InstanceCardHandler> m_cardHandler;
};

}  // namespace Managed

// The packed parameters of a stored record.
std::vector<uint8_t> PackParameters(const InstanceParameters& parameters);
// Empty bytes give an empty multimap; a packet that does not read throws its error.
InstanceParameters UnpackParameters(const std::vector<uint8_t>& bytes);

}  // namespace InstanceManagement
