// The sync site's settings on a fresh registry store: what the readers make of the stored
// values, what the writers leave for an independent reader (agent-reg), and that a failed
// master write keeps the old pair whole.
#include "datasync/zul/sync_settings.h"

#include "common/guid.h"
#include "common/registry_section.h"
#include "common/resource.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "platform/registry_store.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The tool wants the hive in the path, while GetSyncSiteKey returns the same path without HKLM. If
// the key in the resource file changes, this constant and the first test have to follow.
const char kKey[] = "HKLM\\Software\\Vornite\\PlateMarshal\\Settings\\QRVSyncSite";
// Upper case and without braces, because the tests compare it as text with the output of
// GuidToString and with the stored value.
const char kMasterId[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";

// Yields 0 both for a success and for a failure that carries no catalogue number, so the tests
// look at Code() as well where the difference matters.
uint32_t TextOf(const Common::Error& e)
{
    uint32_t number = 0;
    return e.CatalogueNumber(number) ? number : 0;
}

// The tool runs as a separate program on the state at m_state.Path(), so Set and Get reach the
// store without going through the ZUL functions under test.
class SyncSettings : public SerializationTesting::StateFixture {
protected:
    // The names come from the shipped resource file.
    void SetUp() override
    {
        SerializationTesting::StateFixture::SetUp();
        std::ifstream in(AGENT_RESOURCE_XML, std::ios::binary);
        const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A resource file that cannot be opened gives an empty string, not an exception. A fatal
        // failure in SetUp makes gtest skip the test body, so no test runs with names that were
        // never loaded.
        ASSERT_FALSE(doc.empty());
        ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the names go first, then the state of the base
        // fixture.
        Common::Resource::Reset();
        SerializationTesting::StateFixture::TearDown();
    }
    TestShell::Result Tool(std::vector<std::string> args)
    {
        // The program and its state option go in front, so Get("SyncMasterID") runs as: tool,
        // --state, path, get, key, SyncMasterID.
        args.insert(args.begin(), {AGENT_REG_TOOL, "--state", m_state.Path()});
        return TestShell::RunProgram(args, TestShell::kErrorsDiscarded);
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper. A failed Set marks
    // the test as failed, but the test itself goes on.
    void Set(const std::string& name, const std::string& text)
    {
        ASSERT_EQ(Tool({"set", kKey, name, "sz", text}).status, 0) << name;
    }
    // Returns the type, a tab, the text and a line end, as in "sz\tzdm.example\n", so a comparison
    // with it checks the stored type too.
    std::string Get(const std::string& name) { return Tool({"get", kKey, name}).output; }
};

TEST_F(SyncSettings, NamesComeFromTheResourceFile)
{
    EXPECT_EQ(Common::WideToUtf8(ZUL::GetSyncSiteKey()), "Software\\Vornite\\PlateMarshal\\Settings\\QRVSyncSite");
    EXPECT_EQ(Common::WideToUtf8(ZUL::GetSyncMasterIdValueName()), "SyncMasterID");
    EXPECT_EQ(Common::WideToUtf8(ZUL::GetSyncMasterNameValueName()), "SyncMasterName");
    EXPECT_EQ(Common::WideToUtf8(ZUL::GetLastConnectionTimeValueName()), "LastConnectionTime");
}

TEST_F(SyncSettings, ReadingTheMaster)
{
    struct Row {
        const char* what;
        const char* id;    // null: the value is not stored
        const char* name;  // null: the value is not stored
        uint32_t text;     // 0: success
        const char* readName;
    } rows[] = {
        {"nothing stored", nullptr, nullptr, 2058, "kept"},
        {"an identifier without a name", kMasterId, nullptr, 2058, "kept"},
        {"a name without an identifier", nullptr, "zdm", 2058, "kept"},
        {"an identifier that is no GUID", "not-a-guid", "zdm", 2057, "kept"},
        {"both", kMasterId, "zdm.example", 0, "zdm.example"},
        {"both, the name empty", kMasterId, "", 0, ""},
    };
    for (const Row& r : rows) {
        // Removes what the previous row stored, otherwise the identifier of one row would serve
        // the next. The status is ignored, as the first row has nothing of its own to delete.
        Tool({"delete", kKey});
        if (r.id)
            Set("SyncMasterID", r.id);
        // The test is for null, not for empty text: the last row does store its "" and reads back
        // as a success, while an absent name gives 2058.
        if (r.name)
            Set("SyncMasterName", r.name);
        DataSynchronization::MasterInfo master;
        // A marker that shows whether a failed read touched its target. The identifier keeps its
        // default for the same purpose: in the second row a valid one is stored, yet
        // MasterMachineID must stay GUID(), so the reader fills both members or neither.
        master.MasterMachineName = u"kept";
        Common::Error e = ZUL::ReadSyncMaster(master);
        EXPECT_EQ(TextOf(e), r.text) << r.what;
        EXPECT_EQ(Common::WideToUtf8(master.MasterMachineName), r.readName) << r.what;
        if (r.text == 0) {
            EXPECT_EQ(e.Code(), 0u);
            EXPECT_EQ(Common::GuidToString(master.MasterMachineID), kMasterId) << r.what;
        } else {
            EXPECT_EQ(e.Code(), 1u) << r.what;
            EXPECT_EQ(master.MasterMachineID, Common::GUID()) << r.what;
        }
    }
}

TEST_F(SyncSettings, WritingTheMasterMakesTheKeyAndBothValues)
{
    DataSynchronization::MasterInfo master;
    ASSERT_TRUE(Common::Guid::Parse(master.MasterMachineID, std::string(kMasterId)));
    master.MasterMachineName = u"zdm.example";
    ASSERT_EQ(ZUL::WriteSyncMaster(master).Code(), 0u);
    EXPECT_EQ(Get("SyncMasterID"), std::string("sz\t") + kMasterId + "\n");
    EXPECT_EQ(Get("SyncMasterName"), "sz\tzdm.example\n");

    // A new object, so that the values compared below can only come from the store.
    DataSynchronization::MasterInfo read;
    ASSERT_EQ(ZUL::ReadSyncMaster(read).Code(), 0u);
    EXPECT_EQ(read.MasterMachineID, master.MasterMachineID);
    EXPECT_TRUE(read.MasterMachineName == master.MasterMachineName);
}

TEST_F(SyncSettings, AFailedMasterWriteKeepsTheOldPairWhole)
{
    DataSynchronization::MasterInfo old, fresh;
    ASSERT_TRUE(Common::Guid::Parse(old.MasterMachineID, std::string(kMasterId)));
    old.MasterMachineName = u"old.example";
    ASSERT_EQ(ZUL::WriteSyncMaster(old).Code(), 0u);

    // Data1 alone is enough to make the two identifiers unequal, since the old one begins with
    // 6B29FC40.
    fresh.MasterMachineID.Data1 = 0x12345678;
    fresh.MasterMachineName = u"new.example";
    // The store fails the write after the identifier, before the name.
    Platform::Registry::SetValueWriteFaultForTesting(
        [](size_t index) { return index == 1 ? uint32_t(Platform::Registry::kErrorCantWrite) : 0u; });
    // Write 0, the identifier, goes through and write 1, the name, gets kErrorCantWrite. Unless
    // the writer undoes the first, the store is left with the new identifier beside old.example.
    Common::Error e = ZUL::WriteSyncMaster(fresh);
    // Taken out before the ASSERT below can leave the test early, otherwise the fault would still
    // be set for later writes.
    Platform::Registry::SetValueWriteFaultForTesting(nullptr);
    EXPECT_EQ(e.Code(), 1u);
    EXPECT_EQ(TextOf(e), 2056u);

    DataSynchronization::MasterInfo read;
    ASSERT_EQ(ZUL::ReadSyncMaster(read).Code(), 0u);
    EXPECT_EQ(read.MasterMachineID, old.MasterMachineID);
    EXPECT_EQ(Common::WideToUtf8(read.MasterMachineName), "old.example");
}

TEST_F(SyncSettings, LastConnectionTime)
{
    // No expected result in this test is 77, so finding it afterwards means the reader did not
    // write to its argument.
    int64_t time = 77;
    Common::Error e = ZUL::ReadLastConnectionTime(time);
    EXPECT_EQ(TextOf(e), 2058u);
    EXPECT_EQ(time, 77);

    // The two ends of the range are the hard cases: the magnitude of INT64_MIN does not fit an
    // int64_t, so a formatter that simply negates the number would overflow.
    struct Written {
        int64_t time;
        const char* stored;
    } written[] = {
        {0, "0"}, {-5, "-5"}, {1798761600, "1798761600"},
        {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"},
    };
    for (const Written& w : written) {
        ASSERT_EQ(ZUL::WriteLastConnectionTime(w.time).Code(), 0u) << w.stored;
        EXPECT_EQ(Get("LastConnectionTime"), std::string("sz\t") + w.stored + "\n");
        EXPECT_EQ(Common::WideToUtf8(ZUL::FormatDecimal(w.time)), w.stored);
        // Set back on each round, so that a read reporting success without storing anything is
        // noticed.
        time = 77;
        ASSERT_EQ(ZUL::ReadLastConnectionTime(time).Code(), 0u) << w.stored;
        EXPECT_EQ(time, w.time);
    }

    // Stored text that is not a number is no error: its leading digits, else 0.
    struct Stored {
        // A leading blank is skipped (" 42" gives 42) and a sign without digits counts as no
        // number ("-" gives 0). Only an absent value is an error, as the start of this test shows.
        const char* text;
        int64_t time;
    } stored[] = {{"abc", 0}, {"12abc", 12}, {"", 0}, {"-", 0}, {" 42", 42}};
    for (const Stored& s : stored) {
        Set("LastConnectionTime", s.text);
        time = 77;
        EXPECT_EQ(ZUL::ReadLastConnectionTime(time).Code(), 0u) << s.text;
        EXPECT_EQ(time, s.time) << s.text;
    }
}

}  // namespace
