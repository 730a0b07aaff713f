#pragma once
// LogViewManagement::LogEntry, one entry of a job's log as the log store keeps it, and the
// XML packets in which the store writes an entry and a job's context (docs/formats.md,
// "Log store"). A packet is what the XML packet serializer writes with the byte-order mark
// and the declaration (flags 2): an entry under the field "entry", a context map under the
// field "Context".
//
// Writing fails with the serializer's Common::Error when a text cannot be carried in XML (a
// control character, a lone surrogate); reading fails with the deserializer's error when
// the bytes are no such packet. Nothing here touches files.
#include "serialization/generic_forms.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace LogViewManagement {

struct LogEntry {
    // Seconds since 1970-01-01 00:00 UTC.
    int64_t Time = 0;
    // Component number * 65536 + number.
    uint32_t Code = 0;
    // The entry's own severity; rows carry its class (SeverityClassOf).
    uint32_t Severity = 0;
    // The entry's own context, such as the task and policy attributes of its event.
    Serialization::ParametersMap Data;
    uint32_t Category = 0;
    std::u16string Message;

    friend bool operator==(const LogEntry& a, const LogEntry& b);
};
typedef boost::shared_ptr<LogEntry> LogEntryPtr;

std::vector<uint8_t> SaveLogEntry(const LogEntry& entry);
LogEntryPtr LoadLogEntry(const uint8_t* packet, size_t size);

std::vector<uint8_t> SaveLogContextFile(const Serialization::ParametersMap& context);
// Replaces `context` by the packet's map; a packet that does not read leaves it as it was.
void LoadLogContextFile(const uint8_t* packet, size_t size, Serialization::ParametersMap& context);

// The sizes of the packets that SaveLogEntry and SaveLogContextFile make; an events record
// is 4 bytes more.
uint64_t EntryPacketSize(const LogEntry& entry);
uint64_t ContextPacketSize(const Serialization::ParametersMap& context);

}  // namespace LogViewManagement
