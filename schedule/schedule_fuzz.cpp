// Reads a schedule (the root field "Schedule") and then a script pointer (the root field
// "Script") from arbitrary packet bytes, with versions 0 and 1 in force outside the packet.
// Nothing may crash, allocate without bound or throw anything but Common::Error; a
// schedule that was read must write a packet that reads back to the same packet, and a
// failed script read must leave the destination as it was.
#include "binding/request_script.h"
#include "schedule/schedule.h"
#include "schedule/schedule_script.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> Write(const ScheduleManagement::Schedule& schedule)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(0);
    Serialization::SerializerRecordScope field(*s, "Schedule", ScheduleManagement::kScheduleRecordVersion);
    ScheduleManagement::SaveSchedule(*s, schedule);
    field.Close();
    return s->GetOutput();
}

ScheduleManagement::Schedule Read(const std::vector<uint8_t>& packet)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    ScheduleManagement::Schedule schedule;
    Serialization::DeserializerFieldScope field(*d, "Schedule");
    ScheduleManagement::LoadSchedule(*d, schedule);
    field.Close();
    return schedule;
}

// What was read writes a packet that reads back to itself. A text that XML cannot carry
// (a character reference to a control character came in) is refused by the writer.
void CheckRoundTrip(const ScheduleManagement::Schedule& schedule)
{
    std::vector<uint8_t> first;
    try {
        first = Write(schedule);
    } catch (const Common::Error&) {
        return;
    }
    std::vector<uint8_t> second;
    try {
        second = Write(Read(first));
    } catch (const Common::Error&) {
        std::abort();
    }
    if (first != second)
        std::abort();
}

void ReadOnce(const uint8_t* data, size_t size, uint64_t version)
{
    std::unique_ptr<Serialization::Deserializer> d;
    try {
        d = Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), version);
    } catch (const Common::Error&) {
        return;
    }
    try {
        ScheduleManagement::Schedule schedule;
        Serialization::DeserializerFieldScope field(*d, "Schedule");
        ScheduleManagement::LoadSchedule(*d, schedule);
        field.Close();
        CheckRoundTrip(schedule);
    } catch (const Common::Error&) {
    }

    auto before = boost::make_shared<ScheduleManagement::ScheduleScript>();
    Core::ScriptPtr script = before;
    try {
        Serialization::DeserializerFieldScope field(*d, "Script");
        Core::LoadScriptPtr(*d, script);
        field.Close();
    } catch (const Common::Error&) {
        if (script != before)
            std::abort();
        return;
    }
    if (script) {
        try {
            std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(0);
            Core::SaveScriptPtr(*s, script);
            s->GetOutput();
        } catch (const Common::Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ScheduleManagement::RegisterScheduleScriptFactory();
    Binding::RegisterRequestScriptFactory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    ReadOnce(data, size, 0);
    ReadOnce(data, size, 1);
    return 0;
}
