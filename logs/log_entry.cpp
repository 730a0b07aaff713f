#include "logs/log_entry.h"

#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>

#include <limits>

namespace LogViewManagement {

namespace {

const char kEntryField[] = "entry";
const char kContextField[] = "Context";

enum : uint64_t {
    kSitePacketTooLarge = 0x00B3020100000001ull,
};

void Save(Serialization::Serializer& s, const LogEntry& e)
{
    s.Write("Time", e.Time);
    s.Write("Code", e.Code);
    s.Write("Severity", e.Severity);
    Serialization::SaveField(s, "Data", e.Data);
    s.Write("Category", e.Category);
    s.Write("Message", e.Message);
}

void Load(Serialization::Deserializer& d, LogEntry& e)
{
    d.Read("Time", e.Time);
    d.Read("Code", e.Code);
    d.Read("Severity", e.Severity);
    Serialization::LoadField(d, "Data", e.Data);
    d.Read("Category", e.Category);
    d.Read("Message", e.Message);
}

std::unique_ptr<Serialization::Deserializer> PacketReader(const uint8_t* packet, size_t size)
{
    // The packet deserializer takes 32-bit sizes; the store never holds a larger packet.
    if (size > std::numeric_limits<uint32_t>::max())
        throw Common::Error(kSitePacketTooLarge, Serialization::ErrorCode::kInvalidPacket, "The packet is too large.");
    return Serialization::CreateXMLPacketDeserializer(packet, static_cast<uint32_t>(size), 0);
}

}  // namespace

bool operator==(const LogEntry& a, const LogEntry& b)
{
    return a.Time == b.Time && a.Code == b.Code && a.Severity == b.Severity && a.Data == b.Data &&
           a.Category == b.Category && a.Message == b.Message;
}

std::vector<uint8_t> SaveLogEntry(const LogEntry& entry)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope field(*s, kEntryField);
    Save(*s, entry);
    field.Close();
    return s->GetOutput();
}

LogEntryPtr LoadLogEntry(const uint8_t* packet, size_t size)
{
    auto d = PacketReader(packet, size);
    LogEntryPtr entry = boost::make_shared<LogEntry>();
    Serialization::DeserializerFieldScope field(*d, kEntryField);
    Load(*d, *entry);
    field.Close();
    return entry;
}

std::vector<uint8_t> SaveLogContextFile(const Serialization::ParametersMap& context)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    Serialization::SerializerFieldScope field(*s, kContextField);
    Serialization::SaveParametersMap(*s, context);
    field.Close();
    return s->GetOutput();
}

void LoadLogContextFile(const uint8_t* packet, size_t size, Serialization::ParametersMap& context)
{
    auto d = PacketReader(packet, size);
    Serialization::ParametersMap read;
    Serialization::DeserializerFieldScope field(*d, kContextField);
    Serialization::LoadParametersMap(*d, read);
    field.Close();
    context.swap(read);
}

uint64_t EntryPacketSize(const LogEntry& entry) { return SaveLogEntry(entry).size(); }

uint64_t ContextPacketSize(const Serialization::ParametersMap& context) { return SaveLogContextFile(context).size(); }

}  // namespace LogViewManagement
