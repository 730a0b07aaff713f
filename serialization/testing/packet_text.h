#pragma once
// Test support: packets of the XML packet form as text, for comparing with goldens laid out
// by hand. Tests and fuzz targets only.
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace SerializationTesting {

// Line ends of a text written with "\n" as the indented packet form writes them (CR LF).
inline std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The one-line packet text inside the root "XML_SERIALIZER", without the line end.
inline std::string Inner(Serialization::Serializer& s)
{
    std::string text = Text(s.GetOutput());
    const std::string open = "<XML_SERIALIZER>", close = "</XML_SERIALIZER>\r\n";
    if (text.compare(0, open.size(), open) != 0 || text.size() < open.size() + close.size() ||
        text.compare(text.size() - close.size(), close.size(), close) != 0)
        return "not a packet: " + text;
    return text.substr(open.size(), text.size() - open.size() - close.size());
}

// Writes fields into an element "R" of a one-line packet, under the flags word given, and
// returns what "R" holds.
inline std::string WriteIn(const std::function<void(Serialization::Serializer&)>& write, uint64_t flags = 0)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(flags);
    s->BeginField("R");
    write(*s);
    s->EndField("R");
    std::string text = Inner(*s);
    if (text.size() < 7 || text.compare(0, 3, "<R>") != 0 || text.compare(text.size() - 4, 4, "</R>") != 0)
        return "no element R: " + text;
    return text.substr(3, text.size() - 7);
}

// Reads fields from the element "R" holding `inner`, the data being of `version`.
inline void ReadIn(const std::string& inner, uint64_t version,
                   const std::function<void(Serialization::Deserializer&)>& read)
{
    const std::string packet = "<XML_SERIALIZER><R>" + inner + "</R></XML_SERIALIZER>";
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), version);
    Serialization::DeserializerFieldScope scope(*d, "R");
    read(*d);
    scope.Close();
}

}  // namespace SerializationTesting
