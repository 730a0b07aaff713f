#pragma once
// Typed events: an event whose own data record (a job status, a task change, a saved
// configuration, ...) travels packed in its RawData, so that the event manager, its queues
// and the wire never need to know the record's type.
//
// PackObject writes the record into an XML packet with the byte-order mark and declaration
// (flags 2): the root holds one field "PackedObject" of version 0 with the record's fields,
// as the record's form (Serialization::Form, a record with Save/Load or a FunctionForm)
// writes them. UnpackObject reads it back: empty bytes are Common::Error 0x840006 (catalogue
// text 447); the packet's and the record reader's errors pass on.
//
// TypedEvent<Type, SubType, Data, Severity> is an event with Category 1 and those three
// fields fixed, followed by its Data. Built from a record, it packs the record into RawData.
// Built from a received event, it takes the whole event, replaces its Severity by its own
// and unpacks the record; an event of another (Type, SubType) is Common::Error 0x840007
// (catalogue text 453). Category is not compared.
//
// FlattenEventData gives the values of an event's packed record by their dotted paths from
// "PackedObject" down ("PackedObject.TaskName"), the way log messages name them.
//
// TypedEventHandler<TypedEvent, Target> is the handler that turns an event into the typed
// event and calls a member function of its target with it. A Common::Error of either step
// becomes the handler's result 0x840003 (catalogue text 452) with the error as its cause,
// logged at level 4; no Common::Error leaves Handle, and a null event is refused the same
// way (its cause code 1, "No event to handle."). The target is not owned and must
// outlive the handler's subscriptions.
#include "common/error.h"
#include "connectivity/packed_field_map.h"
#include "events/event.h"
#include "events/event_handler.h"
#include "serialization/generic_forms.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace EventManagement {

namespace ErrorCode {
enum : uint32_t {
    kHandlingFailed = 0x840003,
    kUnpackFailed = 0x840006,
    kWrongEventType = 0x840007,
};
}  // namespace ErrorCode

// The catalogue texts of the errors above.
namespace CatalogueText {
enum : uint32_t {
    kUnpackFailed = 447,
    kHandlingFailed = 452,
    kWrongEventType = 453,
};
}  // namespace CatalogueText

// The field that holds a packed record.
extern const char kPackedObjectField[];  // "PackedObject"

namespace Detail {
void Pack(const std::function<void(Serialization::Serializer&)>& save, std::vector<uint8_t>& bytes);
void Unpack(const std::vector<uint8_t>& bytes, const std::function<void(Serialization::Deserializer&)>& load);
[[noreturn]] void ThrowWrongEventType(uint32_t type, uint32_t subType);
// Code 1, "No event to handle.": a handler given a null pointer.
[[noreturn]] void ThrowNoEvent();
// 0x840003 with `cause`, logged at level 4.
Common::Error HandlingFailed(const Common::Error& cause);
}  // namespace Detail

// Replaces `bytes` by the packet of `data`.
template <class Data>
void PackObject(const Data& data, std::vector<uint8_t>& bytes)
{
    Detail::Pack([&](Serialization::Serializer& s) { Serialization::Save(s, data); }, bytes);
}

template <class Data>
void UnpackObject(const std::vector<uint8_t>& bytes, Data& data)
{
    Detail::Unpack(bytes, [&](Serialization::Deserializer& d) { Serialization::Load(d, data); });
}

// The leaves of the event's RawData by dotted path, with their texts; empty RawData gives an
// empty map, bytes that are no packet throw the deserializer's Common::Error.
Connectivity::FieldTextMap FlattenEventData(const Event& event);

template <uint32_t TypeNumber, uint32_t SubTypeNumber, class DataRecord, uint32_t SeverityNumber = 2>
class TypedEvent : public Event {
public:
    typedef DataRecord DataType;
    static constexpr uint32_t kType = TypeNumber;
    static constexpr uint32_t kSubType = SubTypeNumber;
    static constexpr uint32_t kSeverity = SeverityNumber;

    // The sender's side: a new event carrying `data`.
    explicit TypedEvent(const DataRecord& data) : Data(data)
    {
        SetNumbers();
        PackObject(Data, RawData);
    }

    // The receiver's side: the event and its unpacked record.
    explicit TypedEvent(const Event& event)
    {
        if (event.Type != kType || event.SubType != kSubType)
            Detail::ThrowWrongEventType(event.Type, event.SubType);
        Event::operator=(event);
        Severity = kSeverity;
        UnpackObject(RawData, Data);
    }

    DataRecord Data{};

private:
    void SetNumbers()
    {
        Type = kType;
        SubType = kSubType;
        Severity = kSeverity;
    }
};

template <class TypedEventType, class Target>
class TypedEventHandler : public EventHandler {
public:
    typedef Common::Error (Target::*Member)(const TypedEventType& event);

    TypedEventHandler(Target* target, Member member) : m_target(target), m_member(member) {}

    Common::Error Handle(const EventPtr& event) override
    {
        try {
            if (!event)
                Detail::ThrowNoEvent();
            const TypedEventType typed(*event);
            return (m_target->*m_member)(typed);
        } catch (const Common::Error& e) {
            return Detail::HandlingFailed(e);
        }
    }

private:
    Target* m_target;
    Member m_member;
};

}  // namespace EventManagement
