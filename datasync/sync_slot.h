#pragma once
// DataSynchronization::SyncSlot: the agent's end of data synchronisation (component 178,
// "SyncSlot"), which the management server calls: 1 Upload hands the agent the server's
// cards, 2 BeginDownload takes the agent's outgoing cards (the reply's "cards"), 3
// EndDownload confirms the download, 4 StartSync attaches the agent (the reply's "result"),
// 5 StopSync detaches it. The sync site implements it.
//
// The stub reads every argument from the request, the outputs "cards" and "result" too (an
// unreadable one is dropped and keeps its default), and replies with "result" (the returned
// error) and then the method's outputs. Any other method number throws 0xAD000B
// "ERROR_UNKNOWN_COMPONENT_METHOD" before anything is read.
#include "binding/routine.h"
#include "common/error.h"
#include "datasync/card.h"
#include "datasync/sync_records.h"

namespace DataSynchronization {

extern const char kSyncSlotName[];  // "SyncSlot"

class SyncSlot {
public:
    virtual ~SyncSlot() = default;
    virtual Common::Error Upload(const SyncBindingInfo& bindingInfo, const CardList& cards) = 0;
    // Appends the outgoing cards to `cards` (which holds what the request held).
    virtual Common::Error BeginDownload(const SyncBindingInfo& bindingInfo, CardList& cards) = 0;
    virtual Common::Error EndDownload(const SyncBindingInfo& bindingInfo) = 0;
    virtual Common::Error StartSync(const AttachmentOptions& options, AttachmentResult& result) = 0;
    virtual Common::Error StopSync(const SyncBindingInfo& bindingInfo) = 0;
};

class SyncSlotComponentStub : public Core::ComponentStub {
public:
    // The slot is not owned; it must outlive the stub's routines.
    explicit SyncSlotComponentStub(SyncSlot* slot) : m_slot(slot) {}

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

private:
    SyncSlot* m_slot;
};

}  // namespace DataSynchronization
