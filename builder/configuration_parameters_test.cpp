#include "builder/configuration_parameters_impl.h"

#include "builder/machine_defaults.h"
#include "builder/testing/builder_fixture.h"
#include "common/testing/code_of.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using BuilderTesting::Parse;
using CommonTesting::CodeOf;
using Processor::AutoRef;
using Processor::Variant;

class Parameters : public BuilderTesting::BuilderFixture {
protected:
    AutoRef<Builder::ConfigurationParameters> Make(const std::string& xml)
    {
        std::unique_ptr<xml_parser::tag> element = Parse(xml);
        return Builder::CreateConfigurationParameters(*element, AutoRef<Builder::ConfigurationParametersSection>());
    }
};

TEST_F(Parameters, TheDefaultConvertedToTheDeclaredType)
{
    struct Case {
        const char* attributes;
        uint32_t kind;
        std::u16string text;  // the value as text
    } cases[] = {
        {"", Variant::TEmpty, u""},
        {"default='5'", Variant::TEmpty, u""},  // no type: empty whatever the default
        {"type='TLong' default='5'", Variant::TLong, u"5"},
        {"type='TLong' default='-7'", Variant::TLong, u"-7"},
        {"type='TLong'", Variant::TLong, u"0"},
        {"type='TULong' default='5'", Variant::TEmpty, u""},
        {"type='TULong64' default='5'", Variant::TEmpty, u""},
        {"type='TDate' default='5'", Variant::TEmpty, u""},
        {"type='TLong64' default='9000000000'", Variant::TLong64, u"9000000000"},
        {"type='TDouble' default='2.5'", Variant::TDouble, u"2.5"},
        {"type='TString' default='text'", Variant::TString, u"text"},
        {"type='TString' default='$'", Variant::TString, u"$"},  // one character: a literal
        {"type='TString' default='$nosuchkey'", Variant::TString, u""},
        {"type='TLong' default='$server-tcp'", Variant::TLong, u"9876"},
        {"type='TBool' default='true'", Variant::TBool, u"true"},
        {"type='TBool'", Variant::TBool, u"false"},
        {"type='TBinary' default='AQID'", Variant::TBinary, u"AQID"},
        {"type='TBinary'", Variant::TEmpty, u""},  // no bytes: the empty value
        {"type='TIdentifier' default='abc'", Variant::TIdentifier, u"abc"},
    };
    for (const Case& c : cases) {
        AutoRef<Builder::ConfigurationParameters> p = Make(std::string("<parameter ") + c.attributes + "/>");
        Variant v = p->GetValue();
        EXPECT_EQ(v.GetType(), c.kind) << c.attributes;
        EXPECT_EQ(v.ToWide(), c.text) << c.attributes;
    }
    // The first adapter's address of this machine.
    AutoRef<Builder::ConfigurationParameters> ip = Make("<parameter type='TString' default='$DefaultIP1'/>");
    EXPECT_EQ(ip->GetValue().ToWide(), Builder::GetMachineDefault(Processor::String(u"DefaultIP1")).ToWide());
    AutoRef<Builder::ConfigurationParameters> subnet = Make("<parameter type='TString' default='$DefaultSubnet10'/>");
    EXPECT_FALSE(subnet->GetValue().ToWide().empty());
}

TEST_F(Parameters, AnUnknownTypeOrABadDefaultMakesNoParameter)
{
    struct Case {
        const char* xml;
        const char16_t* text;
    } cases[] = {
        {"<parameter type='Long'/>", u"Long"},
        {"<parameter type='tlong'/>", u"tlong"},
        {"<parameter type=''/>", u""},
    };
    for (const Case& c : cases) {
        try {
            Make(c.xml);
            ADD_FAILURE() << c.xml;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x10074u) << c.xml;
            EXPECT_EQ(e.Text(), u"Не удалось преобразовать строковое значение \"" + std::u16string(c.text) +
                                    u"\" в значение перечислителя \"Type\".")
                << c.xml;
        }
    }
    EXPECT_EQ(CodeOf([&] { Make("<parameter type='TLong' default='five'/>"); }), 0x10075u);
    // A bad nested parameter fails its parent too.
    EXPECT_EQ(CodeOf([&] { Make("<parameter><parameter type='TNothing'/></parameter>"); }), 0x10074u);
}

