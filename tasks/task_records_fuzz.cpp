// Feeds arbitrary bytes to the packet reader and reads, from each field of the packet's
// root, an event, a list of deployed tasks and a task filter, at version 0 (every field
// tolerated), 1 and 3. Nothing may crash, allocate without bound or fail other than by
// Common::Error. An event or a list that reads is written again and must read back the same.
#include "binding/request_script.h"
#include "common/testing/temp_dir.h"
#include "events/event.h"
#include "schedule/schedule_script.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"
#include "tasks/task_manager.h"
#include "tasks/task_query.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::function<void(Serialization::Deserializer&)> Reader;

std::unique_ptr<Serialization::Deserializer> Open(const uint8_t* data, size_t size, uint64_t base)
{
    try {
        return Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), base);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

// Runs `read` inside each field of the root in turn; true for a field that read whole.
void EachField(const uint8_t* data, size_t size, uint64_t base, const std::function<bool(Serialization::Deserializer&)>& read)
{
    std::unique_ptr<Serialization::Deserializer> d = Open(data, size, base);
    if (!d)
        return;
    for (;;) {
        const std::string name = d->GetNextFieldName();
        if (name.empty())
            return;
        try {
            Serialization::DeserializerFieldScope field(*d, name);
            read(*d);
            field.Close();
        } catch (const Common::Error&) {
        }
    }
}

// The packet of `write` inside a field "R" under the word, or empty when the writer
// refuses (a text that XML cannot carry).
std::vector<uint8_t> WriteAgain(uint64_t word, const std::function<void(Serialization::Serializer&)>& write)
{
    try {
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlBinary);
        s->SetFlags(word);
        Serialization::SerializerFieldScope field(*s, "R");
        write(*s);
        field.Close();
        return s->GetOutput();
    } catch (const Common::Error&) {
        return std::vector<uint8_t>();
    }
}

void ReadBack(const std::vector<uint8_t>& packet, uint64_t base, const Reader& read)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
    Serialization::DeserializerFieldScope field(*d, "R");
    read(*d);
    field.Close();
}

void Events(const uint8_t* data, size_t size, uint64_t base)
{
    EachField(data, size, base, [](Serialization::Deserializer& d) {
        EventManagement::Event event;
        EventManagement::LoadEvent(d, event);
        const std::vector<uint8_t> again =
            WriteAgain(1, [&](Serialization::Serializer& s) { EventManagement::SaveEvent(s, event); });
        if (again.empty())
            return true;
        EventManagement::Event back;
        ReadBack(again, 1, [&](Serialization::Deserializer& r) { EventManagement::LoadEvent(r, back); });
        if (back != event)
            std::abort();
        return true;
    });
}

void TaskLists(const uint8_t* data, size_t size, uint64_t base)
{
    EachField(data, size, base, [](Serialization::Deserializer& d) {
        TaskManagement::DeployedTaskList tasks;
        TaskManagement::LoadDeployedTaskList(d, tasks);
        const auto write = [](const TaskManagement::DeployedTaskList& list) {
            return WriteAgain(0, [&](Serialization::Serializer& s) { TaskManagement::SaveDeployedTaskList(s, list); });
        };
        const std::vector<uint8_t> again = write(tasks);
        if (again.empty())
            return true;
        TaskManagement::DeployedTaskList back;
        ReadBack(again, 0, [&](Serialization::Deserializer& r) { TaskManagement::LoadDeployedTaskList(r, back); });
        if (write(back) != again)
            std::abort();
        return true;
    });
}

void Filters(const uint8_t* data, size_t size, uint64_t base)
{
    EachField(data, size, base, [](Serialization::Deserializer& d) {
        TaskManagement::TaskFilter filter;
        TaskManagement::LoadTaskFilter(d, filter);
        filter.Passes(TaskManagement::DeployedTask());
        return true;
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The password-field key setting is read from a registry store of our own, removed at
    // exit.
    static CommonTesting::StateDir state("task-records-fuzz-");
    if (!state.Made())
        std::abort();
    ScheduleManagement::RegisterScheduleScriptFactory();
    Binding::RegisterRequestScriptFactory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    for (uint64_t base : {0, 1, 3}) {
        Events(data, size, base);
        TaskLists(data, size, base);
        Filters(data, size, base);
    }
    return 0;
}
