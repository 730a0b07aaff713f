#pragma once
// Test support: job records with every field set, and packets of the job records. Tests and
// fuzz targets only.
#include "jobs/job_records.h"
#include "serialization/xml/xml_packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace JobsTesting {

inline Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    g.Data4[7] = static_cast<uint8_t>(n);
    return g;
}

// A job record whose fields all differ from the defaults.
inline JobManagement::CentralizedJobInfo FullJob(uint32_t n = 1)
{
    JobManagement::CentralizedJobInfo job;
    job.ID = Guid(n);
    job.Status = JobManagement::kJobPaused;
    job.PausingReason["question"] = u"disk full";
    job.TaskID = Guid(100 + n);
    job.WhenStarted = 1700000000;
    job.WhenPaused = 1700000100;
    job.WhenFinished = 0;
    job.Progress = 33;
    job.Owner.Name = u"alice";
    job.Owner.UID = u"S-1-22-1-1000";
    job.MachineID = Guid(200);
    job.ProgressEx.SetTotal(3);
    job.ProgressEx.SetCurrent(1);
    job.ProgressEx.SetMessage(u"copying");
    const uint8_t data[] = {1, 2, 3};
    job.ProgressEx.SetApplicationData(data, sizeof data);
    job.ProgressEx.SetTimestamp(1700000050);
    job.Cookies["origin"] = u"console";
    return job;
}

// A one-line packet of what `write` writes into the root, under the flags word given.
inline std::vector<uint8_t> PacketOf(const std::function<void(Serialization::Serializer&)>& write, uint64_t word = 0)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(word);
    write(*s);
    return s->GetOutput();
}

}  // namespace JobsTesting
