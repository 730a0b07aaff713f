// The parameters document and the kernel command-line parameter: the bytes laid out by
// hand, read back by xmllint, and the parameter lookup.
#include "builder/configuration_script.h"

#include "builder/builder_error.h"
#include "builder/testing/builder_fixture.h"
#include "common/testing/test_shell.h"
#include "processor/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BuilderTesting::AsConfiguration;
using BuilderTesting::ConfigurationXml;
using BuilderTesting::ReadConfiguration;

class ParametersDocument : public BuilderTesting::BuilderFixture {
protected:
    Processor::AutoRef<Builder::DisplayableConfigurationImpl> Read(const std::string& sections)
    {
        Processor::AutoRef<Builder::DisplayableConfigurationImpl> c =
            ReadConfiguration(ConfigurationXml(sections), &m_product);
        EXPECT_TRUE(c);
        return c;
    }
    static Processor::AutoRef<Processor::Interface> Object(const Processor::AutoRef<Builder::DisplayableConfigurationImpl>& c)
    {
        return Processor::AutoRef<Processor::Interface>(AsConfiguration(c).Get());
    }
    static std::string Document(const Processor::AutoRef<Processor::Interface>& object)
    {
        boost::shared_ptr<Common::MemoryFile> file = Builder::WriteParametersDocument(object);
        EXPECT_EQ(file->position(), 0u);
        return std::string(file->Data().begin(), file->Data().end());
    }
    // The first parameter of that name, to set its value.
    static Processor::AutoRef<Builder::ConfigurationParameters> Parameter(
        const Processor::AutoRef<Builder::DisplayableConfigurationImpl>& c, const std::string& name)
    {
        return Builder::FindConfigurationParameter(c->GetParameters(), name);
    }

    BuilderTesting::TestProduct m_product;
};

const char kHead[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

TEST_F(ParametersDocument, BytesOfANestedDocument)
{
    auto c = Read("<parameters-section name='net'>"
                  "<parameter name='ip' type='TString' default='10.0.0.1'/>"
                  "<parameter name='net'><parameter name='mask' type='TLong' default='24'/>"
                  "<parameter name='gw' type='TString' default='a&amp;b'/></parameter>"
                  "</parameters-section>"
                  "<parameters-section name='other'><parameter name='on' type='TBool' default='true'/>"
                  "</parameters-section>");
    std::string expected = std::string(kHead) +
                           "<parameters>\r\n"
                           "  <ip>10.0.0.1</ip>\r\n"
                           "  <net>\r\n"
                           "    <mask>24</mask>\r\n"
                           "    <gw>a&amp;b</gw>\r\n"
                           "  </net>\r\n"
                           "  <on>true</on>\r\n"
                           "</parameters>\r\n";
    std::string document = Document(Object(c));
    EXPECT_EQ(document, expected);
    TestShell::Result lint = TestShell::XmlLint(document);
    EXPECT_EQ(lint.status, 0) << lint.output;
}

TEST_F(ParametersDocument, NothingToWriteGivesTheEmptyRoot)
{
    const std::string empty = std::string(kHead) + "<parameters/>\r\n";
    EXPECT_EQ(Document(Object(Read(""))), empty);
    // An object that is no displayable configuration, and no object at all.
    EXPECT_EQ(Document(Processor::AutoRef<Processor::Interface>(static_cast<Builder::Product*>(&m_product))), empty);
    EXPECT_EQ(Document(Processor::AutoRef<Processor::Interface>()), empty);
}

// Only some kinds of value are written as their text.
TEST_F(ParametersDocument, ValueKindsWithAndWithoutText)
{
    struct Case {
        Processor::Variant value;
        const char* element;
    };
    const Case cases[] = {
        {Processor::Variant(int32_t(5)), "<v>5</v>"},
        {Processor::Variant(uint32_t(5)), "<v/>"},
        {Processor::Variant(int64_t(-7)), "<v>-7</v>"},
        {Processor::Variant(uint64_t(7)), "<v/>"},
        {Processor::Variant(2.5), "<v>2.5</v>"},
        {Processor::Variant(Processor::String(u"x<y")), "<v>x&lt;y</v>"},
        {Processor::Variant::Identifier("id"), "<v>id</v>"},
        {Processor::Variant(false), "<v>false</v>"},
        {Processor::Variant(), "<v/>"},
        {Processor::Variant::Nested(Processor::Variant(int32_t(1))), "<v/>"},
        {Processor::Variant::FromError(Common::Error(1, 2)), "<v/>"},
        {Processor::Variant(Processor::AutoRef<Processor::Interface>()), "<v/>"},
    };
    auto c = Read("<parameters-section><parameter name='v'/></parameters-section>");
    for (const Case& k : cases) {
        Parameter(c, "v")->SetValue(k.value);
        EXPECT_EQ(Document(Object(c)), std::string(kHead) + "<parameters>\r\n  " + k.element + "\r\n</parameters>\r\n")
            << k.element;
    }
}

// A name that is no element name would make "/etc/config" malformed.
TEST_F(ParametersDocument, NamesThatAreNoElementNamesAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {{"", ""}, {"two words", "two words"}, {"1st", "1st"},
                                                         {"a&lt;b", "a<b"}};
    for (const auto& k : cases) {
        const char* name = k.second;
        auto c = Read(std::string("<parameters-section><parameter name='ok'/><parameter name='") + k.first +
                      "'/></parameters-section>");
        try {
            Document(Object(c));
            ADD_FAILURE() << name;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x180013u) << name;
            EXPECT_EQ(e.Text(), u"Недопустимый параметр.");
            std::u16string field, value;
            EXPECT_TRUE(e.GetStringParameter("field", field));
            EXPECT_EQ(field, u"parameter name");
            EXPECT_TRUE(e.GetStringParameter("name", value));
            EXPECT_EQ(value, Common::WidenAscii(name));
        }
    }
}

