#pragma once
// Test support: a record written into one field of an XML packet and read back from it,
// and packets edited as old or damaged data would look (fields taken out, texts changed,
// a version mark put on the record's field). Tests only.
#include "configuration/records/testing/record_cases.h"
#include "serialization/field_scope.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace ConfigurationTesting {

using SerializationTesting::Text;

// The packet of `record` written in the field `field`, the flags word set to `word` first.
// The word must be the same afterwards.
inline std::vector<uint8_t> Packet(const Record& record, const std::string& field, uint64_t word,
                                   uint32_t flags = Serialization::kXmlNoIndent)
{
    auto s = Serialization::CreateXMLPacketSerializer(flags);
    s->SetFlags(word);
    Serialization::SerializerFieldScope scope(*s, field);
    record.Save(*s);
    scope.Close();
    EXPECT_EQ(s->GetFlags(), word) << field << ": the word changed";
    return s->GetOutput();
}

// Reads `record` from the field `field` of the packet, `base` being the version outside.
inline void Read(const std::string& packet, const std::string& field, uint64_t base, Record& record)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), base);
    Serialization::DeserializerFieldScope scope(*d, field);
    record.Load(*d);
    scope.Close();
}

// A packet's document, to edit.
class EditedPacket {
public:
    EditedPacket(const std::vector<uint8_t>& packet, const std::string& field)
    {
        pugi::xml_parse_result r = m_doc.load_buffer(packet.data(), packet.size());
        EXPECT_TRUE(r) << r.description();
        m_record = m_doc.child("XML_SERIALIZER").child(field.c_str());
        EXPECT_TRUE(m_record) << field;
    }

    // Takes out the child at `path` ("A" or "A/B") of the record's element; "*" takes out
    // every child.
    EditedPacket& Remove(const std::string& path)
    {
        if (path == "*") {
            while (m_record.first_child())
                m_record.remove_child(m_record.first_child());
            return *this;
        }
        pugi::xml_node n = Find(path);
        n.parent().remove_child(n);
        return *this;
    }
    // Gives the child at `path` the text `text`.
    EditedPacket& SetText(const std::string& path, const std::string& text)
    {
        Find(path).text().set(text.c_str());
        return *this;
    }
    // Marks the record's field with `version` (0: no mark).
    EditedPacket& SetVersion(uint64_t version)
    {
        m_record.remove_attribute("version");
        if (version != 0)
            m_record.append_attribute("version") = static_cast<unsigned long long>(version);
        return *this;
    }

    std::string Packet() const
    {
        std::ostringstream out;
        m_doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        return out.str();
    }

private:
    pugi::xml_node Find(const std::string& path)
    {
        pugi::xml_node n = m_record;
        size_t start = 0;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            n = n.child(name.c_str());
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        EXPECT_TRUE(n) << path;
        return n;
    }

    pugi::xml_document m_doc;
    pugi::xml_node m_record;
};

// The case of the table with the name.
inline const RecordCase& CaseNamed(const std::vector<RecordCase>& cases, const std::string& name)
{
    for (const RecordCase& c : cases)
        if (c.Name == name)
            return c;
    ADD_FAILURE() << "no case " << name;
    return cases.front();
}

}  // namespace ConfigurationTesting
