// Reads a schedule (the root field "Schedule") from arbitrary packet bytes and asks for its
// next occurrence from fixed times in Berlin, one of them in the night summer time starts.
// Nothing may crash or throw anything but Common::Error, every input ends in bounded time,
// and an answer is a valid time after the time it was asked from.
#include "common/time.h"
#include "schedule/next_occurrence.h"
#include "schedule/schedule.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <memory>

#include <time.h>

namespace {

void Ask(const ScheduleManagement::Schedule& schedule, const Common::Time& from)
{
    Common::Time next;
    ScheduleManagement::GetNextOccurrence(schedule, from, next);
    if (next == Common::Time())
        return;
    if (!next.IsValid() || next.ToSeconds() <= from.ToSeconds())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each alarm costs at most a few thousand day tests: bound the count through the size.
    if (size > (1u << 16))
        return 0;
    ScheduleManagement::Schedule schedule;
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), 0);
        Serialization::DeserializerFieldScope field(*d, "Schedule");
        ScheduleManagement::LoadSchedule(*d, schedule);
        field.Close();
    } catch (const Common::Error&) {
        // Whatever was read before the error is still a schedule to ask about.
    }
    Ask(schedule, Common::Time::FromFields(Common::Time::kLocal, 2026, 3, 29, 1, 59, 0, 0));
    Ask(schedule, Common::Time::FromFields(Common::Time::kUtc, 2026, 10, 25, 0, 30, 0, 0));
    Ask(schedule, Common::Time::FromFields(Common::Time::kLocal, 2028, 2, 28, 23, 0, 0, 0));
    return 0;
}
