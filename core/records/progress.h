#pragma once
// Core::Progress: how far a running operation (a job) has come, as its producer reports it
// to whoever started it: Current of Total done (a Total of 0 means Current is a percentage),
// a text for the user, the producer's own opaque bytes and the UTC time of the last change
// in whole seconds since 1970. A plain value; a copy keeps the timestamp of its source.
//
// Each setter of the four reported values stores its value and stamps the record with the
// current time, also when the value did not change; SetTimestamp stores its value alone.
//
// SaveProgress writes "Total" (u32), "Current" (u32), "Message" (wide string),
// "ApplicationData" (blob, empty when there are none) and "Timestamp" (i64) inside the
// field that is open, each of version 0. LoadProgress reads them in that order; a missing
// or unreadable "Timestamp" reads as 0, any other failing field leaves the record as it
// was and passes the archive's Common::Error on. Loaded application data that are empty
// leave the record's own as they were.
#include "serialization/serializer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Core {

class Progress {
public:
    // Nothing done of nothing, stamped now.
    Progress();

    uint32_t GetTotal() const { return m_total; }
    void SetTotal(uint32_t total);
    uint32_t GetCurrent() const { return m_current; }
    void SetCurrent(uint32_t current);
    const std::u16string& GetMessage() const { return m_message; }
    void SetMessage(const std::u16string& message);
    // Null when there are no application data.
    const uint8_t* GetApplicationData() const { return m_applicationData.empty() ? nullptr : m_applicationData.data(); }
    size_t GetApplicationDataSize() const { return m_applicationData.size(); }
    // Makes the data exactly `size` bytes long, copied from `data` (null only with 0).
    void SetApplicationData(const uint8_t* data, size_t size);
    int64_t GetTimestamp() const { return m_timestamp; }
    void SetTimestamp(int64_t timestamp) { m_timestamp = timestamp; }

    friend bool operator==(const Progress& a, const Progress& b)
    {
        return a.m_total == b.m_total && a.m_current == b.m_current && a.m_message == b.m_message &&
               a.m_applicationData == b.m_applicationData && a.m_timestamp == b.m_timestamp;
    }
    friend bool operator!=(const Progress& a, const Progress& b) { return !(a == b); }

private:
    void Stamp();

    uint32_t m_total = 0;
    uint32_t m_current = 0;
    std::u16string m_message;
    std::vector<uint8_t> m_applicationData;
    int64_t m_timestamp = 0;
};

Serialization::Serializer& SaveProgress(Serialization::Serializer& s, const Progress& progress);
Serialization::Deserializer& LoadProgress(Serialization::Deserializer& d, Progress& progress);

}  // namespace Core