TEST_F(Parameters, ChildrenTextsIconsFormAndHelp)
{
    AutoRef<Builder::ConfigurationParameters> p = Make(
        "<parameter name='net' sub-name='sub' type='TString' default='d'>"
        "<title>First</title><title>Title</title><description>Desc</description>"
        "<icon size='16'>AQID</icon><icon size='16'>BAU=</icon><icon size='24'>Bgc=</icon><icon>AQID</icon>"
        "<parameter name='inner' type='TLong' default='3'><parameter name='deepest'/></parameter>"
        "<aml:form a='1'><field>x</field></aml:form>"
        "<helpid>17</helpid>"
        "<unknown>ignored</unknown>"
        "</parameter>");
    EXPECT_EQ(p->GetName(), "net");
    EXPECT_EQ(p->GetSubName(), "sub");
    EXPECT_EQ(p->GetTitle().ToWide(), u"Title");  // the later one
    EXPECT_EQ(p->GetDescription().ToWide(), u"Desc");
    EXPECT_FALSE(p->GetSection());
    Variant small = p->GetSmallIcon();
    ASSERT_EQ(small.GetType(), Variant::TBinary);
    EXPECT_EQ(small.ToWide(), u"BAU=");  // the later icon of size 16
    EXPECT_EQ(p->GetLargeIcon().GetType(), Variant::TEmpty);
    EXPECT_EQ(p->GetHelpId(), 17u);
    EXPECT_EQ(p->GetForm().ToWide(),
              u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<aml:form a=\"1\">\r\n  <field>x</field>\r\n"
              u"</aml:form>\r\n");
    Builder::ConfigurationParametersList children = p->GetChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetName(), "inner");
    EXPECT_EQ(children[0]->GetValue().ToLong(), 3);
    EXPECT_FALSE(children[0]->GetSection());
    ASSERT_EQ(children[0]->GetChildren().size(), 1u);
    EXPECT_EQ(children[0]->GetChildren()[0]->GetName(), "deepest");

    // Values are replaced as they are, of any kind.
    p->SetValue(Variant(int32_t(5)));
    EXPECT_EQ(p->GetValue().GetType(), Variant::TLong);

    // The help number keeps what the parser read of a malformed text.
    struct Help {
        const char* text;
        uint64_t id;
    } helps[] = {{"<helpid>12x</helpid>", 12}, {"<helpid></helpid>", 0}, {"<helpid>0x1F</helpid>", 31}, {"", 0}};
    for (const Help& h : helps)
        EXPECT_EQ(Make(std::string("<parameter>") + h.text + "</parameter>")->GetHelpId(), h.id) << h.text;
}

// A parameter with a credentials check over its children "u" and "p".
std::string Credentials(const std::string& user, const std::string& password, const std::string& type = "credentials")
{
    return "<parameter><validation type='" + type +
           "' user='u' password='p' credentials_empty_warning='Enter the user' "
           "invalid_credentials_error='The user is missing'/>" +
           user + password + "</parameter>";
}

