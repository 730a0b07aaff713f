// Feeds arbitrary bytes to the readers of what the job manager receives from other agents:
// a GetList reply (the list of job records under "reply_JobManager_GetList", at versions 0
// and 2) and the RawData of each of the four job events. Nothing may crash, allocate without
// bound or fail other than by Common::Error. A list that reads is written again and must read
// back to the same packet.
#include "jobs/job_events.h"
#include "jobs/job_records.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The reply of the list, or empty when the writer refuses (a text that XML cannot carry).
std::vector<uint8_t> WriteReply(const JobManagement::JobInfoList& jobs)
{
    try {
        auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
        Serialization::SerializerFieldScope reply(*s, "reply_JobManager_GetList");
        Serialization::SaveField(*s, "result", jobs);
        reply.Close();
        return s->GetOutput();
    } catch (const Common::Error&) {
        return std::vector<uint8_t>();
    }
}

bool ReadReply(const uint8_t* data, size_t size, uint64_t version, JobManagement::JobInfoList& jobs)
{
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(data, static_cast<uint32_t>(size), version);
        Serialization::DeserializerFieldScope reply(*d, "reply_JobManager_GetList");
        Serialization::LoadField(*d, "result", jobs);
        reply.Close();
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

template <class Typed>
void ReadEvent(const std::vector<uint8_t>& raw)
{
    EventManagement::Event event;
    event.Type = Typed::kType;
    event.SubType = Typed::kSubType;
    event.RawData = raw;
    try {
        Typed typed(event);
        // What was read packs again.
        Typed again(typed.Data);
        (void)again;
    } catch (const Common::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (uint64_t version : {0u, 2u}) {
        JobManagement::JobInfoList jobs;
        if (!ReadReply(data, size, version, jobs))
            continue;
        const std::vector<uint8_t> written = WriteReply(jobs);
        if (written.empty())
            continue;
        // Compared as written again, so that a progress that is not a number compares too.
        JobManagement::JobInfoList back;
        if (!ReadReply(written.data(), written.size(), version, back) || WriteReply(back) != written)
            std::abort();
    }
    const std::vector<uint8_t> raw(data, data + size);
    ReadEvent<JobManagement::JobAddedEvent>(raw);
    ReadEvent<JobManagement::JobStatusEvent>(raw);
    ReadEvent<JobManagement::JobMessageEvent>(raw);
    ReadEvent<JobManagement::JobProgressEvent>(raw);
    return 0;
}
