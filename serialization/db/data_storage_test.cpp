/*
 * Exercises the file storage on real folders below a temporary directory made afresh for each
 * test. The tests go through the public calls and then look at the disk directly, to pin down file
 * names, the sweep on opening and what a set-aside object leaves behind. Expected failures are
 * compared by error code through CodeOf.
 */
#include "serialization/db/data_storage.h"

#include "common/testing/code_of.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/state_dir.h"
#include "serialization/db/store_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using CommonTesting::CodeOf;
using DB::FileDataStorage;

class DataStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.Make("agent_storage_"));
        m_root = m_temp.Path();
        // Points the state directory into the temporary one, so that OpenNamed does not touch the
        // real state of the machine.
        Platform::SetStateDirectory(m_root + "/state");
    }
    CommonTesting::TempDir m_temp;
    std::string m_root;
};

TEST_F(DataStorageTest, StoresReadsListsAndRemovesObjects)
{
    FileDataStorage storage(Common::Utf8ToWide(m_root + "/Inbox"), Common::Utf8ToWide(m_root + "/Temp"));
    EXPECT_TRUE(Platform::IsDirectory(m_root + "/Inbox"));
    EXPECT_TRUE(Platform::IsDirectory(m_root + "/Temp"));
    EXPECT_TRUE(storage.Enumerate().empty());
    const std::vector<uint8_t> one = {1, 2, 3}, two(100000, 0xAB);
    storage.Write(u"10", one);
    storage.Put(u"3", two);
    // An empty object is still an object: it must be listed and read back as zero bytes, unlike a
    // missing key, which throws.
    storage.Write(u"6B29FC40-CA47-1067-B31D-00DD010662DA", {});
    EXPECT_TRUE(storage.DoesExist(u"10"));
    EXPECT_FALSE(storage.DoesExist(u"11"));
    EXPECT_EQ(storage.Read(u"10"), one);
    EXPECT_EQ(storage.Get(u"3"), two);
    EXPECT_TRUE(storage.Read(u"6B29FC40-CA47-1067-B31D-00DD010662DA").empty());
    // Writing again replaces.
    storage.Write(u"10", two);
    EXPECT_EQ(storage.Read(u"10"), two);
    // The order is that of file names, not of numbers: "10" comes before "3" because '1' sorts
    // before '3'.
    EXPECT_EQ(storage.ListKeys(),
              (std::vector<std::u16string>{u"10", u"3", u"6B29FC40-CA47-1067-B31D-00DD010662DA"}));
    storage.Remove(u"10");
    storage.Remove(u"10");  // a missing key is fine
    EXPECT_FALSE(storage.DoesExist(u"10"));
    EXPECT_EQ(CodeOf([&] { storage.Read(u"10"); }), 0x40011u);
    EXPECT_EQ(CodeOf([&] { storage.Write(u"", one); }), 0x40007u);
    // 300 characters exceed the 255 bytes Linux file systems commonly allow in one name, so the
    // key is refused, like the empty one.
    EXPECT_EQ(CodeOf([&] { storage.Write(std::u16string(300, u'k'), one); }), 0x40007u);
    // A second object on the folder sees the same objects.
    FileDataStorage second(Common::Utf8ToWide(m_root + "/Inbox"), u"");
    EXPECT_EQ(second.Read(u"3"), two);
}

