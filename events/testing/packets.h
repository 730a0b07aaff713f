#pragma once
// Test support: records written to and read from packets of the XML packet form, and the
// packets laid out by hand in a folder of golden files (written with LF line ends; the
// packet form ends its lines with CR LF). Tests and fuzz targets only.
#include "common/guid.h"
#include "common/testing/files.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace EventsTesting {

using SerializationTesting::Crlf;
using SerializationTesting::Text;

// The packet of what `write` writes, the flags word set first.
inline std::vector<uint8_t> Write(const std::function<void(Serialization::Serializer&)>& write, uint64_t word = 0,
                                  uint32_t format = 0)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(format);
    s->SetFlags(word);
    write(*s);
    return s->GetOutput();
}

inline std::unique_ptr<Serialization::Deserializer> Reader(const std::vector<uint8_t>& packet, uint64_t base = 0)
{
    return Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A packet whose root holds `body`.
inline std::vector<uint8_t> Packet(const std::string& body) { return Bytes("<XML_SERIALIZER>" + body + "</XML_SERIALIZER>"); }

// A golden file of `dir` as the packet form writes it (CR LF line ends).
inline std::string Golden(const std::string& dir, const std::string& name)
{
    return Crlf(CommonTesting::ReadFile(dir + "/" + name));
}

const char kGuidText[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const char kOtherGuidText[] = "00000001-0002-0003-0405-060708090A0B";

inline Common::GUID TheGuid() { return Common::Guid::ParseOrThrow(kGuidText); }
inline Common::GUID OtherGuid() { return Common::Guid::ParseOrThrow(kOtherGuidText); }
inline Common::GUID Guid(uint32_t n)
{
    Common::GUID g;
    g.Data1 = n;
    return g;
}

}  // namespace EventsTesting
