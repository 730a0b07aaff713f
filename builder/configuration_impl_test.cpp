#include "builder/configuration_impl.h"

#include "builder/builder_error.h"
#include "builder/medium.h"
#include "builder/testing/builder_fixture.h"
#include "common/stream.h"
#include "common/testing/code_of.h"
#include "fs/winnt_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BuilderTesting::ConfigurationXml;
using BuilderTesting::ReadConfiguration;
using BuilderTesting::TestProduct;
using CommonTesting::CodeOf;
using Processor::AutoRef;

const std::string kGuid = "{00000000-0000-0000-0000-000000000001}";

class Configurations : public BuilderTesting::BuilderFixture {
protected:
    void SetUp() override
    {
        BuilderTesting::BuilderFixture::SetUp();
        m_product = Processor::Create<TestProduct>(2);
    }

    AutoRef<Builder::DisplayableConfigurationImpl> Read(const std::string& extra, i_dir* directory = nullptr)
    {
        return ReadConfiguration(ConfigurationXml(extra), m_product.Get(), directory);
    }
    uint32_t CodeOfReading(const std::string& xml)
    {
        return CodeOf([&] { ReadConfiguration(xml, m_product.Get()); });
    }

    AutoRef<TestProduct> m_product;
};

TEST_F(Configurations, TheSortKeyJoinsTheProductOrderAndTheOwnOrder)
{
    struct Case {
        uint16_t productOrder;
        const char* extra;
        uint32_t key;
    } cases[] = {
        {2, "<order value='5'/>", 131077},
        {2, "", 163839},
        {2, "<order/>", 163839},
        {0, "", 32767},
        {2, "<order value='70000'/>", 2 * 65536 + 4464},   // only the low 16 bits are the configuration's
        {65535, "<order value='65535'/>", 0xFFFFFFFFu},
        {1, "<order value='x'/>", 65536},  // the digits read: none
    };
    for (const Case& c : cases) {
        AutoRef<TestProduct> product = Processor::Create<TestProduct>(c.productOrder);
        AutoRef<Builder::DisplayableConfigurationImpl> conf = ReadConfiguration(ConfigurationXml(c.extra), product.Get());
        EXPECT_EQ(conf->GetOrder(), c.key) << c.extra;
    }
}

TEST_F(Configurations, RequiredChildrenAndTheGuidLength)
{
    const std::string rest = "<statustext>s</statustext><title>T</title><description>D</description>";
    struct Case {
        const char* what;
        std::string xml;
        uint32_t code;
    } cases[] = {
        {"all there", ConfigurationXml(""), 0},
        {"no guid", "<configuration>" + rest + "</configuration>", 105},
        {"guid of 36", ConfigurationXml("", "00000000-0000-0000-0000-000000000001"), 105},
        {"guid of 39", ConfigurationXml("", kGuid + "x"), 105},
        {"any 38 characters", ConfigurationXml("", std::string(38, 'z')), 0},
        {"no statustext", "<configuration><guid>" + kGuid + "</guid><title>T</title><description>D</description></configuration>", 105},
        {"no title, though a bootable title",
         "<configuration><guid>" + kGuid +
             "</guid><statustext>s</statustext><bootable_title>B</bootable_title><description>D</description></configuration>",
         105},
        {"no description, though a bootable one",
         "<configuration><guid>" + kGuid +
             "</guid><statustext>s</statustext><title>T</title><bootable_description>B</bootable_description></configuration>",
         105},
    };
    for (const Case& c : cases) {
        uint32_t code = CodeOfReading(c.xml);
        EXPECT_EQ(code, c.code) << c.what;
    }
    // The malformed-element error carries no text.
    try {
        ReadConfiguration(ConfigurationXml("", "short"), m_product.Get());
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetTextKind(), Common::Error::TextNone);
    }
}

