#include "common/resource.h"

#include "common/bytes.h"
#include "common/memory_file.h"
#include "common/message_catalogue.h"
#include "common/module_startup.h"
#include "common/resource_file.h"
#include "common/stream.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "common/xml/xml_parser.h"
#include "platform/state_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Common::Error;
using Common::ResourceFile;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive written by minizip, optionally after other bytes (as on the module), with
// its offsets counted from the start of the file.
std::string MakeZip(const Entries& entries, const std::string& prefix = std::string())
{
    TestShell::TempPath path("bundle.zip");
    path.Write(prefix);
    zipFile zip = zipOpen64(path.Path().c_str(), prefix.empty() ? APPEND_STATUS_CREATE : APPEND_STATUS_CREATEAFTER);
    EXPECT_TRUE(zip);
    for (const auto& e : entries) {
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        EXPECT_EQ(zipOpenNewFileInZip64(zip, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zip, e.second.data(), static_cast<unsigned>(e.second.size())), ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    return path.Read();
}

std::string ReadAll(ro_file& f)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(Common::Stream::ReadToEnd(f, bytes, 1 << 20));
    return std::string(bytes.begin(), bytes.end());
}

std::string ResourceDocument(const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><resource>" + values + "</resource>";
}

std::string Binary(const std::string& text)
{
    std::unique_ptr<xml_parser::tag> root;
    EXPECT_TRUE(xml_parser::parse(root, text.data(), text.size()));
    std::vector<uint8_t> bin;
    EXPECT_TRUE(xml_parser::write_binary(*root, bin).IsSuccess());
    return std::string(bin.begin(), bin.end());
}

class Bundle : public ::testing::Test {
protected:
    void UseBundle(const std::string& bytes)
    {
        m_file.Write(bytes);
        ResourceFile::SetBundlePath(m_file.Path());
        Common::Resource::Reset();
    }
    void TearDown() override
    {
        ResourceFile::SetBundlePath(std::string());
        Common::Resource::Reset();
    }
    TestShell::TempPath m_file{"use.zip"};
};

TEST_F(Bundle, OpensNamedFilesOfAPlainOrAppendedArchive)
{
    const Entries entries = {{"catalogue.bin", std::string("\x01\x02\x00\x03", 4)}, {"resource.xml", "BXML..."}};
    for (const std::string& prefix : {std::string(), std::string(100000, '\x7F')}) {
        UseBundle(MakeZip(entries, prefix));
        for (const auto& e : entries) {
            Error why;
            boost::shared_ptr<ro_file> f = ResourceFile::Open(e.first, &why);
            ASSERT_TRUE(f) << e.first << ": " << Common::WideToUtf8(Common::ErrorLongText(why));
            EXPECT_EQ(f->position(), 0u);
            EXPECT_EQ(ReadAll(*f), e.second);
        }
        Error why;
        EXPECT_FALSE(ResourceFile::Open("missing.txt", &why));
        EXPECT_EQ(why.Code(), 0x40011u);
        EXPECT_FALSE(ResourceFile::Open("Catalogue.bin"));  // names are exact
    }
}

TEST_F(Bundle, MissingOrBrokenBundlesGiveNullAndAReason)
{
    std::string zip = MakeZip({{"resource.xml", std::string(5000, 'r')}});
    // The compressed data of the entry lies right after its 30-byte local header and name.
    std::string damaged = zip;
    damaged[30 + 12 + 3] ^= 0x5A;
    // A directory entry that claims more than the reader takes.
    std::string huge = zip;
    size_t central = huge.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    Common::SetU32(reinterpret_cast<uint8_t*>(&huge[central + 24]), 0x7FFFFFFF);

    const std::vector<std::pair<const char*, std::pair<std::string, uint32_t>>> cases = {
        {"not an archive", {"just some bytes, no end record", 0x40011}},
        {"empty file", {"", 0x40011}},
        {"damaged entry", {damaged, 0x4000d}},
        {"entry too large", {huge, 0x40006}},
    };
    for (const auto& c : cases) {
        UseBundle(c.second.first);
        Error why;
        EXPECT_FALSE(ResourceFile::Open("resource.xml", &why)) << c.first;
        EXPECT_EQ(why.Code(), c.second.second) << c.first;
        // The resource values are then absent, not an error for their readers.
        EXPECT_EQ(Common::Resource::GetValue("components_behavior"), nullptr) << c.first;
    }
    ResourceFile::SetBundlePath("/no/such/bundle.zip");
    Error why;
    EXPECT_FALSE(ResourceFile::Open("resource.xml", &why));
    EXPECT_EQ(why.Code(), 0x40011u);
}

TEST_F(Bundle, TheOverrideComesFromTheEnvironmentToo)
{
    ResourceFile::SetBundlePath(std::string());
    EXPECT_EQ(ResourceFile::BundlePath(), ResourceFile::ModulePath());
    ::setenv("AGENT_RESOURCE_BUNDLE", "/some/where.zip", 1);
    EXPECT_EQ(ResourceFile::BundlePath(), "/some/where.zip");
    ResourceFile::SetBundlePath("/set/by/call.zip");
    EXPECT_EQ(ResourceFile::BundlePath(), "/set/by/call.zip");
    ::unsetenv("AGENT_RESOURCE_BUNDLE");
    // The test program holds no bundle of its own.
    ResourceFile::SetBundlePath(std::string());
    EXPECT_FALSE(ResourceFile::Open("resource.xml"));
}

TEST_F(Bundle, ResourceValuesComeFromTheBundleOnFirstUse)
{
    UseBundle(MakeZip({{"resource.xml", Binary(ResourceDocument("<value key=\"components_behavior\">qrv</value>"
                                                                "<value key=\"empty\"></value>"
                                                                "<value key=\"path\">Software\\Vornite</value>"))}}));
    EXPECT_EQ(Common::Resource::ComponentsBehavior(), u"qrv");
    const char16_t* empty = Common::Resource::GetValue("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::u16string(empty), u"");
    EXPECT_EQ(Common::Resource::GetString("path"), u"Software\\Vornite");
    EXPECT_EQ(Common::Resource::GetValue("absent"), nullptr);
    EXPECT_EQ(Common::Resource::GetString("absent"), u"");

    // Loaded once: a changed bundle is read only after a reset, and texts handed out stay
    // valid. The text form of the resource file is read as well.
    const char16_t* kept = Common::Resource::GetValue("path");
    m_file.Write(MakeZip({{"resource.xml", ResourceDocument("<value key=\"path\">other</value>")}}));
    EXPECT_EQ(Common::Resource::GetString("path"), u"Software\\Vornite");
    Common::Resource::Reset();
    EXPECT_EQ(Common::Resource::GetString("path"), u"other");
    EXPECT_EQ(std::u16string(kept), u"Software\\Vornite");
}

TEST(Resource, LoadRefusesWhatIsNoResourceFile)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not XML", "key=value"},
        {"wrong root", "<settings><value key=\"a\">1</value></settings>"},
        {"key given twice", ResourceDocument("<value key=\"a\">1</value><value key=\"a\">2</value>")},
        {"empty key", ResourceDocument("<value key=\"\">1</value>")},
        {"no key", ResourceDocument("<value>1</value>")},
        {"other element", ResourceDocument("<string key=\"a\">1</string>")},
        {"nested value", ResourceDocument("<value key=\"a\"><b/></value>")},
    };
    for (const auto& c : cases) {
        Error e = Common::Resource::Load(reinterpret_cast<const uint8_t*>(c.second.data()), c.second.size());
        EXPECT_EQ(e.Code(), 0x4000du) << c.first;
    }
    std::string good = Binary(ResourceDocument("<value key=\"a\">1</value>"));
    EXPECT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(good.data()), good.size()).IsSuccess());
    EXPECT_EQ(Common::Resource::GetString("a"), u"1");
    Common::Resource::Reset();
}

