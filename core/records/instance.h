#pragma once
// InstanceManagement::Instance: one object of the machine that the agent backs up and
// reports on (an identifier, the provider's type number, the hosting machine, a full path,
// named parameters and the state of its backups), with its written forms and the interface
// through which the components inside the service reach the instance manager, component
// 129. The component itself, its store and its providers belong to the machine subsystem
// (machine/).
//
// Record form (SaveInstance / LoadInstance), inside the field that is open, every field of
// version 0 unless given:
//   "ID" GUID, "Type" a field holding an unnamed u32, "HostID" GUID, "FullPath" wide
//   string, "Parameters" holding the "multimap" form, "LastBackup" i64, "BackupStatus"
//   u32, "NextBackupTime" the next start (core/records/next_start_time.h) under record
//   version 3.
// The reader takes each field on its own: a field that is missing or unreadable keeps the
// value it had while the version in force is 0 ("NextBackupTime": below 2), and passes the
// archive's Common::Error on from there, leaving the record partly read. So data of version
// 2 or more (every item of an instance list) must hold all eight fields.
//
// Parameters: "multimap" holding one "item" per entry in order, each with "first" (name)
// and "second" (value). Names are ordered; equal names keep the order of insertion.
// Instance list: "list" holding one "item" per instance, each under record version 2.
// Identifier list: Serialization::SerializeGuidList (serialization/generic_forms.h).
// "InstanceObject": the record under version 2 (the data of the events (3,1) and (3,2)).
// "Instance": an identifier, GUID (the data of the event (3,3)); its reader keeps the
// previous value at version 0 and fails from version 1 on.
#include "common/error.h"
#include "common/guid.h"
#include "core/records/next_start_time.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace InstanceManagement {

constexpr uint32_t kInstanceManagerId = 129;

// The record version of an instance inside a list and inside "InstanceObject".
constexpr uint64_t kInstanceRecordVersion = 2;

typedef std::multimap<std::u16string, std::u16string> InstanceParameters;

struct Instance {
    Common::GUID ID;
    // Assigned by the provider that reports the instance; carried as a plain number.
    uint32_t Type = 0;
    Common::GUID HostID;
    std::u16string FullPath;
    InstanceParameters Parameters;
    // UTC seconds since 1970-01-01; 0 until a backup is recorded.
    int64_t LastBackup = 0;
    uint32_t BackupStatus = 0;
    TaskManagement::NextStartTime NextBackupTime;
};

bool operator==(const Instance& a, const Instance& b);
inline bool operator!=(const Instance& a, const Instance& b) { return !(a == b); }

typedef std::list<Instance> InstanceList;
typedef std::list<Common::GUID> InstanceIdList;

// The values of Instance::BackupStatus that the instance manager sets from the states of
// the instance's backup tasks.
namespace BackupStatus {
enum : uint32_t {
    kIdle = 1,
    kWaiting = 2,
    kRunning = 3,
    kNeedsInteraction = 4,
};
}  // namespace BackupStatus

Serialization::Serializer& SaveInstance(Serialization::Serializer& s, const Instance& instance);
Serialization::Deserializer& LoadInstance(Serialization::Deserializer& d, Instance& instance);
void SerializeParameters(Serialization::Serializer& s, const InstanceParameters& parameters);
void DeserializeParameters(Serialization::Deserializer& d, InstanceParameters& parameters);
void SerializeInstanceList(Serialization::Serializer& s, const InstanceList& instances);
void DeserializeInstanceList(Serialization::Deserializer& d, InstanceList& instances);
void SaveInstanceObject(Serialization::Serializer& s, const Instance& instance);
// The record reader over "InstanceObject", for those that receive the events.
void LoadInstanceObject(Serialization::Deserializer& d, Instance& instance);
void SaveInstanceId(Serialization::Serializer& s, const Common::GUID& id);
void LoadInstanceId(Serialization::Deserializer& d, Common::GUID& id);

// The data of the instance events, all of type 3: (3,1) an instance was added, (3,2) one
// was updated (both InstanceUpdate), (3,3) one was removed (InstanceRemoved). The event
// classes are EventManagement::TypedEvent<3, N, Data, 2> over these records.
namespace Events {

constexpr uint32_t kInstanceEventType = 3;
enum : uint32_t {
    kInstanceAdded = 1,
    kInstanceUpdated = 2,
    kInstanceRemoved = 3,
};

struct InstanceUpdate {
    Instance Object;
};

struct InstanceRemoved {
    Common::GUID ID;
};

}  // namespace Events

// "InstanceObject" and "Instance" inside the open field ("PackedObject" of the event).
Serialization::Serializer& SaveInstanceUpdate(Serialization::Serializer& s, const Events::InstanceUpdate& data);
Serialization::Deserializer& LoadInstanceUpdate(Serialization::Deserializer& d, Events::InstanceUpdate& data);
Serialization::Serializer& SaveInstanceRemoved(Serialization::Serializer& s, const Events::InstanceRemoved& data);
Serialization::Deserializer& LoadInstanceRemoved(Serialization::Deserializer& d, Events::InstanceRemoved& data);

// What the components inside the service use of the instance manager. The component
// registers itself in its interface registry under this interface; callers must be
// prepared for component 129 to be absent.
class InstanceManager {
public:
    virtual ~InstanceManager() = default;
    // The stored instances of the given identifiers, in the store's order; identifiers
    // that are not stored give no element.
    virtual Common::Error GetList(const InstanceIdList& ids, InstanceList& result) const = 0;
    // Recomputes the backup status and the next backup time of one instance from its
    // backup tasks and stores them when they changed (raising (3,2)). An instance that is
    // not stored is Common::Error 0x810002.
    virtual Common::Error RefreshInstance(const Common::GUID& instanceId) = 0;
};

}  // namespace InstanceManagement

namespace Serialization {
template <>
struct Form<InstanceManagement::Instance>
    : FunctionForm<InstanceManagement::Instance, 0, InstanceManagement::SaveInstance, InstanceManagement::LoadInstance> {
};
template <>
struct Form<InstanceManagement::InstanceList> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const InstanceManagement::InstanceList& v)
    {
        InstanceManagement::SerializeInstanceList(s, v);
    }
    static void Load(Deserializer& d, InstanceManagement::InstanceList& v)
    {
        InstanceManagement::DeserializeInstanceList(d, v);
    }
};
template <>
struct Form<InstanceManagement::Events::InstanceUpdate>
    : FunctionForm<InstanceManagement::Events::InstanceUpdate, 0, InstanceManagement::SaveInstanceUpdate,
                   InstanceManagement::LoadInstanceUpdate> {};
template <>
struct Form<InstanceManagement::Events::InstanceRemoved>
    : FunctionForm<InstanceManagement::Events::InstanceRemoved, 0, InstanceManagement::SaveInstanceRemoved,
                   InstanceManagement::LoadInstanceRemoved> {};
}  // namespace Serialization