TEST_F(ParametersDocument, AValueXmlCannotCarryIsRefused)
{
    auto c = Read("<parameters-section><parameter name='v'/></parameters-section>");
    Parameter(c, "v")->SetValue(Processor::Variant(Processor::String(u"a\x0001")));
    try {
        Document(Object(c));
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x40007u);
    }
}

TEST_F(ParametersDocument, TheLookupIsDepthFirstAndExact)
{
    auto c = Read("<parameters-section>"
                  "<parameter name='a'><parameter name='k' type='TString' default='child'/></parameter>"
                  "<parameter name='k' type='TString' default='top'/>"
                  "<parameter name='K' type='TString' default='upper'/>"
                  "</parameters-section>");
    Builder::ConfigurationParametersList list = c->GetParameters();
    ASSERT_TRUE(Builder::FindConfigurationParameter(list, "k"));
    EXPECT_EQ(Builder::FindConfigurationParameter(list, "k")->GetValue().ToWide(), u"child");
    EXPECT_EQ(Builder::FindConfigurationParameter(list, "K")->GetValue().ToWide(), u"upper");
    EXPECT_FALSE(Builder::FindConfigurationParameter(list, ""));
    EXPECT_FALSE(Builder::FindConfigurationParameter(list, "missing"));
}

TEST_F(ParametersDocument, TheKernelCommandLineParameter)
{
    struct Case {
        const char* sections;
        std::u16string expected;
    };
    const Case cases[] = {
        {"", u""},
        {"<parameters-section><parameter name='LinuxKernelCommandLine' type='TString' default='vga=791'/>"
         "</parameters-section>",
         u" vga=791"},
        // A nested one counts, and the first in document order wins.
        {"<parameters-section><parameter name='x'>"
         "<parameter name='LinuxKernelCommandLine' type='TString' default='inner'/></parameter>"
         "<parameter name='LinuxKernelCommandLine' type='TString' default='outer'/></parameters-section>",
         u" inner"},
        {"<parameters-section><parameter name='LinuxKernelCommandLine' type='TString'/></parameters-section>", u" "},
        {"<parameters-section><parameter name='LinuxKernelCommandLine' type='TLong' default='3'/>"
         "</parameters-section>",
         u" 3"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Builder::GetKernelCommandLine(Object(Read(k.sections))).ToWide(), k.expected) << k.sections;
    EXPECT_EQ(Builder::GetKernelCommandLine(Processor::AutoRef<Processor::Interface>(static_cast<Builder::Product*>(&m_product))).ToWide(), u"");

    // A value without a text form.
    auto c = Read("<parameters-section><parameter name='LinuxKernelCommandLine'/></parameters-section>");
    Parameter(c, "LinuxKernelCommandLine")->SetValue(Processor::Variant::FromError(Common::Error(1, 2)));
    try {
        Builder::GetKernelCommandLine(Object(c));
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Processor::ErrorCode::kVariantConversion);
    }
}

}  // namespace
