#pragma once
// Test support: a policy record written into a field "R" of a packet without indentation,
// and read back from one. Tests only.
#include "common/testing/code_of.h"
#include "schedule/testing/packets.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <cstdint>
#include <string>

namespace PolicyTesting {

template <class T>
using SaveFn = Serialization::Serializer& (*)(Serialization::Serializer&, const T&);
template <class T>
using LoadFn = Serialization::Deserializer& (*)(Serialization::Deserializer&, T&);

// What `save` writes inside "<R>" at the flags word `flags`: the text between "<R>" and
// "</R>".
template <class T>
std::string Inner(const T& record, SaveFn<T> save, uint64_t flags)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    s->SetFlags(flags);
    Serialization::SerializerFieldScope field(*s, "R");
    save(*s, record);
    field.Close();
    const std::string text = SerializationTesting::Text(s->GetOutput());
    const size_t begin = text.find("<R>");
    const size_t end = text.rfind("</R>");
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    return text.substr(begin + 3, end - begin - 3);
}

// The text without the first element `name` (with its attributes and contents).
inline std::string Without(const std::string& text, const std::string& name)
{
    const size_t begin = text.find("<" + name);
    if (begin == std::string::npos)
        return text;
    const std::string close = "</" + name + ">";
    const size_t end = text.find(close, begin);
    if (end == std::string::npos) {
        const size_t empty = text.find("/>", begin);
        return text.substr(0, begin) + text.substr(empty + 2);
    }
    return text.substr(0, begin) + text.substr(end + close.size());
}

// Reads the record from `<holder>inner</holder>` (holder "R" unless given, e.g.
// `item version="3"`) with `version` in force outside every field; the error code, 0 when
// the load passed.
template <class T>
uint32_t LoadFrom(const std::string& inner, uint64_t version, T& record, LoadFn<T> load,
                  const std::string& holder = "R")
{
    const std::string name = holder.substr(0, holder.find(' '));
    return CommonTesting::CodeOf([&] {
        auto d = ScheduleTesting::Body("<" + holder + ">" + inner + "</" + name + ">", version);
        Serialization::DeserializerFieldScope field(*d, name.c_str());
        load(*d, record);
        field.Close();
    });
}

}  // namespace PolicyTesting
