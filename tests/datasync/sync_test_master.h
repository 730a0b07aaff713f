#pragma once
// SyncTestMaster: a management server as the tests play it, in the test process. It calls
// the agent's sync slot (component 178) as a management client does, through the client side
// of the binding (call packets, Binding::Request) over a CallClient of the harness (the local
// pipe or a channel of the remote connector). It knows its own identifier and name and, once
// an attachment told it, the machine's identifier for its bindings. Every call waits for its
// reply within the client's limit. Tests only.
#include "binding/request.h"
#include "common/guid.h"
#include "datasync/card.h"
#include "datasync/sync_records.h"
#include "datasync/sync_slot.h"
#include "tests/harness/call_client.h"

#include <chrono>
#include <memory>
#include <string>

namespace SyncEndToEnd {

class SyncTestMaster {
public:
    SyncTestMaster(const Common::GUID& id, const std::u16string& name) : m_id(id), m_name(name) {}
    SyncTestMaster(const SyncTestMaster&) = default;

    // How long each call waits for its reply (kLimit unless set): a call cut short by a killed
    // host is not told so, it waits out its limit.
    void SetLimit(std::chrono::milliseconds limit) { m_limit = limit; }

    // The client that the calls go through; not owned.
    void Use(EndToEnd::CallClient* client) { m_client = client; }
    void SetSlot(const Common::GUID& slot) { m_slot = slot; }
    const Common::GUID& Id() const { return m_id; }
    const Common::GUID& Slot() const { return m_slot; }

    DataSynchronization::SyncBindingInfo Binding() const { return DataSynchronization::SyncBindingInfo{m_id, m_slot}; }

    // StartSync; a result that names the machine gives the slot of the later bindings.
    Common::Error StartSync(bool onlyWhenDetached, DataSynchronization::AttachmentResult& result)
    {
        DataSynchronization::AttachmentOptions options;
        options.Master.MasterMachineID = m_id;
        options.Master.MasterMachineName = m_name;
        options.AttachOnlyWhenDetached = onlyWhenDetached;
        std::unique_ptr<::Binding::Request> request =
            ::Binding::Detail::MakeRequest<const DataSynchronization::AttachmentOptions&,
                                           DataSynchronization::AttachmentResult&>(
                Method(4, "StartSync"), {options, "options", 0}, {result, "result", 0});
        Common::Error e = m_client->Call(*request, m_limit);
        if (e.IsSuccess() && result.MachineInfo.ID != Common::GUID())
            m_slot = result.MachineInfo.ID;
        return e;
    }
    Common::Error Upload(const DataSynchronization::CardList& cards) { return Upload(Binding(), cards); }
    Common::Error Upload(const DataSynchronization::SyncBindingInfo& binding, const DataSynchronization::CardList& cards)
    {
        std::unique_ptr<::Binding::Request> request =
            ::Binding::Detail::MakeRequest<const DataSynchronization::SyncBindingInfo&,
                                           const DataSynchronization::CardList&>(
                Method(1, "Upload"), {binding, "bindingInfo", 0}, {cards, "cards", 0});
        return m_client->Call(*request, m_limit);
    }
    Common::Error BeginDownload(DataSynchronization::CardList& cards) { return BeginDownload(Binding(), cards); }
    Common::Error BeginDownload(const DataSynchronization::SyncBindingInfo& binding,
                                DataSynchronization::CardList& cards)
    {
        std::unique_ptr<::Binding::Request> request =
            ::Binding::Detail::MakeRequest<const DataSynchronization::SyncBindingInfo&, DataSynchronization::CardList&>(
                Method(2, "BeginDownload"), {binding, "bindingInfo", 0}, {cards, "cards", 0});
        return m_client->Call(*request, m_limit);
    }
    Common::Error EndDownload() { return EndDownload(Binding()); }
    Common::Error EndDownload(const DataSynchronization::SyncBindingInfo& binding)
    {
        return BindingOnly(3, "EndDownload", binding);
    }
    Common::Error StopSync() { return StopSync(Binding()); }
    Common::Error StopSync(const DataSynchronization::SyncBindingInfo& binding)
    {
        return BindingOnly(5, "StopSync", binding);
    }

    // The calls wait this long: an Upload stores every card with a sync of its file first.
    static constexpr std::chrono::milliseconds kLimit{60000};

private:
    static ::Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
    {
        ::Binding::Detail::MethodDescriptor d(178, number,
                                              DataSynchronization::kSyncSlotName, name, 1, 1);
        d.SelectedVersion = 1;
        return d;
    }
    Common::Error BindingOnly(uint32_t number, const char* name, const DataSynchronization::SyncBindingInfo& binding)
    {
        std::unique_ptr<::Binding::Request> request =
            ::Binding::Detail::MakeRequest<const DataSynchronization::SyncBindingInfo&>(Method(number, name),
                                                                                       {binding, "bindingInfo", 0});
        return m_client->Call(*request, m_limit);
    }

    Common::GUID m_id;
    std::u16string m_name;
    Common::GUID m_slot;
    EndToEnd::CallClient* m_client = nullptr;
    std::chrono::milliseconds m_limit = kLimit;
};

}  // namespace SyncEndToEnd
