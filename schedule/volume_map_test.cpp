// The volume map of a space-change alarm: how it reads names seen twice, foreign fields,
// broken items and the entries it held before.
#include "common/testing/code_of.h"
#include "schedule/testing/packets.h"
#include "schedule/volume_map.h"

#include <gtest/gtest.h>

namespace {

using namespace ScheduleManagement;
using namespace ScheduleTesting;
using CommonTesting::CodeOf;

// The text goes in unescaped and the value is a string, so a case can pass "x" where the reader
// expects a number.
std::string Item(const std::string& first, const std::string& second)
{
    return "<item><first>" + first + "</first><second>" + second + "</second></item>";
}

TEST(VolumeMap, ReadsItsForms)
{
    struct Case {
        const char* name;
        std::string body;
        uint32_t code;
        // Compared after failed loads too: with "D:" = "5" and then "E:" = "x", the second item
        // throws before its insert, which leaves {D: 5}.
        VolumeMap after;
    } cases[] = {
        {"an empty map empties the target", "<map/>", 0, {}},
        {"a name seen twice keeps its first value", "<map>" + Item("C:", "1") + Item("C:", "2") + "</map>", 0,
         {{u"C:", 1}}},
        {"names that differ in case are two", "<map>" + Item("c:", "3") + Item("C:", "4") + "</map>", 0,
         {{u"C:", 4}, {u"c:", 3}}},
        {"a first child that is no item", "<map><entry/>" + Item("D:", "5") + "</map>", 0, {}},
        {"items end at the first other field", "<map>" + Item("D:", "5") + "<entry/>" + Item("E:", "6") + "</map>", 0,
         {{u"D:", 5}}},
        {"a broken item fails and keeps what was read", "<map>" + Item("D:", "5") + Item("E:", "x") + "</map>", 0x9c0004,
         {{u"D:", 5}}},
        {"an item without its value", "<map>" + Item("D:", "5") + "<item><first>E:</first></item></map>", 0x9c0002,
         {{u"D:", 5}}},
        {"no map field", "<list/>", 0x9c0002, {{u"old", 1}}},
        {"the largest value", "<map>" + Item("/", "18446744073709551615") + "</map>", 0,
         {{u"/", 18446744073709551615ull}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts with an entry that no body contains, which shows whether the clear
        // ran: "<list/>" fails while the "map" field is being opened, ahead of the clear, so "old"
        // survives there and nowhere else.
        VolumeMap map{{u"old", 1}};
        auto d = Body(c.body);
        // The map is captured by reference, so what a failed load left in it can still be checked
        // below.
        EXPECT_EQ(CodeOf([&] { LoadVolumeMap(*d, map); }), c.code);
        EXPECT_EQ(map, c.after);
    }
}

TEST(VolumeMap, AnEmptyMapIsAnEmptyMapField)
{
    // The field must be written even without entries, because LoadVolumeMap fails with 0x9c0002
    // when "map" is absent.
    std::vector<uint8_t> packet = Write([](Serialization::Serializer& s) { SaveVolumeMap(s, VolumeMap()); });
    EXPECT_EQ(Text(packet), Crlf("<XML_SERIALIZER>\n  <map/>\n</XML_SERIALIZER>\n"));
}

}  // namespace
