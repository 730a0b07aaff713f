#pragma once
// IconReader: the icons of a product or a configuration, read from the "icon" children of
// its element, found by their exact size and written into the setup document.
//
//   <icon size="32" name="tool.png">iVBORw0KGgo...</icon>
//
// "size" is the edge length and the key (an icon without a size, or of size 0, stores no
// image); the text is the image in Base64 (text that decodes to nothing stores no image);
// "name" is the icon's file name on a medium and may stand on any icon, size 0 included:
// the last non-empty one wins. A later image of the same size replaces the earlier one.
// Reading never fails.
#include "common/xml/xml_parser.h"
#include "processor/binary.h"
#include "processor/string.h"

#include <cstdint>
#include <map>

namespace Builder {

class MediumWriter;
class FilePlacer;

// Icon images by size, ascending.
typedef std::map<uint32_t, Processor::AutoRef<Processor::Binary>> IconMap;

// Stores the image of one "icon" element in `icons` when it has a size and bytes; answers
// whether it did.
bool StoreIcon(const xml_parser::tag& icon, IconMap& icons);

class IconReader {
public:
    explicit IconReader(const xml_parser::tag& element);

    // The icon of exactly that size, or empty.
    Processor::AutoRef<Processor::Binary> GetIcon(uint32_t size) const;
    const Processor::String& GetIconName() const { return m_iconName; }
    const IconMap& Icons() const { return m_icons; }

    // Appends the icon elements of the setup document to `parent`: without images one
    // "icon" whose "name" is the writer's path prefix and the placer's path for the icon
    // name; else one per image in size order, with "size" and the Base64 image, and for
    // size 48 also the "name" (the placer's path for the icon name, or for "_i.png" when
    // there is none). A failure to buffer an image raises that error, leaving the icons
    // written before in place.
    void WriteIcons(MediumWriter& writer, FilePlacer& placer, xml_parser::tag& parent) const;

private:
    IconMap m_icons;
    Processor::String m_iconName;
};

}  // namespace Builder
