// The registry tool against the agent's own registry code: what the tool sets the code
// reads, and what the code writes the tool shows.
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/testing/test_shell.h"
#include "common/windows_registry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Common;
using TestShell::Result;

class RegTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("regtool-")); }

    Result Tool(std::vector<std::string> args, const std::string& state = std::string())
    {
        args.insert(args.begin(), {AGENT_REG_TOOL, "--state", state.empty() ? m_state.Path() : state});
        return TestShell::RunProgram(args, TestShell::kErrorsDiscarded);
    }

    CommonTesting::StateDir m_state;
};

const std::u16string kKey = u"Software\\Vornite\\PlateMarshal\\Settings";

TEST_F(RegTool, WhatTheToolSetsTheCodeReads)
{
    ASSERT_EQ(Tool({"set", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings", "SystemInfoPath", "sz", "/opt/sysinfo/run"}).status, 0);
    ASSERT_EQ(Tool({"set", "hklm\\software\\vornite\\platemarshal\\settings", "UpdateTimeOut", "dword", "0x2710"}).status, 0);
    ASSERT_EQ(Tool({"set", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings", "Big", "qword", "18446744073709551615"}).status, 0);
    ASSERT_EQ(Tool({"set", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings", "Products", "multi_sz", "a.xml", "Ж.xml"}).status, 0);
    ASSERT_EQ(Tool({"set", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings", "Blob", "binary", "00ff10"}).status, 0);
    ASSERT_EQ(Tool({"set", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings", "", "expand_sz", "%HOME%/x"}).status, 0);

    std::u16string text;
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, 0, u"SystemInfoPath", text).IsSuccess());
    EXPECT_TRUE(text == u"/opt/sysinfo/run");
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, 0, u"", text).IsSuccess());
    EXPECT_TRUE(text == u"%HOME%/x");
    Windows::Registry::Location hklm(0);
    EXPECT_EQ(Windows::Registry::ReadDwordValue(hklm, kKey, u"UpdateTimeOut", 60000), 10000u);
    RegVariant v;
    ASSERT_TRUE(ReadRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"Big", v).IsSuccess());
    EXPECT_TRUE(v == RegVariant(uint64_t(~0ull)));
    ASSERT_TRUE(ReadRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"Products", v).IsSuccess());
    EXPECT_TRUE(v == RegVariant(std::vector<std::u16string>{u"a.xml", u"Ж.xml"}));
    ASSERT_TRUE(ReadRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"Blob", v).IsSuccess());
    EXPECT_TRUE(v == RegVariant(std::vector<uint8_t>{0x00, 0xff, 0x10}));

    // Rewriting keeps the place in the list and takes the new type.
    ASSERT_EQ(Tool({"set", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings", "UpdateTimeOut", "sz", "soon"}).status, 0);
    ASSERT_TRUE(ReadRegString(HKEY_LOCAL_MACHINE, kKey, 0, u"UpdateTimeOut", text).IsSuccess());
    EXPECT_TRUE(text == u"soon");
}

TEST_F(RegTool, TakesTheWindowsToolsTypeNamesInAnyCase)
{
    const struct {
        const char* given;
        std::vector<std::string> data;
        const char* shown;  // what "get" prints back
    } cases[] = {
        {"REG_SZ", {"text"}, "sz\ttext\n"},
        {"reg_expand_sz", {"%HOME%"}, "expand_sz\t%HOME%\n"},
        {"Reg_Multi_Sz", {"a", "b"}, "multi_sz\ta\tb\n"},
        {"REG_DWORD", {"0x10"}, "dword\t16\n"},
        {"REG_QWORD", {"7"}, "qword\t7\n"},
        {"REG_BINARY", {"0aff"}, "binary\t0aff\n"},
        {"DWORD", {"3"}, "dword\t3\n"},
        {"Binary", {"01"}, "binary\t01\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"set", "HKLM\\T", "v", c.given};
        args.insert(args.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(Tool(args).status, 0) << c.given;
        EXPECT_EQ(Tool({"get", "HKLM\\T", "v"}).output, c.shown) << c.given;
    }
    // Types the store has but "set" does not write, and near misses, stay wrong usage.
    for (const char* wrong : {"REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_NONE", "REG_", "REGSZ", "REG-SZ"})
        EXPECT_EQ(Tool({"set", "HKLM\\T", "w", wrong, "1"}).status, 64) << wrong;
    EXPECT_EQ(Tool({"get", "HKLM\\T", "w"}).status, 2);
}

TEST_F(RegTool, HelpPrintsTheUsage)
{
    for (const char* flag : {"--help", "-h"}) {
        Result r = TestShell::RunProgram({AGENT_REG_TOOL, flag}, TestShell::kErrorsDiscarded);
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_NE(r.output.find("agent-reg [--state DIR] set KEY NAME TYPE [DATA...]"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("REG_DWORD"), std::string::npos) << r.output;
    }
}

TEST_F(RegTool, ShowsWhatTheCodeWrote)
{
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kKey + u"\\LogManager", 0, u"ShowDumpLogs", RegVariant(uint32_t(1))).IsSuccess());
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"Path", RegVariant(std::u16string(u"C:\\tab\there"))).IsSuccess());
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"List", RegVariant(std::vector<std::u16string>{u"x", u"y"})).IsSuccess());
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"Raw", RegVariant(std::vector<uint8_t>{1, 0xab})).IsSuccess());
    ASSERT_TRUE(WriteRegValue(HKEY_LOCAL_MACHINE, kKey, 0, u"Q", RegVariant(uint64_t(5))).IsSuccess());

    Result r = Tool({"list", "HKLM\\Software\\Vornite\\PlateMarshal\\Settings"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "key\tLogManager\n"
              "value\tPath\tsz\tC:\\tab\\x09here\n"
              "value\tList\tmulti_sz\tx\ty\n"
              "value\tRaw\tbinary\t01ab\n"
              "value\tQ\tqword\t5\n");
    r = Tool({"get", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vornite\\PlateMarshal\\Settings\\LogManager", "showdumplogs"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "dword\t1\n");
    r = Tool({"list", "HKLM"});
    EXPECT_EQ(r.output, "key\tSoftware\n");
}

TEST_F(RegTool, DeletesAndReportsWhatIsMissing)
{
    ASSERT_TRUE(WriteRegValue(HKEY_CURRENT_USER, u"Software\\Vornite\\CredStorage\\t\\1", 0, u"", RegVariant(std::vector<uint8_t>{7})).IsSuccess());
    std::string uid = std::to_string(::geteuid());
    // The current user's hive seen through HKU.
    Result r = Tool({"get", "HKU\\S-1-22-1-" + uid + "\\Software\\Vornite\\CredStorage\\t\\1", ""});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "binary\t07\n");

    EXPECT_EQ(Tool({"delete", "HKCU\\Software\\Vornite\\CredStorage\\t\\1", ""}).status, 0);
    EXPECT_EQ(Tool({"delete", "HKCU\\Software\\Vornite\\CredStorage\\t\\1", ""}).status, 2);
    EXPECT_EQ(Tool({"delete", "HKCU\\Software\\Vornite"}).status, 0);
    bool exists = true;
    RegKeyPtr key;
    EXPECT_EQ(OpenRegKey(HKEY_CURRENT_USER, u"Software\\Vornite", 0, true, key).Code(), ErrorCode::kRegistryKeyNotFound);
    EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, u"Software", 0, u"x", exists).IsSuccess());

    EXPECT_EQ(Tool({"get", "HKLM\\Nothing", "x"}).status, 2);
    // A state directory that does not exist is made only to set a value.
    std::string missing = m_state.Path() + "/no-such-state";
    EXPECT_EQ(Tool({"list", "HKLM"}, missing).status, 2);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(Tool({"set", "HKLM\\A", "n", "dword", "1"}, missing).status, 0);
    EXPECT_EQ(Tool({"get", "HKLM\\A", "n"}, missing).output, "dword\t1\n");
    EXPECT_EQ(Tool({"list", "HKLM\\Nothing"}).status, 2);

    // Wrong usage changes nothing.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"list"},
        {"list", "HKXX\\Software"},
        {"delete", "HKLM"},
        {"set", "HKLM\\A", "n", "dword", "4294967296"},
        {"set", "HKLM\\A", "n", "dword", "-1"},
        {"set", "HKLM\\A", "n", "dword", "12x"},
        {"set", "HKLM\\A", "n", "binary", "abc"},
        {"set", "HKLM\\A", "n", "binary", "zz"},
        {"set", "HKLM\\A", "n", "sz"},
        {"set", "HKLM\\A", "n", "multi_sz", "a", ""},
        {"set", "HKLM\\A", "n", "float", "1"},
        {"frobnicate", "HKLM\\A"},
    };
    for (const auto& args : wrong)
        EXPECT_EQ(Tool(args).status, 64) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(OpenRegKey(HKEY_LOCAL_MACHINE, u"A", 0, true, key).Code(), ErrorCode::kRegistryKeyNotFound);
}

}  // namespace
