// The query and answer datagrams, checked against bytes laid out by hand, and the service
// table's groups.
#include "files/network/browse_datagrams.h"
#include "files/network/testing/browse_test_helpers.h"

#include <gtest/gtest.h>

namespace {

using BrowseTesting::FromHex;
using BrowseTesting::ToHex;
using FileManagement::BrowseServiceEntry;
using FileManagement::ComputerAnswer;

TEST(BrowseDatagrams, QueryIsSixBytes)
{
    EXPECT_EQ(ToHex(FileManagement::WriteQueryDatagram(0)), "37e502000000");
    EXPECT_EQ(ToHex(FileManagement::WriteQueryDatagram(0x1234)), "37e502003412");
}

TEST(BrowseDatagrams, AnswersAreLaidOutFieldByField)
{
    ComputerAnswer a;
    a.tcpPort = 9876;
    a.attributes = 0x24;
    a.identity = 0x01020304;
    a.name = u"PC1";
    a.services = {{35, 1, 2}};
    // header (magic, format 0, port, attributes, identity, name at 20 of 3 units, table at
    // 26 of 1 entry), "PC1", the entry
    EXPECT_EQ(ToHex(FileManagement::WriteAnswerDatagram(a)),
              "37e5" "0000" "9426" "2400" "04030201" "1400" "0300" "1a00" "0100"
              "500043003100"
              "230001000200");

    a.format = 1;
    a.extension[0] = 0xAA;
    a.extension[1] = 0xBB;
    a.extension[2] = 0xCC;
    EXPECT_EQ(ToHex(FileManagement::WriteAnswerDatagram(a)),
              "37e5" "0100" "9426" "2400" "04030201" "1800" "0300" "1e00" "0100" "aabbcc00"
              "500043003100"
              "230001000200");

    a.format = 2;
    EXPECT_TRUE(FileManagement::WriteAnswerDatagram(a).empty());
    a.format = 0;
    a.name.assign(40000, u'x');
    EXPECT_TRUE(FileManagement::WriteAnswerDatagram(a).empty()) << "offsets are 16 bits";
}

TEST(BrowseDatagrams, ReaderTakesBackWhatTheWriterWrote)
{
    ComputerAnswer a;
    a.format = 1;
    a.tcpPort = 1;
    a.attributes = 0xFFFF;
    a.identity = 0xFFFFFFFF;
    a.name = u"\u00e9t\u00e9";
    a.services = {{5, 1, 1}, {0xFFFF, 0, 0}, {7, 2, 3}};
    a.extension[1] = 9;
    const std::vector<uint8_t> bytes = FileManagement::WriteAnswerDatagram(a);
    ComputerAnswer b;
    ASSERT_TRUE(FileManagement::ReadAnswerDatagram(bytes.data(), bytes.size(), b));
    EXPECT_EQ(b.format, 1);
    EXPECT_EQ(b.tcpPort, 1);
    EXPECT_EQ(b.attributes, 0xFFFF);
    EXPECT_EQ(b.identity, 0xFFFFFFFFu);
    EXPECT_EQ(b.name, a.name);
    ASSERT_EQ(b.services.size(), 3u);
    EXPECT_EQ(b.services[2].service, 7);
    EXPECT_EQ(b.services[2].second, 3);
    EXPECT_EQ(b.extension[1], 9);
    EXPECT_TRUE(FileManagement::ListsService(b, 7));
    EXPECT_FALSE(FileManagement::ListsService(b, 0xFFFF)) << "a separator is no service";
}

TEST(BrowseDatagrams, SeparatorsNumberTheGroups)
{
    const std::vector<BrowseServiceEntry> entries = {
        {5, 1, 2}, {0xFFFF, 0, 0}, {7, 3, 4}, {0xFFFF, 0, 0}, {0xFFFF, 0, 0}, {9, 5, 6}};
    auto table = FileManagement::ServiceTableOf(entries);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[5].sharingGroup, 0);
    EXPECT_EQ(table[7].sharingGroup, 1);
    EXPECT_EQ(table[9].sharingGroup, 3);
    EXPECT_EQ(table[9].lowest, 5);
    EXPECT_EQ(table[9].highest, 6);

    // Written back, each service lands in its group again.
    auto again = FileManagement::ServiceTableOf(FileManagement::ServiceEntriesOf(table));
    EXPECT_EQ(again[7].sharingGroup, 1);
    EXPECT_EQ(again[9].sharingGroup, 3);

    // A later entry of the same number wins, and the count wraps at 65536.
    std::vector<BrowseServiceEntry> many(65536, BrowseServiceEntry{0xFFFF, 0, 0});
    many.insert(many.begin(), BrowseServiceEntry{4, 1, 1});
    many.push_back(BrowseServiceEntry{4, 2, 2});
    auto wrapped = FileManagement::ServiceTableOf(many);
    EXPECT_EQ(wrapped[4].sharingGroup, 0);
    EXPECT_EQ(wrapped[4].lowest, 2);
}

}  // namespace
