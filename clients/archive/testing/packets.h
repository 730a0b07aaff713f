#pragma once
// Test support: records written into a one-line XML packet and read back from packets laid
// out by hand. Tests and fuzz targets only.
#include "serialization/field_scope.h"
#include "serialization/serializer.h"
#include "serialization/xml/xml_packet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ArchiveTesting {

// What `write` writes into the packet, on one line without the root element; the
// serializer's word starts at `flags`.
template <class F>
std::string Written(F write, uint64_t flags = 0)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(flags);
    write(*s);
    std::vector<uint8_t> out = s->GetOutput();
    std::string text(out.begin(), out.end());
    const std::string open = "<XML_SERIALIZER>", close = "</XML_SERIALIZER>";
    size_t from = text.find(open), to = text.rfind(close);
    if (from == std::string::npos || to == std::string::npos) {
        // An empty packet is written as one empty root element.
        return "";
    }
    return text.substr(from + open.size(), to - from - open.size());
}

// A deserializer over `inner` put into the root element, with the base version given.
inline std::unique_ptr<Serialization::Deserializer> Reader(const std::string& inner, uint64_t version = 0)
{
    // The deserializer parses the text at once and keeps its own tree.
    const std::string keep = "<XML_SERIALIZER>" + inner + "</XML_SERIALIZER>";
    return Serialization::CreateXMLPacketDeserializer(keep.data(), static_cast<uint32_t>(keep.size()), version);
}

// Reads `inner` with `read` inside the field `field`; the code of the Common::Error that
// passes out (0 for none).
template <class F>
uint32_t ReadIn(const std::string& field, const std::string& inner, uint64_t version, F read)
{
    std::unique_ptr<Serialization::Deserializer> d = Reader("<" + field + ">" + inner + "</" + field + ">", version);
    try {
        Serialization::DeserializerFieldScope scope(*d, field);
        read(*d);
        scope.Close();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

}  // namespace ArchiveTesting
