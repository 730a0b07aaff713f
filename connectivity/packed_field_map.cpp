#include "connectivity/packed_field_map.h"

#include "common/text.h"
#include "serialization/serializer.h"
#include "serialization/xml/xml_packet.h"

#include <memory>

namespace Connectivity {

namespace {

enum : uint64_t { kSiteTooLarge = 0x00AF014400000001ull };

std::unique_ptr<Serialization::Deserializer> Open(const std::vector<uint8_t>& source)
{
    if (source.size() > 0xFFFFFFFFu)
        throw Common::Error(kSiteTooLarge, Serialization::ErrorCode::kInvalidPacket, "The packet is too large.");
    return Serialization::CreateXMLPacketDeserializer(source.data(), static_cast<uint32_t>(source.size()), 0);
}

// One open element of a walk: its path and name, and whether a child element was met.
struct Level {
    std::string path;
    std::string name;
    bool hasChild;
};

}  // namespace

PackedFieldMap::PackedFieldMap(const std::vector<uint8_t>& source, const std::string& separator)
    : m_separator(separator)
{
    if (source.empty())
        return;
    {
        std::unique_ptr<Serialization::Deserializer> d = Open(source);
        CollectLeafPaths(*d);
    }
    std::unique_ptr<Serialization::Deserializer> d = Open(source);
    ReadLeafValues(*d);
}

FieldPathMap PackedFieldMap::GetMap() const
{
    FieldPathMap map;
    for (const auto& leaf : m_texts)
        map.emplace_hint(map.end(), leaf.first, Common::NarrowAscii(leaf.second));
    return map;
}

std::string PackedFieldMap::JoinPath(const std::string& prefix, const std::string& name) const
{
    return prefix.empty() ? name : prefix + m_separator + name;
}

void PackedFieldMap::CollectLeafPaths(Serialization::Deserializer& d)
{
    // The top level has no field of its own to enter or leave.
    std::vector<Level> open{{std::string(), std::string(), false}};
    while (!open.empty()) {
        const std::string next = d.GetNextFieldInfo().Name;
        if (!next.empty()) {
            open.back().hasChild = true;
            Level child{JoinPath(open.back().path, next), next, false};
            d.BeginField(Serialization::FieldInfo(next));
            open.push_back(std::move(child));
            continue;
        }
        Level done = std::move(open.back());
        open.pop_back();
        if (!done.hasChild)
            m_texts.emplace(done.path, std::u16string());
        if (!open.empty())
            d.EndField(Serialization::FieldInfo(done.name));
    }
}

void PackedFieldMap::ReadLeafValues(Serialization::Deserializer& d)
{
    std::vector<Level> open{{std::string(), std::string(), false}};
    while (!open.empty()) {
        const std::string next = d.GetNextFieldInfo().Name;
        if (next.empty()) {
            Level done = std::move(open.back());
            open.pop_back();
            if (!open.empty())
                d.EndField(Serialization::FieldInfo(done.name));
            continue;
        }
        const std::string path = JoinPath(open.back().path, next);
        auto leaf = m_texts.find(path);
        if (leaf != m_texts.end()) {
            d.Read(Serialization::FieldInfo(next), leaf->second);
            continue;
        }
        d.BeginField(Serialization::FieldInfo(next));
        open.push_back({path, next, false});
    }
}

FieldPathMap FlattenPackedObject(const std::vector<uint8_t>& rawData) { return PackedFieldMap(rawData, ".").GetMap(); }

FieldTextMap FlattenPackedObjectTexts(const std::vector<uint8_t>& rawData)
{
    return PackedFieldMap(rawData, ".").GetTexts();
}

}  // namespace Connectivity