TEST_F(Parameters, TheCredentialsCheck)
{
    const std::string emptyUser = "<parameter name='u' type='TString'/>";
    const std::string namedUser = "<parameter name='u' type='TString' default='admin'/>";
    const std::string noUser = "<parameter name='u'/>";
    const std::string emptyPassword = "<parameter name='p'/>";
    const std::string emptyTextPassword = "<parameter name='p' type='TString'/>";
    const std::string password = "<parameter name='p' type='TString' default='secret'/>";
    const std::string numberPassword = "<parameter name='p' type='TLong' default='1'/>";
    struct Case {
        const char* what;
        std::string xml;
        uint32_t severity;
        const char16_t* message;
    } cases[] = {
        {"empty text user, empty password", Credentials(emptyUser, emptyPassword), 1, u"Enter the user"},
        {"empty user, empty text password", Credentials(noUser, emptyTextPassword), 1, u"Enter the user"},
        {"empty user, a password", Credentials(emptyUser, password), 2, u"The user is missing"},
        {"empty user, a number as password", Credentials(emptyUser, numberPassword), 0, u""},
        {"a user, whatever the password", Credentials(namedUser, emptyPassword), 0, u""},
        {"a user and a password", Credentials(namedUser, password), 0, u""},
        {"no password child", Credentials(emptyUser, ""), 0, u""},
        {"no user child", Credentials("", emptyPassword), 0, u""},
        {"another letter case of the type", Credentials(emptyUser, emptyPassword, "Credentials"), 0, u""},
        {"no check", "<parameter>" + emptyUser + emptyPassword + "</parameter>", 0, u""},
    };
    for (const Case& c : cases) {
        Builder::ParameterValidation v = Make(c.xml)->Validate();
        EXPECT_EQ(v.Severity, c.severity) << c.what;
        EXPECT_EQ(v.Message.ToWide(), c.message) << c.what;
    }
    // The check reads the values as they are now.
    AutoRef<Builder::ConfigurationParameters> p = Make(Credentials(emptyUser, emptyPassword));
    EXPECT_EQ(p->Validate().Severity, 1u);
    p->GetChildren()[0]->SetValue(Variant(Processor::String(u"admin")));
    EXPECT_EQ(p->Validate().Severity, 0u);
    // One child may be both user and password.
    AutoRef<Builder::ConfigurationParameters> both = Make(
        "<parameter><validation type='credentials' user='x' password='x' credentials_empty_warning='w'/>"
        "<parameter name='x' type='TString'/></parameter>");
    EXPECT_EQ(both->Validate().Severity, 1u);
}

TEST_F(Parameters, SectionsGiveTheirParametersTheirNameTitleAndOrder)
{
    struct Case {
        const char* xml;
        const char* name;
        const char16_t* title;
        uint32_t order;
    } cases[] = {
        {"<parameters-section name='s'><title>T</title><order value='4'/><parameter name='a'/></parameters-section>",
         "s", u"T", 4},
        {"<parameters-section><parameter name='a'/></parameters-section>", "", u"", 0},
        {"<parameters-section name='s'><order/><parameter name='a'/></parameters-section>", "s", u"", 0},
        {"<parameters-section><order value='2'/><order value='9'/><title>1</title><title>2</title>"
         "<parameter name='a'/></parameters-section>",
         "", u"1", 2},
    };
    for (const Case& c : cases) {
        Builder::ConfigurationParametersList list;
        Builder::ReadParametersSection(*Parse(c.xml), list);
        ASSERT_EQ(list.size(), 1u) << c.xml;
        AutoRef<Builder::ConfigurationParametersSection> section = list[0]->GetSection();
        ASSERT_TRUE(section) << c.xml;
        EXPECT_EQ(section->GetName(), c.name) << c.xml;
        EXPECT_EQ(section->GetTitle().ToWide(), c.title) << c.xml;
        EXPECT_EQ(section->GetOrder(), c.order) << c.xml;
    }
    // Both objects answer their own interface and nothing else.
    Builder::ConfigurationParametersList list;
    Builder::ReadParametersSection(*Parse(cases[0].xml), list);
    EXPECT_TRUE(Processor::Cast<Builder::ConfigurationParameters>(list[0]));
    EXPECT_FALSE(Processor::Cast<Builder::ConfigurationParametersSection>(list[0]));
    EXPECT_TRUE(Processor::Cast<Builder::ConfigurationParametersSection>(list[0]->GetSection()));
    EXPECT_FALSE(Processor::Cast<Builder::Configuration>(list[0]->GetSection()));
}

}  // namespace
