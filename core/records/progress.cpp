#include "core/records/progress.h"

#include "common/time.h"

namespace Core {

namespace {
// The current time in whole seconds since 1970-01-01 00:00 UTC; 0 when it cannot be had.
int64_t Now() { return Common::Time::Now().ToSeconds(); }
}  // namespace

Progress::Progress() : m_timestamp(Now()) {}

void Progress::Stamp() { m_timestamp = Now(); }

void Progress::SetTotal(uint32_t total)
{
    m_total = total;
    Stamp();
}

void Progress::SetCurrent(uint32_t current)
{
    m_current = current;
    Stamp();
}

void Progress::SetMessage(const std::u16string& message)
{
    m_message = message;
    Stamp();
}

void Progress::SetApplicationData(const uint8_t* data, size_t size)
{
    if (data)
        m_applicationData.assign(data, data + size);
    else
        m_applicationData.clear();
    Stamp();
}

Serialization::Serializer& SaveProgress(Serialization::Serializer& s, const Progress& progress)
{
    s.Write("Total", progress.GetTotal());
    s.Write("Current", progress.GetCurrent());
    s.Write("Message", progress.GetMessage());
    const uint8_t* data = progress.GetApplicationData();
    s.Write("ApplicationData", std::vector<uint8_t>(data, data + progress.GetApplicationDataSize()));
    s.Write("Timestamp", progress.GetTimestamp());
    return s;
}

Serialization::Deserializer& LoadProgress(Serialization::Deserializer& d, Progress& progress)
{
    uint32_t total = 0;
    uint32_t current = 0;
    std::u16string message;
    std::vector<uint8_t> applicationData;
    int64_t timestamp = 0;
    d.Read("Total", total);
    d.Read("Current", current);
    d.Read("Message", message);
    d.Read("ApplicationData", applicationData);
    try {
        d.Read("Timestamp", timestamp);
    } catch (const Common::Error&) {
        // Older producers did not send it; the record is then stamped 0, not now.
        timestamp = 0;
    }
    progress.SetTotal(total);
    progress.SetCurrent(current);
    progress.SetMessage(message);
    if (!applicationData.empty())
        progress.SetApplicationData(applicationData.data(), applicationData.size());
    // Last, so that the loaded stamp replaces those of the setters.
    progress.SetTimestamp(timestamp);
    return d;
}

}  // namespace Core
