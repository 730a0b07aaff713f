#pragma once
// Component 17 of the sync test module, "TestSyncObjects", and what its card handler leaves
// in the state directory. The same declaration serves the module and the tests. Tests only.
//
// Change(u32 "verb", GUID "id", text "payload"): kCreate, kAssign or kDelete changes the
// test object in the component's object storage through a card maker and publishes the
// card of the change (card type 5) on the sync site; kTaskCard publishes a task card
// (verb assign, the payload as its object) through the task store's installed card channel.
// The result is the site's answer, or the storage's error.
//
// The component's handler of card type 5 takes part in the dump under number 17: mode 0
// publishes one informational card (kInfoObject, payload "info"), mode 1 one creation card
// per stored object. Every card it is handed appends the line "H <GUID> <verb> <payload>"
// to kHandledFile, every merge notice of the "Inbox" "M <GUID> <pending> <incoming>"
// (payloads). It refuses (code kRefusedCode) a card whose payload is "refuse"; a card whose
// payload is "hang-once" hangs in the handler the first time (until the host is killed, at
// most kHangSeconds), and is handled at once once kHungMarker exists.
#include "binding/method_descriptor.h"
#include "common/guid.h"

#include <cstdint>

namespace SyncEndToEnd {

constexpr uint32_t kObjectsComponent = 17;
constexpr char kObjectsComponentName[] = "TestSyncObjects";
constexpr uint32_t kChangeMethod = 1;
constexpr uint32_t kCardType = 5;

enum : uint32_t {
    kCreate = 1,
    kAssign = 2,
    kDelete = 4,
    kTaskCard = 0x102,
};

constexpr uint32_t kRefusedCode = 0x00170001;
constexpr int kHangSeconds = 60;
constexpr char kHandledFile[] = "sync-handled.txt";
constexpr char kHungMarker[] = "sync-hung";
constexpr char kMachineName[] = "sync test machine";

inline Common::GUID InfoObject() { return Common::Guid::ParseOrThrow("17171717-1717-1717-1717-171717171717"); }

inline Binding::Detail::MethodDescriptor ChangeMethod()
{
    Binding::Detail::MethodDescriptor d(kObjectsComponent, kChangeMethod, kObjectsComponentName, "Change", 1, 1);
    d.SelectedVersion = 1;
    return d;
}

}  // namespace SyncEndToEnd