TEST_F(Configurations, TextsAndTheirFallbacks)
{
    AutoRef<Builder::DisplayableConfigurationImpl> plain = Read("");
    EXPECT_EQ(plain->GetGuid(), kGuid);
    EXPECT_EQ(plain->GetStatusText().ToWide(), u"status");
    EXPECT_EQ(plain->GetBootableTitle().ToWide(), u"T");
    EXPECT_EQ(plain->GetAsciiTitle().ToWide(), u"T");
    EXPECT_EQ(plain->GetBootableDescription().ToWide(), u"D");
    EXPECT_TRUE(plain->GetConfirmation().IsEmpty());
    EXPECT_TRUE(plain->GetAsciiConfirmation().IsEmpty());
    EXPECT_TRUE(plain->GetVersion().IsEmpty());
    EXPECT_TRUE(plain->GetLanguage().IsEmpty());
    EXPECT_FALSE(plain->IsHidden());
    EXPECT_TRUE(plain->IsSnapRestoreAllowed());
    EXPECT_EQ(plain->GetPriority(), 0u);
    EXPECT_FALSE(plain->GetRamdiskRegistry());
    EXPECT_FALSE(plain->GetReservedObject());
    EXPECT_FALSE(plain->GetBaseDirectory());
    EXPECT_TRUE(plain->GetExtraFiles().empty());
    EXPECT_TRUE(plain->GetParameters().empty());
    EXPECT_EQ(plain->GetInitrd().Base, 0u);

    AutoRef<Builder::DisplayableConfigurationImpl> full =
        Read("<bootable_title>BT</bootable_title><bootable_description>BD</bootable_description>"
             "<title_asci>AT</title_asci><confirmation>Sure?</confirmation><version>1.2</version>"
             "<language>ru</language><version>9</version><hidden/><snap_restore_off/>");
    EXPECT_EQ(full->GetTitle().ToWide(), u"T");
    EXPECT_EQ(full->GetDescription().ToWide(), u"D");
    EXPECT_EQ(full->GetBootableTitle().ToWide(), u"BT");
    EXPECT_EQ(full->GetBootableDescription().ToWide(), u"BD");
    EXPECT_EQ(full->GetAsciiTitle().ToWide(), u"AT");
    EXPECT_EQ(full->GetConfirmation().ToWide(), u"Sure?");
    EXPECT_EQ(full->GetAsciiConfirmation().ToWide(), u"Sure?");
    EXPECT_EQ(full->GetVersion().ToWide(), u"1.2");  // the first "version"
    EXPECT_EQ(full->GetLanguage().ToWide(), u"ru");
    EXPECT_TRUE(full->IsHidden());
    EXPECT_FALSE(full->IsSnapRestoreAllowed());
}

TEST_F(Configurations, PriorityIsADecimalNumberOrZero)
{
    struct Case {
        const char* extra;
        uint32_t priority;
    } cases[] = {
        {"<priority>7</priority>", 7},   {"<priority>x</priority>", 0}, {"", 0},
        {"<priority></priority>", 0},    {"<priority>0x10</priority>", 16},
        {"<priority>4294967297</priority>", 1},  // the low 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.extra)->GetPriority(), c.priority) << c.extra;
}

TEST_F(Configurations, FeaturesAreTheNonEmptyIdsOfTheFirstList)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c =
        Read("<features><feature id='a'/><feature id=''/><feature/><feature id='a'/><other id='b'/></features>"
             "<features><feature id='c'/></features>");
    EXPECT_TRUE(c->HasFeature("a"));
    EXPECT_FALSE(c->HasFeature("A"));
    EXPECT_FALSE(c->HasFeature(""));
    EXPECT_FALSE(c->HasFeature("b"));
    EXPECT_FALSE(c->HasFeature("c"));
}

TEST_F(Configurations, ParametersOfAllSectionsInDocumentOrder)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c =
        Read("<parameters-section name='one'><title>First</title><order value='3'/>"
             "<parameter name='a'/><parameter name='b'/></parameters-section>"
             "<parameters-section name='two'><parameter name='c'/><parameter name='d'/></parameters-section>");
    Builder::ConfigurationParametersList list = c->GetParameters();
    ASSERT_EQ(list.size(), 4u);
    const char* names[] = {"a", "b", "c", "d"};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->GetName(), names[i]);
        EXPECT_EQ(list[i]->GetSection()->GetName(), i < 2 ? "one" : "two");
    }
    EXPECT_EQ(list[0]->GetSection(), list[1]->GetSection());
    EXPECT_EQ(list[0]->GetSection()->GetTitle().ToWide(), u"First");
    EXPECT_EQ(list[0]->GetSection()->GetOrder(), 3u);
    EXPECT_EQ(list[2]->GetSection()->GetOrder(), 0u);
    // The list holds the configuration's own parameters.
    list[0]->SetValue(Processor::Variant(int32_t(9)));
    EXPECT_EQ(c->GetParameters()[0]->GetValue().ToLong(), 9);
}

