/*
 * Writes instance records to an archive and reads them back, alone, in lists and as the data of
 * events. The wrappers for lists and "InstanceObject" open a field and hand the record itself to
 * SaveInstance or LoadInstance. On reading, each field passes through ReadGuarded, which weighs
 * the version in force against the version that made the field mandatory. The reader looks only at
 * the next element's name, so both sides must name the fields in the same order.
 */
#include "core/records/instance.h"

#include "serialization/field_scope.h"

#include <utility>

namespace InstanceManagement {

namespace {

// The fields an instance had from its first version must be there from version 1 on;
// "NextBackupTime", which came with version 2, from version 2 on.
constexpr uint64_t kFirstFields = 1;
constexpr uint64_t kNextBackupTimeSince = 2;
constexpr uint64_t kNextStartVersion = TaskManagement::kNextStartTimeVersion;

// Reads one field aside, so that a value that fails half-way keeps what it held. A field
// that may be missing and is not the next one is passed over without taking the element in
// its place, so that the fields after it still read.
template <class T, class F>
void ReadGuarded(Serialization::Deserializer& d, uint64_t since, const char* name, T& value, F read)
{
    // With "BackupStatus" missing at version 0, the next element is "NextBackupTime"; returning
    // here leaves that element for its own read. From version `since` on the read is attempted
    // regardless, so that a missing field ends in an error.
    if (d.GetCurrentVersion() < since && d.GetNextFieldName() != name)
        return;
    Serialization::TolerantRead(d, since, [&] {
        // The copy starts from the current value, not from a default, so parts that `read` leaves
        // alone survive. The move back is reached only when `read` has not thrown.
        T aside = value;
        read(aside);
        value = std::move(aside);
    });
}

// For plain fields that are mandatory from version 1 on; fields with a nested form call
// ReadGuarded with their own reader.
template <class T>
void ReadField(Serialization::Deserializer& d, const char* name, T& value)
{
    ReadGuarded(d, kFirstFields, name, value, [&](T& v) { Serialization::LoadField(d, name, v); });
}

}  // namespace

// Parameters compare as a sequence: two instances holding the same values under one name, inserted
// in a different order, are unequal.
bool operator==(const Instance& a, const Instance& b)
{
    return a.ID == b.ID && a.Type == b.Type && a.HostID == b.HostID && a.FullPath == b.FullPath &&
           a.Parameters == b.Parameters && a.LastBackup == b.LastBackup && a.BackupStatus == b.BackupStatus &&
           a.NextBackupTime == b.NextBackupTime;
}

// A field added here needs its read at the same place in LoadInstance, and its own first version
// there if older archives lack it.
Serialization::Serializer& SaveInstance(Serialization::Serializer& s, const Instance& instance)
{
    s.Write("ID", instance.ID);
    Serialization::SaveUnnamedULongField(s, "Type", instance.Type);
    s.Write("HostID", instance.HostID);
    s.Write("FullPath", instance.FullPath);
    {
        Serialization::SerializerFieldScope field(s, "Parameters");
        SerializeParameters(s, instance.Parameters);
        field.Close();
    }
    s.Write("LastBackup", instance.LastBackup);
    s.Write("BackupStatus", instance.BackupStatus);
    // The next start has a version of its own, 3, apart from the record's 2. The mark appears only
    // where 3 is not already in force.
    Serialization::SerializerRecordScope next(s, "NextBackupTime", kNextStartVersion);
    TaskManagement::SaveNextStartTime(s, instance.NextBackupTime);
    next.Close();
    return s;
}

Serialization::Deserializer& LoadInstance(Serialization::Deserializer& d, Instance& instance)
{
    ReadField(d, "ID", instance.ID);
    // The inner reader is given the same first version as the guard, so both judge a missing
    // number alike.
    ReadGuarded(d, kFirstFields, "Type", instance.Type, [&](uint32_t& type) {
        Serialization::LoadGuardedUnnamedULong(d, kFirstFields, "Type", type);
    });
    ReadField(d, "HostID", instance.HostID);
    ReadField(d, "FullPath", instance.FullPath);
    ReadGuarded(d, kFirstFields, "Parameters", instance.Parameters, [&](InstanceParameters& p) {
        Serialization::DeserializerFieldScope field(d, "Parameters");
        DeserializeParameters(d, p);
        field.Close();
    });
    ReadField(d, "LastBackup", instance.LastBackup);
    ReadField(d, "BackupStatus", instance.BackupStatus);
    // The one field with a later threshold: a version 1 record without it still loads and keeps
    // the earlier value, while version 2 fails.
    ReadGuarded(d, kNextBackupTimeSince, "NextBackupTime", instance.NextBackupTime, [&](TaskManagement::NextStartTime& next) {
        Serialization::DeserializerFieldScope field(d, "NextBackupTime");
        TaskManagement::LoadNextStartTime(d, next);
        field.Close();
    });
    return d;
}

void SerializeParameters(Serialization::Serializer& s, const InstanceParameters& parameters)
{
    Serialization::Save(s, parameters);
}

void DeserializeParameters(Serialization::Deserializer& d, InstanceParameters& parameters)
{
    Serialization::Load(d, parameters);
}

void SerializeInstanceList(Serialization::Serializer& s, const InstanceList& instances)
{
    Serialization::SerializerFieldScope list(s, "list");
    for (const Instance& instance : instances) {
        // The mark of 2 makes LoadInstance demand every field of an item, even when the archive
        // around the list is at version 0.
        Serialization::SerializerRecordScope item(s, "item", kInstanceRecordVersion);
        SaveInstance(s, instance);
        item.Close();
    }
    list.Close();
}

void DeserializeInstanceList(Serialization::Deserializer& d, InstanceList& instances)
{
    Serialization::DeserializerFieldScope list(d, "list");
    instances.clear();
    while (Serialization::Detail::NextIsItem(d)) {
        // The element joins the list before it is read, so an error inside an item leaves that
        // last element partly filled and the earlier ones complete.
        instances.emplace_back();
        Serialization::DeserializerFieldScope item(d, "item");
        LoadInstance(d, instances.back());
        item.Close();
    }
    list.Close();
}

void SaveInstanceObject(Serialization::Serializer& s, const Instance& instance)
{
    Serialization::SerializerRecordScope field(s, "InstanceObject", kInstanceRecordVersion);
    SaveInstance(s, instance);
    field.Close();
}

void LoadInstanceObject(Serialization::Deserializer& d, Instance& instance)
{
    Serialization::DeserializerFieldScope field(d, "InstanceObject");
    LoadInstance(d, instance);
    field.Close();
}

void SaveInstanceId(Serialization::Serializer& s, const Common::GUID& id) { s.Write("Instance", id); }

void LoadInstanceId(Serialization::Deserializer& d, Common::GUID& id) { ReadField(d, "Instance", id); }

// The four event functions return the archive because the Form specialisations in the header pass
// them to FunctionForm, as they do SaveInstance and LoadInstance.
Serialization::Serializer& SaveInstanceUpdate(Serialization::Serializer& s, const Events::InstanceUpdate& data)
{
    SaveInstanceObject(s, data.Object);
    return s;
}

Serialization::Deserializer& LoadInstanceUpdate(Serialization::Deserializer& d, Events::InstanceUpdate& data)
{
    LoadInstanceObject(d, data.Object);
    return d;
}

Serialization::Serializer& SaveInstanceRemoved(Serialization::Serializer& s, const Events::InstanceRemoved& data)
{
    SaveInstanceId(s, data.ID);
    return s;
}

Serialization::Deserializer& LoadInstanceRemoved(Serialization::Deserializer& d, Events::InstanceRemoved& data)
{
    LoadInstanceId(d, data.ID);
    return d;
}

}  // namespace InstanceManagement
