/*
 * Builds, compares and stores events. SaveEvent and LoadEvent use the same names in the same
 * order, so a new member has to go into both and into operator==. The pointer and list functions
 * hand over to the generic Serialization templates, for which the header's Form names this pair.
 */
#include "events/event.h"

#include "serialization/field_scope.h"

namespace EventManagement {

// Copying does not come through here, so a copy keeps the ID of its source.
Event::Event() { Common::Guid::CreateRandom(ID); }

Event::~Event() = default;

bool operator==(const Event& a, const Event& b)
{
    // Two events built separately differ by their ID even when all else is equal.
    return a.ID == b.ID && a.Category == b.Category && a.Type == b.Type && a.SubType == b.SubType &&
           a.Severity == b.Severity && a.MachineID == b.MachineID && a.Time == b.Time && a.JobID == b.JobID &&
           a.Message == b.Message && a.RawData == b.RawData && a.Context == b.Context;
}

Serialization::Serializer& SaveEvent(Serialization::Serializer& s, const Event& event)
{
    s.Write("ID", event.ID);
    s.Write("Category", event.Category);
    s.Write("Type", event.Type);
    s.Write("SubType", event.SubType);
    s.Write("Severity", event.Severity);
    s.Write("MachineID", event.MachineID);
    s.Write("Time", event.Time);
    s.Write("JobID", event.JobID);
    s.Write("Message", event.Message);
    s.Write("RawData", event.RawData);
    Serialization::SerializerFieldScope context(s, "Context");
    Serialization::SaveParametersMap(s, event.Context);
    context.Close();
    return s;
}

Serialization::Deserializer& LoadEvent(Serialization::Deserializer& d, Event& event)
{
    using Serialization::LoadGuardedField;
    // The 1 is the version from which a field is required. Fields go straight into the event, so a
    // read that fails half-way leaves the earlier ones changed.
    LoadGuardedField(d, 1, "ID", event.ID);
    LoadGuardedField(d, 1, "Category", event.Category);
    LoadGuardedField(d, 1, "Type", event.Type);
    LoadGuardedField(d, 1, "SubType", event.SubType);
    LoadGuardedField(d, 1, "Severity", event.Severity);
    LoadGuardedField(d, 1, "MachineID", event.MachineID);
    LoadGuardedField(d, 1, "Time", event.Time);
    LoadGuardedField(d, 1, "JobID", event.JobID);
    LoadGuardedField(d, 1, "Message", event.Message);
    LoadGuardedField(d, 1, "RawData", event.RawData);
    Serialization::TolerantRead(d, 1, [&] {
        // Read aside, so that a map broken half-way leaves the event's context whole.
        Serialization::ParametersMap context;
        // Opened inside the tolerant read, so a missing "Context" is treated like a broken one.
        Serialization::DeserializerFieldScope field(d, "Context");
        Serialization::LoadParametersMap(d, context);
        field.Close();
        // Replaces the old entries instead of merging, and only once the field has closed without
        // an error.
        event.Context.swap(context);
    });
    return d;
}

void SaveEventRawPtr(Serialization::Serializer& s, const Event* event) { Serialization::SerializeRawPtr(s, event); }

std::unique_ptr<Event> LoadEventRawPtr(Serialization::Deserializer& d)
{
    return Serialization::DeserializeRawPtr<Event>(d);
}

void SaveEventPtr(Serialization::Serializer& s, const EventPtr& event) { Serialization::SerializeSharedPtr(s, event); }

void LoadEventPtr(Serialization::Deserializer& d, EventPtr& event) { Serialization::DeserializeSharedPtr(d, event); }

void SaveEventList(Serialization::Serializer& s, const EventList& events) { Serialization::Save(s, events); }

void LoadEventList(Serialization::Deserializer& d, EventList& events) { Serialization::Load(d, events); }

}  // namespace EventManagement