TEST_F(Configurations, TheProductIsHeldWithoutKeepingItAlive)
{
    AutoRef<TestProduct> product = Processor::Create<TestProduct>(1, "{mine}");
    AutoRef<Builder::DisplayableConfigurationImpl> c = ReadConfiguration(ConfigurationXml(""), product.Get());
    EXPECT_EQ(c->GetProduct()->GetGuid(), "{mine}");
    EXPECT_EQ(product->RefCount(), 1u);
    product.Release();
    EXPECT_FALSE(c->GetProduct());
}

TEST_F(Configurations, ExtraFilesAreSetByCopy)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c = Read("");
    Builder::ConfigurationFileList list(2);
    list[0].Path = Processor::String(u"p0");
    list[1].Name = Processor::String(u"n1");
    c->SetExtraFiles(list);
    list.clear();
    ASSERT_EQ(c->GetExtraFiles().size(), 2u);
    c->SetExtraFiles(c->GetExtraFiles());
    ASSERT_EQ(c->GetExtraFiles().size(), 2u);
    EXPECT_EQ(c->GetExtraFiles()[0].Path.ToWide(), u"p0");
    EXPECT_EQ(c->GetExtraFiles()[1].Name.ToWide(), u"n1");
}

TEST(ConfigurationFiles, ReadingAFileElement)
{
    struct Case {
        const char* xml;
        uint32_t startBase;
        const char16_t* path;
        const char16_t* name;
        uint32_t base;
        uint32_t code;
    } cases[] = {
        {"<file>a.bin</file>", 0, u"a.bin", u"a.bin", 0, 0},
        {"<file src='s.bin'>a.bin</file>", 0, u"s.bin", u"a.bin", 0, 0},
        {"<file src='/x/s.bin' base='FullPath'>a</file>", 0, u"/x/s.bin", u"a", 1, 0},
        {"<file base='MEDIABUILDER'>m</file>", 0, u"m", u"m", 2, 0},
        {"<file base='other'>o</file>", 0, u"o", u"o", 0, 0},
        {"<file base='other'>o</file>", 2, u"o", u"o", 2, 0},  // an unknown base leaves it
        {"<file base='fullpath'>a</file>", 0, u"", u"", 0, 0x180010},
    };
    for (const Case& c : cases) {
        std::unique_ptr<xml_parser::tag> element = BuilderTesting::Parse(c.xml);
        Builder::ConfigurationFile record;
        record.Base = c.startBase;
        uint32_t code = CodeOf([&] { Builder::ReadConfigurationFile(*element, record); });
        EXPECT_EQ(code, c.code) << c.xml;
        if (code)
            continue;
        EXPECT_EQ(record.Path.ToWide(), c.path) << c.xml;
        EXPECT_EQ(record.Name.ToWide(), c.name) << c.xml;
        EXPECT_EQ(record.Base, c.base) << c.xml;
    }
}

TEST_F(Configurations, DirectoryAndRamdiskFiles)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c =
        Read("<directory name='boot'><file>one</file><skip>x</skip><file src='s2'>two</file></directory>"
             "<initrd name='initrd.gz' src='base.gz' base='mediabuilder'>"
             "<ramdisk_files><file>etc/a</file><file src='b.src'>etc/b</file></ramdisk_files></initrd>"
             "<initrd64 name='other'/>");
    EXPECT_EQ(c->GetDirectoryName().ToWide(), u"boot");
    ASSERT_EQ(c->GetDirectoryFiles().size(), 2u);
    EXPECT_EQ(c->GetDirectoryFiles()[0].Path.ToWide(), u"one");
    EXPECT_EQ(c->GetDirectoryFiles()[1].Path.ToWide(), u"s2");
    EXPECT_EQ(c->GetDirectoryFiles()[1].Name.ToWide(), u"two");
    Builder::ConfigurationFile initrd = c->GetInitrd();
    EXPECT_EQ(initrd.Name.ToWide(), u"initrd.gz");
    EXPECT_EQ(initrd.Path.ToWide(), u"base.gz");
    EXPECT_EQ(initrd.Base, 2u);
    ASSERT_EQ(c->GetRamdiskFiles().size(), 2u);
    EXPECT_EQ(c->GetRamdiskFiles()[1].Path.ToWide(), u"b.src");
    EXPECT_EQ(c->GetRamdiskFiles()[1].Name.ToWide(), u"etc/b");

    AutoRef<Builder::DisplayableConfigurationImpl> only64 = Read("<initrd64 name='x64' src='s64'/>");
    EXPECT_EQ(only64->GetInitrd().Name.ToWide(), u"x64");
}

