#pragma once
// The values of an XML packet by dotted path: each leaf element (one without child
// elements) of the packet's fields becomes an entry from its path (the names from the top
// level down, joined by a separator) to its text. Log messages take an event's raw data
// values this way.
//
// An empty buffer gives an empty map; a packet without any element gives one entry, the
// empty path with an empty text (the top level counts as a leaf). Siblings of one name share
// one path; the entry keeps the text of the last of them. A packet that cannot be read throws
// the deserializer's Common::Error. Walks are loops, so no document can exhaust the stack.
//
// The texts are kept as the packet holds them (UTF-16), so that a task name in Cyrillic
// reaches a log message whole; the narrow map takes each character's low byte.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Serialization {
class Deserializer;
}

namespace Connectivity {

typedef std::map<std::string, std::string> FieldPathMap;
typedef std::map<std::string, std::u16string> FieldTextMap;

class PackedFieldMap {
public:
    // Reads the packet in `source` (not kept).
    PackedFieldMap(const std::vector<uint8_t>& source, const std::string& separator);

    // Each text's characters reduced to their low bytes.
    FieldPathMap GetMap() const;
    // The texts as they stand.
    const FieldTextMap& GetTexts() const { return m_texts; }
    // The name alone for an empty prefix, else prefix, separator, name.
    std::string JoinPath(const std::string& prefix, const std::string& name) const;

private:
    // The paths of the leaves, each with an empty text.
    void CollectLeafPaths(Serialization::Deserializer& d);
    // The texts of the leaves found before.
    void ReadLeafValues(Serialization::Deserializer& d);

    FieldTextMap m_texts;
    std::string m_separator;
};

// The raw data of an event (an XML packet) as a map of "."-separated paths to texts.
FieldPathMap FlattenPackedObject(const std::vector<uint8_t>& rawData);
// The same with the texts as they stand.
FieldTextMap FlattenPackedObjectTexts(const std::vector<uint8_t>& rawData);

}  // namespace Connectivity
