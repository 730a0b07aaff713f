#include "builder/icon_reader.h"

#include "builder/medium.h"
#include "common/memory_file.h"

#include <vector>

namespace Builder {

namespace {

// Where the placer puts icon files.
const uint32_t kIconFileNumber = 1;
// The one size whose setup element names the icon file.
const uint32_t kNamedIconSize = 48;

}  // namespace

bool StoreIcon(const xml_parser::tag& icon, IconMap& icons)
{
    uint32_t size = static_cast<uint32_t>(icon.get_int_attribute("size", 0));
    if (size == 0)
        return false;
    boost::shared_ptr<Common::MemoryFile> data = icon.get_base64_data();
    if (!data || data->Data().empty())
        return false;
    const std::vector<uint8_t>& bytes = data->Data();
    icons[size] = Processor::Binary::Create(bytes.data(), bytes.size());
    return true;
}

IconReader::IconReader(const xml_parser::tag& element)
{
    for (const auto& child : element.children()) {
        if (child->name() != "icon")
            continue;
        StoreIcon(*child, m_icons);
        std::u16string name = child->get_wide_attribute("name");
        if (!name.empty())
            m_iconName = Processor::String(name);
    }
}

Processor::AutoRef<Processor::Binary> IconReader::GetIcon(uint32_t size) const
{
    auto it = m_icons.find(size);
    return it == m_icons.end() ? Processor::AutoRef<Processor::Binary>() : it->second;
}

void IconReader::WriteIcons(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& parent) const
{
    if (m_icons.empty()) {
        xml_parser::tag* icon = parent.add_child("icon");
        Processor::String path = writer.GetPathPrefix() + placer.PlaceFile(m_iconName.ToWide(), kIconFileNumber);
        icon->set_wide_attribute("name", path.ToWide());
        return;
    }
    for (const auto& entry : m_icons) {
        xml_parser::tag* icon = parent.add_child("icon");
        if (entry.first == kNamedIconSize) {
            std::u16string file = m_iconName.IsEmpty() ? u"_i.png" : m_iconName.ToWide();
            Processor::String path = writer.GetPathPrefix() + placer.PlaceFile(file, kIconFileNumber);
            icon->set_wide_attribute("name", path.ToWide());
        }
        icon->set_uint_attribute("size", entry.first);
        Common::MemoryFile image;
        image.write_checked(entry.second->Data(), entry.second->Length());
        image.rewind();
        icon->set_base64_text(image);
        if (image.HasError())
            throw image.GetError();
    }
}

}  // namespace Builder