TEST_F(Configurations, AnImageThatWouldBeOneOfItsOwnFiles)
{
    const std::string files = "<ramdisk_files><file>f</file></ramdisk_files>";
    struct Case {
        const char* what;
        std::string initrd;
        uint32_t code;
    } cases[] = {
        {"no name, no src, empty text", "<initrd>" + files + "</initrd>", 1100},
        {"the same from the media builder", "<initrd base='mediabuilder'>" + files + "</initrd>", 0},
        {"name equal to src", "<initrd name='i.gz' src='i.gz'>" + files + "</initrd>", 1100},
        {"name equal to src without files", "<initrd name='i.gz' src='i.gz'><ramdisk_files/></initrd>", 0},
        {"name equal to src without a file list", "<initrd name='i.gz' src='i.gz'/>", 0},
        {"name other than src", "<initrd name='i.gz' src='base.gz'>" + files + "</initrd>", 0},
        {"a fullpath image without src", "<initrd base='fullpath' name='i'/>", 0x180010},
        {"an add-on without a name", "<initrd name='i' src='s'><ramdisk_registry><addon/></ramdisk_registry></initrd>",
         0x180010},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOfReading(ConfigurationXml(c.initrd)), c.code) << c.what;
    try {
        Read("<initrd>" + files + "</initrd>");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Text(), u"Недопустимая конфигурация RAMDISK.");
    }
}

TEST_F(Configurations, TheRamdiskRegistryComesFromTheInitrdElement)
{
    EXPECT_FALSE(Read("<initrd name='i' src='s'><ramdisk_registry/></initrd>")->GetRamdiskRegistry());
    EXPECT_FALSE(Read("<initrd name='i' src='s'><ramdisk_registry><other/></ramdisk_registry></initrd>")
                     ->GetRamdiskRegistry());
    EXPECT_TRUE(Read("<initrd name='i' src='s'><ramdisk_registry><addon name='a'/></ramdisk_registry></initrd>")
                    ->GetRamdiskRegistry());
}

TEST_F(Configurations, TheSetupElementsInTheirOrder)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c =
        Read("<language>en</language><version>3</version><icon size='48'>AQID</icon><icon size='16'>BAU=</icon>");
    AutoRef<BuilderTesting::RecordingMedium> medium = Processor::Create<BuilderTesting::RecordingMedium>();
    xml_parser::tag element("configuration");
    AutoRef<Builder::ProductsSetupDetails> setup =
        Processor::Cast<Builder::ProductsSetupDetails>(BuilderTesting::AsConfiguration(c));
    ASSERT_TRUE(setup);
    setup->WriteSetup(*medium, *medium, element);
    std::string text;
    ASSERT_TRUE(xml_parser::write(element, text, xml_parser::write_no_declaration).IsSuccess());
    EXPECT_EQ(text,
              "<configuration><language>en</language><version>3</version><title>T</title><description>D</description>"
              "<guid>" + kGuid + "</guid><statustext>status</statustext>"
              "<icon size=\"16\">BAU=</icon><icon name=\"/media/placed1/_i.png\" size=\"48\">AQID</icon>"
              "</configuration>\r\n");
}

// A folder with files for the configuration's base directory and the builder directory.
class RamdiskEntries : public Configurations {
protected:
    void SetUp() override
    {
        Configurations::SetUp();
        ASSERT_TRUE(m_files.Make("builder-files-"));
        Platform::CreateDirectories(m_files.Path() + "/product");
        Platform::CreateDirectories(m_files.Path() + "/builder");
        CommonTesting::WriteFile(m_files.Path() + "/product/local.bin", "local");
        CommonTesting::WriteFile(m_files.Path() + "/builder/shared.bin", "shared");
        CommonTesting::WriteFile(m_files.Path() + "/full.bin", "full");
        m_product_dir.reset(new winnt_dir(m_files.Path() + "/product"));
        m_builder_dir.reset(new winnt_dir(m_files.Path() + "/builder"));
    }

