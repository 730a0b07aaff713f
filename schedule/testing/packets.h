#pragma once
// Test support: the schedule records written to and read from packets of the XML packet
// form. Tests and fuzz targets only.
#include "schedule/alarm.h"
#include "schedule/calendar.h"
#include "schedule/condition.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ScheduleTesting {

using SerializationTesting::Crlf;
using SerializationTesting::Text;

// The indented packet (no declaration) of what `write` writes, the flags word set first.
inline std::vector<uint8_t> Write(const std::function<void(Serialization::Serializer&)>& write, uint64_t flags = 0)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(0);
    s->SetFlags(flags);
    write(*s);
    return s->GetOutput();
}

// What `write` writes inside a field `name` of version 0.
inline std::vector<uint8_t> WriteIn(const char* name, const std::function<void(Serialization::Serializer&)>& write,
                                    uint64_t flags = 0)
{
    return Write(
        [&](Serialization::Serializer& s) {
            Serialization::SerializerFieldScope field(s, name);
            write(s);
            field.Close();
        },
        flags);
}

// A reader over a packet whose root holds `body`; `baseVersion` holds outside every field.
inline std::unique_ptr<Serialization::Deserializer> Body(const std::string& body, uint64_t baseVersion = 0)
{
    const std::string packet = "<XML_SERIALIZER>" + body + "</XML_SERIALIZER>";
    return Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), baseVersion);
}

inline std::unique_ptr<Serialization::Deserializer> Reader(const std::vector<uint8_t>& packet, uint64_t baseVersion = 0)
{
    return Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), baseVersion);
}

// Reads the field `name` with `read` inside, as a holder does.
inline void ReadIn(Serialization::Deserializer& d, const char* name,
                   const std::function<void(Serialization::Deserializer&)>& read)
{
    Serialization::DeserializerFieldScope field(d, name);
    read(d);
    field.Close();
}

const char kGuidText[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const char kOtherGuidText[] = "00000001-0002-0003-0405-060708090A0B";

inline Common::GUID TheGuid() { return Common::Guid::ParseOrThrow(kGuidText); }
inline Common::GUID OtherGuid() { return Common::Guid::ParseOrThrow(kOtherGuidText); }

}  // namespace ScheduleTesting
