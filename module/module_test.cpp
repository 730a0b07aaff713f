// The built module: its appended bundle as unzip sees it, its start-up with a right and a
// wrong catalogue, and the catalogue and resource texts it carries against their sources.
#include "common/bytes.h"
#include "common/message_catalogue.h"
#include "common/module_startup.h"
#include "common/resource.h"
#include "common/resource_file.h"
#include "common/stream.h"
#include "common/testing/test_shell.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kModule = AGENT_MODULE_PATH;
const std::string kProbe = AGENT_PROBE_PATH;
const std::string kBundles = AGENT_BUNDLE_DIR;
const std::string kResources = AGENT_RESOURCES_DIR;
const std::string kPacker = AGENT_CATALOGUE_PACKER;

// Rows "NUMBER<TAB>TEXT" (or "KEY<TAB>VALUE") of a table with a header line.
std::vector<std::pair<std::string, std::string>> ReadTable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.empty())
            continue;
        size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << line;
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

// A text as the documents quote it: the two characters "\n" stand for a line break, every
// other character for itself.
std::string Quoted(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

class ModuleBundle : public ::testing::Test {
protected:
    void SetUp() override { Common::ResourceFile::SetBundlePath(kModule); }
    void TearDown() override
    {
        Common::ResourceFile::SetBundlePath(std::string());
        Common::Resource::Reset();
    }
};

TEST_F(ModuleBundle, UnzipAcceptsTheModuleFile)
{
    TestShell::Result r = TestShell::Run("unzip -t " + kModule);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("catalogue.bin"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("resource.xml"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
    // Offsets count from the start of the module file: no "extra bytes" warning.
    EXPECT_EQ(r.output.find("extra bytes"), std::string::npos) << r.output;

    r = TestShell::Run("unzip -p " + kModule + " resource.xml | head -c 4");
    EXPECT_EQ(r.output, "BXML");
}

TEST_F(ModuleBundle, TheModuleStartsWithItsCatalogue)
{
    TestShell::Result r = TestShell::Run("env -u AGENT_RESOURCE_BUNDLE " + kProbe + " " + kModule);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("registered 1: QRVServiceAddon 1"), std::string::npos) << r.output;
}

TEST(ModuleFile, LoadAddonsIsTheOnlyExport)
{
    TestShell::Result r = TestShell::Run("nm -D --defined-only " + kModule, TestShell::kErrorsDiscarded);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> names;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        std::string line = r.output.substr(start, end - start);
        size_t blank = line.rfind(' ');
        if (!line.empty())
            names.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        start = end == std::string::npos ? r.output.size() : end + 1;
    }
    EXPECT_EQ(names, std::vector<std::string>{"LoadAddons"}) << r.output;
}

TEST(ModuleFile, TheStaticRegistrationsAreInside)
{
    // Linked whole: the registrations of the binding layer are part of the module, though
    // nothing in it names them.
    TestShell::Result r = TestShell::Run("nm -C " + kModule, TestShell::kErrorsDiscarded);
    ASSERT_EQ(r.status, 0);
    for (const char* symbol : {"Binding::(anonymous namespace)::kFactoryRegistered", "Binding::RegisterRequestScriptFactory()",
                               "Core::(anonymous namespace)::kRegistration161",
                               "Core::(anonymous namespace)::kRegistration221"})
        EXPECT_NE(r.output.find(symbol), std::string::npos) << symbol;
}

TEST_F(ModuleBundle, ACatalogueOfAnotherCountStopsStartUp)
{
    for (int count : {2511, 2513}) {
        std::string bundle = kBundles + "/bundle_" + std::to_string(count) + ".zip";
        TestShell::Result r = TestShell::Run("env AGENT_RESOURCE_BUNDLE=" + bundle + " " + kProbe + " " + kModule);
        EXPECT_EQ(r.status, 3) << r.output;
        // On standard error (taken with the output), and no add-on for the host.
        std::string why = "holds " + std::to_string(count) + " texts, expected 2512";
        EXPECT_NE(r.output.find("0x00000019: module start-up stopped"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(why), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("no add-on registered"), std::string::npos) << r.output;
    }
    // So do a bundle without a catalogue and a bundle that is not there.
    for (const std::string& bundle : {kBundles + "/bundle_no_catalogue.zip", kBundles + "/no_such_bundle.zip"}) {
        TestShell::Result r = TestShell::Run("env AGENT_RESOURCE_BUNDLE=" + bundle + " " + kProbe + " " + kModule);
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_NE(r.output.find("the message catalogue cannot be read from the resource bundle"), std::string::npos)
            << r.output;
    }
}

TEST_F(ModuleBundle, TheCatalogueHoldsEveryQuotedTextUnderItsNumber)
{
    ASSERT_TRUE(Common::ModuleStartup::LoadCatalogueFromBundle().IsSuccess());
    ASSERT_EQ(Common::MessageCatalogue::Count(), 2512u);
    // Texts that no document gives and the system needs are chosen in a table of their own,
    // for numbers that no document uses or that the documents name without their text.
    std::vector<bool> chosen(2512, false);
    for (const auto& row : ReadTable(kResources + "/catalogue_chosen.tsv")) {
        uint32_t n = static_cast<uint32_t>(std::stoul(row.first));
        ASSERT_LT(n, 2512u);
        chosen[n] = true;
        EXPECT_EQ(Common::WideToUtf8(Common::MessageCatalogue::String(n)), Quoted(row.second)) << "text " << n;
    }
    std::vector<bool> quoted(2512, false);
    for (const auto& row : ReadTable(kResources + "/catalogue_quoted.tsv")) {
        uint32_t n = static_cast<uint32_t>(std::stoul(row.first));
        ASSERT_LT(n, 2512u);
        quoted[n] = true;
        if (chosen[n]) {
            EXPECT_TRUE(row.second.empty()) << "text " << n << " is the documents'";
            continue;
        }
        EXPECT_EQ(Common::WideToUtf8(Common::MessageCatalogue::String(n)), Quoted(row.second)) << "text " << n;
    }
    // A number no document names, and none chosen here, stays empty.
    size_t filled = 0;
    for (uint32_t n = 0; n < 2512; ++n) {
        if (chosen[n])
            continue;
        if (!quoted[n]) {
            EXPECT_TRUE(Common::MessageCatalogue::String(n).empty()) << "text " << n;
        } else if (!Common::MessageCatalogue::String(n).empty()) {
            ++filled;
        }
    }
    EXPECT_EQ(filled, 317u);
    // The line break of text 2290 is a real one.
    EXPECT_EQ(Common::MessageCatalogue::String(2290), u"Код ошибки: {0}\n{1}");
}

TEST_F(ModuleBundle, ACatalogueTextReadsTheSameThroughIconv)
{
    ASSERT_TRUE(Common::ModuleStartup::LoadCatalogueFromBundle().IsSuccess());
    TestShell::TempPath image("catalogue.bin");
    TestShell::Result r = TestShell::Run("unzip -p " + kModule + " catalogue.bin > " + image.Path());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string bytes = image.Read();
    ASSERT_GE(bytes.size(), 8u);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    uint32_t count = Common::GetU32(p);
    ASSERT_EQ(count, 2512u);
    size_t data = 8 + 4 * size_t(count);
    std::map<uint32_t, std::string> source;
    for (const auto& row : ReadTable(kResources + "/catalogue_quoted.tsv"))
        source[static_cast<uint32_t>(std::stoul(row.first))] = Quoted(row.second);
    for (uint32_t n : {69u, 273u, 1194u, 1227u, 2214u, 2290u, 2424u}) {
        size_t start = data + Common::GetU32(p + 8 + 4 * n);
        size_t end = start;
        while (end + 1 < bytes.size() && (bytes[end] != 0 || bytes[end + 1] != 0))
            end += 2;
        TestShell::TempPath text("text.utf16");
        text.Write(bytes.substr(start, end - start));
        TestShell::Result conv = TestShell::Run("iconv -f UTF-16LE -t UTF-8 " + text.Path());
        ASSERT_EQ(conv.status, 0) << conv.output;
        EXPECT_EQ(conv.output, source[n]) << "text " << n;
        EXPECT_EQ(conv.output, Common::WideToUtf8(Common::MessageCatalogue::String(n))) << "text " << n;
    }
}

TEST_F(ModuleBundle, TheResourceFileHoldsTheQuotedValues)
{
    Common::Resource::Reset();
    size_t rows = 0;
    for (const auto& row : ReadTable(kResources + "/resource_quoted.tsv")) {
        ++rows;
        const char16_t* value = Common::Resource::GetValue(row.first.c_str());
        // Every key the system reads has a value in this build, the chosen ones too.
        ASSERT_NE(value, nullptr) << row.first;
        if (row.second == "\"\"") {
            EXPECT_EQ(std::u16string(value), u"") << row.first;
        } else if (!row.second.empty()) {
            EXPECT_EQ(Common::WideToUtf8(value), row.second) << row.first;
        }
    }
    EXPECT_EQ(rows, 27u);
    EXPECT_EQ(Common::Resource::ComponentsBehavior(), u"QRV");
    EXPECT_EQ(Common::Resource::GetString("remote_access_remote_users_only"), u"1");
    EXPECT_EQ(Common::Resource::GetString("local_access_centralized_admins_only"), u"0");
    EXPECT_NE(Common::Resource::GetValue("FOR_BARTPE"), nullptr);
    EXPECT_EQ(Common::Resource::GetValue("no_such_key"), nullptr);
    EXPECT_EQ(Common::Resource::GetString("no_such_key"), u"");
}

TEST(CataloguePacker, RefusesBadSourcesAndUnescapesTexts)
{
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"a number given twice", "1\ta\n1\tb\n"},
        {"an unknown escape", "1\ta\\qb\n"},
        {"a backslash at the end", "1\tab\\\n"},
        {"a number outside the catalogue", "2512\tx\n"},
        {"no tab", "12 x\n"},
        {"a number that is not decimal", "0x1\tx\n"},
        {"a carriage return", "1\tx\r\n"},
        {"text that is not UTF-8", "1\t\xFF\n"},
    };
    for (const auto& c : bad) {
        TestShell::TempPath source("source.tsv");
        TestShell::TempPath image("image.bin");
        source.Write(c.second);
        TestShell::Result r = TestShell::Run(kPacker + " " + source.Path() + " " + image.Path());
        EXPECT_EQ(r.status, 1) << c.first << ": " << r.output;
        EXPECT_NE(r.output.find(source.Path() + ":"), std::string::npos) << c.first << ": " << r.output;
    }
    TestShell::TempPath source("source.tsv");
    TestShell::TempPath image("image.bin");
    source.Write("# a comment\n\n5\ta\\tb\\\\c\\nd\n7\t\xD0\x96\n");
    TestShell::Result r = TestShell::Run(kPacker + " --count 8 " + source.Path() + " " + image.Path());
    ASSERT_EQ(r.status, 0) << r.output;
    std::string bytes = image.Read();
    ASSERT_TRUE(Common::MessageCatalogue::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 8)
                    .IsSuccess());
    EXPECT_EQ(Common::MessageCatalogue::String(5), u"a\tb\\c\nd");
    EXPECT_EQ(Common::MessageCatalogue::String(7), u"\u0416");
    EXPECT_EQ(Common::MessageCatalogue::String(0), u"");
}

}  // namespace
