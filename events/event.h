#pragma once
// EventManagement::Event: the one record that every component raises, that the event
// manager queues and hands to its subscribers, and that travels to remote subscribers as a
// call argument. A plain value with a virtual destructor, so that typed events
// (events/typed_event.h) can be held and deleted through the base; copies are deep.
//
// A new event has a fresh random ID (version 4), Category 1, Severity 2 and every other
// field zero or empty. The event manager stamps MachineID and Time where they are zero.
//
// Its record, inside the field that is open, every field of version 0 and in this order:
//   "ID" (GUID), "Category", "Type", "SubType", "Severity" (u32), "MachineID" (GUID),
//   "Time" (i64, seconds since 1970 UTC), "JobID" (GUID), "Message" (wide string),
//   "RawData" (blob), "Context" (a field holding the name/value map form, entries in
//   ascending byte order of their names; a name read twice keeps its first value).
// The reader takes each field on its own: a missing or unreadable one keeps its value at
// version 0 and fails the read with the archive's Common::Error from version 1 on. The
// record's version is 1: held by an "item" or a "ptr_value" it is written under flags word
// 1, the field marked "version" "1" when the word in force was another, so inside such a
// field every field is required.
//
// The forms in which events travel as call arguments:
//   shared pointer  "shared_ptr" holding "raw_ptr" with "ptr_mark" (u8 1 or 0) and, for an
//                   event, "ptr_value" holding the record; reads a new event or null
//   list            "list" holding one "item" per event, in order; the reader empties the
//                   list and appends one event per "item"
#include "common/guid.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace EventManagement {

struct Event {
    Event();
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;
    virtual ~Event();

    Common::GUID ID;
    // 1 for every event the system builds; receivers do not compare it.
    uint32_t Category = 1;
    // The pair (Type, SubType) names a typed event; subscriptions select by Type.
    uint32_t Type = 0;
    uint32_t SubType = 0;
    uint32_t Severity = 2;
    Common::GUID MachineID;
    int64_t Time = 0;
    Common::GUID JobID;
    std::u16string Message;
    // A typed event's packed data record.
    std::vector<uint8_t> RawData;
    Serialization::ParametersMap Context;
};

typedef boost::shared_ptr<Event> EventPtr;
typedef std::list<Event> EventList;

constexpr uint64_t kEventRecordVersion = 1;

bool operator==(const Event& a, const Event& b);
inline bool operator!=(const Event& a, const Event& b) { return !(a == b); }

Serialization::Serializer& SaveEvent(Serialization::Serializer& s, const Event& event);
Serialization::Deserializer& LoadEvent(Serialization::Deserializer& d, Event& event);

// "raw_ptr" inside the open field; null for a "ptr_mark" of 0.
void SaveEventRawPtr(Serialization::Serializer& s, const Event* event);
std::unique_ptr<Event> LoadEventRawPtr(Serialization::Deserializer& d);
// "shared_ptr" inside the open field; the target changes only when the whole pointer read.
void SaveEventPtr(Serialization::Serializer& s, const EventPtr& event);
void LoadEventPtr(Serialization::Deserializer& d, EventPtr& event);
// "list" inside the open field.
void SaveEventList(Serialization::Serializer& s, const EventList& events);
void LoadEventList(Serialization::Deserializer& d, EventList& events);

}  // namespace EventManagement

namespace Serialization {
// An event in a field of its own: the record under version 1.
template <>
struct Form<EventManagement::Event>
    : FunctionForm<EventManagement::Event, EventManagement::kEventRecordVersion, EventManagement::SaveEvent,
                   EventManagement::LoadEvent> {};
}  // namespace Serialization