    static std::string Content(const Builder::FilePtr& file)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(Common::Stream::ReadToEnd(*file, bytes, 1 << 20));
        return std::string(bytes.begin(), bytes.end());
    }

    CommonTesting::TempDir m_files;
    std::unique_ptr<i_dir> m_product_dir;
    std::unique_ptr<i_dir> m_builder_dir;
};

TEST_F(RamdiskEntries, FilesAreOpenedWhereTheirBaseSays)
{
    struct Case {
        const char* what;
        uint32_t base;
        std::u16string path;
        const char* content;
        uint32_t code;
    } cases[] = {
        {"base directory", 0, u"local.bin", "local", 0},
        {"builder directory", 2, u"shared.bin", "shared", 0},
        {"full path", 1, Common::Utf8ToWide(m_files.Path() + "/full.bin"), "full", 0},
        {"missing in the base directory", 0, u"shared.bin", "", 0x180011},
        {"missing in the builder directory", 2, u"local.bin", "", 0x180011},
        {"unknown base", 7, u"local.bin", "", 0x180010},
    };
    for (const Case& c : cases) {
        Builder::ConfigurationFile record;
        record.Path = Processor::String(c.path);
        record.Base = c.base;
        Builder::FilePtr file;
        uint32_t code = CodeOf([&] { file = Builder::OpenConfigurationFile(record, m_builder_dir.get(), m_product_dir.get()); });
        EXPECT_EQ(code, c.code) << c.what;
        if (code == 0) {
            EXPECT_EQ(Content(file), c.content) << c.what;
        }
    }
    // The error of a file that is not there names it.
    Builder::ConfigurationFile missing;
    missing.Path = Processor::String(u"nowhere.bin");
    try {
        Builder::OpenConfigurationFile(missing, m_builder_dir.get(), m_product_dir.get());
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x180011u);
        EXPECT_EQ(e.Text(), u"nowhere.bin");
    }
    // A directory that is needed but missing.
    Builder::ConfigurationFile local;
    local.Path = Processor::String(u"local.bin");
    EXPECT_EQ(CodeOf([&] { Builder::OpenConfigurationFile(local, m_builder_dir.get(), nullptr); }), 0x180010u);
}

TEST_F(RamdiskEntries, RamdiskFilesThenExtraFilesUnderTheirNames)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c =
        Read("<initrd name='i.gz' src='base.gz'><ramdisk_files>"
             "<file src='local.bin'>etc/local</file><file src='shared.bin' base='mediabuilder'>usr/shared</file>"
             "</ramdisk_files></initrd>",
             m_product_dir.get());
    ASSERT_TRUE(c->GetBaseDirectory());
    Builder::ConfigurationFileList extra(1);
    extra[0].Path = Processor::String(Common::Utf8ToWide(m_files.Path() + "/full.bin"));
    extra[0].Name = Processor::String(u"opt/full");
    extra[0].Base = Builder::ConfigurationFile::kBaseFullPath;
    c->SetExtraFiles(extra);

    LinuxEx::RamdiskFileList entries;
    Builder::AddRamdiskEntries(m_builder_dir.get(), BuilderTesting::AsConfiguration(c), entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "etc/local");
    EXPECT_EQ(Content(entries[0].first), "local");
    EXPECT_EQ(entries[1].second, "usr/shared");
    EXPECT_EQ(Content(entries[1].first), "shared");
    EXPECT_EQ(entries[2].second, "opt/full");
    EXPECT_EQ(Content(entries[2].first), "full");
    Builder::ReleaseRamdiskEntries(entries);
    EXPECT_TRUE(entries.empty());
}

TEST_F(RamdiskEntries, AFileThatCannotBeOpenedStopsTheListWithWhatCameBefore)
{
    AutoRef<Builder::DisplayableConfigurationImpl> c =
        Read("<initrd name='i.gz' src='base.gz'><ramdisk_files>"
             "<file src='local.bin'>one</file><file src='gone.bin'>two</file><file src='local.bin'>three</file>"
             "</ramdisk_files></initrd>",
             m_product_dir.get());
    LinuxEx::RamdiskFileList entries;
    EXPECT_EQ(CodeOf([&] { Builder::AddRamdiskEntries(m_builder_dir.get(), BuilderTesting::AsConfiguration(c), entries); }),
              0x180011u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second, "one");
}

}  // namespace