TEST(Resource, DataDirectoryIsUnderTheStateDirectory)
{
    TestShell::TempPath state("state");
    Platform::SetStateDirectory(state.Path());
    std::string doc = ResourceDocument("<value key=\"components_behavior\">qrv</value>");
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    std::u16string base = Common::Utf8ToWide(state.Path()) + u"/Vornite/PlateMarshal/QRV";
    EXPECT_EQ(Common::Resource::DataDirectory(), base);
    EXPECT_EQ(Common::Resource::DataPath(u"Inbox"), base + u"/Inbox");
    EXPECT_EQ(Common::Resource::TempDirectory(), base + u"/Temp");
    Common::Resource::Reset();
    ::rmdir(state.Path().c_str());
}

TEST_F(Bundle, StartUpLoadsTheCatalogueAndChecksItsCount)
{
    std::vector<std::u16string> texts(Common::MessageCatalogue::kTextCount);
    texts[273] = u"Недостаточно памяти.";
    std::string good = Common::MessageCatalogue::BuildImage(texts.data(), texts.size());
    std::string shortImage = Common::MessageCatalogue::BuildImage(texts.data(), texts.size() - 1);

    UseBundle(MakeZip({{"catalogue.bin", shortImage}}));
    Error e = Common::ModuleStartup::LoadCatalogueFromBundle();
    EXPECT_EQ(e.Code(), Common::ErrorCode::kCatalogueInvalid);
    EXPECT_NE(Common::WideToUtf8(e.Text()).find("holds 2511 texts, expected 2512"), std::string::npos);

    UseBundle(MakeZip({{"resource.xml", "x"}}));
    e = Common::ModuleStartup::LoadCatalogueFromBundle();
    EXPECT_EQ(e.Code(), Common::ErrorCode::kCatalogueInvalid);
    EXPECT_EQ(e.Reason().Code(), 0x40011u);

    UseBundle(MakeZip({{"catalogue.bin", good}}));
    ASSERT_TRUE(Common::ModuleStartup::LoadCatalogueFromBundle().IsSuccess());
    EXPECT_EQ(Common::MessageCatalogue::String(273), u"Недостаточно памяти.");
}

}  // namespace