TEST_F(DataStorageTest, KeysBecomeFileNamesInsideTheFolder)
{
    struct Case {
        std::u16string key;
        const char* file;
    };
    // Only a leading dot is escaped, later ones stay: ".." becomes "%2E.". Separators, blanks and
    // the percent sign are escaped wherever they stand, and other characters byte by byte in
    // UTF-8, so U+0416 gives two escapes.
    const Case cases[] = {
        {u"1", "1.dat"},
        {u"name.with.dots", "name.with.dots.dat"},
        {u".hidden", "%2Ehidden.dat"},
        {u"..", "%2E..dat"},
        {u"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.dat"},
        {u"a\\b c%", "a%5Cb%20c%25.dat"},
        {u"\u0416", "%D0%96.dat"},
    };
    FileDataStorage storage(Common::Utf8ToWide(m_root + "/keys"), u"");
    std::vector<std::u16string> keys;
    for (const Case& c : cases) {
        storage.Write(c.key, {7});
        EXPECT_TRUE(Platform::FileExists(m_root + "/keys/" + c.file)) << c.file;
        EXPECT_EQ(storage.Read(c.key), std::vector<uint8_t>{7}) << c.file;
        keys.push_back(c.key);
    }
    EXPECT_FALSE(Platform::FileExists(m_root + "/etc/passwd.dat"));
    std::vector<std::u16string> listed = storage.Enumerate();
    // The equal count rules out extra entries and the search below rules out missing ones;
    // together they leave the order open.
    EXPECT_EQ(listed.size(), keys.size());
    for (const std::u16string& k : keys)
        EXPECT_NE(std::find(listed.begin(), listed.end(), k), listed.end()) << Common::WideToUtf8(k);

    // Files that are no encoded key are not listed.
    std::ofstream(m_root + "/keys/x%2f.dat") << "lower-case escape";
    // Neither this file nor the one before may raise the count: one has the wrong suffix, the
    // other an escape the encoder would write in upper case.
    std::ofstream(m_root + "/keys/plain.txt") << "other suffix";
    EXPECT_EQ(storage.Enumerate().size(), keys.size());
    std::u16string key;
    EXPECT_FALSE(DB::Detail::DecodeName("%zz", key));
    // The encoder never leaves a leading dot bare, so such a name can't be a key. This keeps the
    // lock file apart from the objects.
    EXPECT_FALSE(DB::Detail::DecodeName(".lock", key));
    EXPECT_TRUE(DB::Detail::DecodeName("%2E.", key));
    EXPECT_EQ(key, u"..");
}

TEST_F(DataStorageTest, TemporariesOfKilledWritersAreRemovedOnOpen)
{
    Platform::CreateDirectories(m_root + "/q");
    // Has the shape of a writer's temporary: ".~", 24 hexadecimal digits, ".tmp". Opening the
    // storage must delete it and leave "5.dat" alone.
    std::ofstream(m_root + "/q/.~0123456789abcdef01234567.tmp") << "half";
    std::ofstream(m_root + "/q/5.dat") << "whole";
    FileDataStorage storage(Common::Utf8ToWide(m_root + "/q"), u"");
    EXPECT_FALSE(Platform::FileExists(m_root + "/q/.~0123456789abcdef01234567.tmp"));
    EXPECT_EQ(storage.Enumerate(), std::vector<std::u16string>{u"5"});
}

TEST_F(DataStorageTest, NamedStorageLivesInTheStateDirectory)
{
    std::unique_ptr<FileDataStorage> storage = FileDataStorage::OpenNamed(u"TasksStorage");
    storage->Write(u"k", {1});
    EXPECT_TRUE(Platform::FileExists(m_root + "/state/storage/TasksStorage/k.dat"));
    // The path climbs above the root of its drive, which is refused with the same code as an empty
    // directory.
    EXPECT_EQ(CodeOf([&] { FileDataStorage s(u"C:\\..\\x", u""); }), 0x40007u);
    EXPECT_EQ(CodeOf([&] { FileDataStorage s(u"", u""); }), 0x40007u);
}

TEST_F(DataStorageTest, ObjectMovedAsideKeepsItsBytesUnderNoKey)
{
    FileDataStorage storage(Common::Utf8ToWide(m_root + "/aside"), u"");
    const std::vector<uint8_t> bytes = {'b', 'a', 'd'};
    storage.Write(u"7", bytes);
    storage.Write(u"8", {1});
    storage.MoveAside(u"7", ".broken");
    EXPECT_EQ(storage.Enumerate(), std::vector<std::u16string>{u"8"});
    EXPECT_FALSE(storage.DoesExist(u"7"));
    // Read past the storage, since no key leads to this file any more.
    std::ifstream aside(m_root + "/aside/7.dat.broken", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), std::istreambuf_iterator<char>()), "bad");
    // Nothing to move is fine, and a second object of the key can be set aside again.
    storage.MoveAside(u"7", ".broken");
    storage.Write(u"7", {2});
    // "7.dat.broken" already exists from the first move, so this rename has to replace it rather
    // than fail.
    storage.MoveAside(u"7", ".broken");
    EXPECT_TRUE(storage.Enumerate() == std::vector<std::u16string>{u"8"});
}

}  // namespace
