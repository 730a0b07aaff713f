// Component 192 served through its stub in process: requests as the wire carries them,
// product files listed in the registry store, and the replies read back by the caller's
// request, by the records' hand-laid packet form and by xmllint.
#include "builder/media_builder_manager_impl.h"

#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "builder/testing/media_builder_request.h"
#include "builder/testing/package_fixture.h"
#include "common/testing/test_shell.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace MediaBuilderManagement;
using BuilderTesting::BracedGuid;
using SerializationTesting::Text;

const char kGuidA[] = "{AAAAAAAA-0000-0000-0000-000000000001}";
const char kGuidB[] = "{BBBBBBBB-0000-0000-0000-000000000002}";
const char kConfig1[] = "{00000000-0000-0000-0000-0000000000C1}";
const char kConfig2[] = "{00000000-0000-0000-0000-0000000000C2}";

std::string Configuration(const std::string& guid, const std::string& texts)
{
    return "<configuration><guid>" + guid + "</guid><statustext>s</statustext>" + texts +
           "<dosexe name='P.EXE'/></configuration>";
}

class MediaBuilder : public BuilderTesting::PackageFixture {
protected:
    // Two product files: B with two configurations and a product without braces, then A.
    void TwoProductFiles()
    {
        Catalogue(
            {{"one.xml",
              std::string("<products><product><guid>") + kGuidB +
                  "</guid><title>Product B</title><description>About B</description><version>2.0</version>"
                  "<order value='1'/>" +
                  Configuration(kConfig2, "<title>Two</title><description>D2</description>") +
                  Configuration(kConfig1, "<title>One</title><bootable_title>Boot one</bootable_title>"
                                          "<description>D1</description><confirmation>Sure?</confirmation>") +
                  "</product>"
                  "<product><guid>CCCCCCCC-0000-0000-0000-000000000003</guid><title>Unbraced</title>" +
                  Configuration("{00000000-0000-0000-0000-0000000000C3}", "<title>x</title><description>x</description>") +
                  "</product></products>"},
             {"two.xml", std::string("<products><product><guid>") + kGuidA + "</guid><title>Product A</title>"
                                                                              "<order value='9'/></product></products>"},
             {"three.xml", "<configurations>" +
                               Configuration("{00000000-0000-0000-0000-0000000000C4}",
                                             "<title>internal</title><description>x</description>") +
                               "</configurations>"}});
    }
    // Serves GetProducts for `products` and reads the reply back into it.
    Common::Error Call(ProductList& products, BindingTesting::Served* served = nullptr)
    {
        std::unique_ptr<Binding::Request> request = BuilderTesting::MakeGetProductsRequest(products);
        BindingTesting::Served s = BindingTesting::Serve(m_stub, request->GetMessage());
        Common::Error result;
        request->ReadReply(result, *s.reply);
        if (served)
            *served = std::move(s);
        return result;
    }

    MediaBuilderManagerImpl m_component;
    MediaBuilderManagerComponentStub m_stub{&m_component};
};

TEST_F(MediaBuilder, ItsComponent)
{
    EXPECT_EQ(m_component.GetNumber(), 192u);
    EXPECT_EQ(m_component.GetName(), "MediaBuilderManager");
    EXPECT_EQ(m_component.GetInterfaceVersion(), 1u);
    EXPECT_EQ(m_component.GetSecondVersion(), 1u);
    EXPECT_EQ(m_component.Find<MediaBuilderManager>(), static_cast<MediaBuilderManager*>(&m_component));
    const Core::ComponentInfo& info = m_stub.GetComponentInfo();
    EXPECT_EQ(&info, &Core::ComponentInfoImpl<192>::Instance());
    EXPECT_EQ(info.GetComponentId(), 192u);
    EXPECT_EQ(info.GetHighestVersion(), 1u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    EXPECT_EQ(BindingTesting::MethodInfoCode(info, 1), 0u);
    for (uint32_t method : {0u, 2u})
        EXPECT_EQ(BindingTesting::MethodInfoCode(info, method), 0xB9000Cu) << method;

    Core::ComponentList list;
    AddMediaBuilderManager(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].component->GetNumber(), 192u);
    EXPECT_EQ(&list[0].stub->GetComponentInfo(), &info);
}

TEST_F(MediaBuilder, OnlyMethodOne)
{
    const std::string text = "<XML_SERIALIZER><request_MediaBuilderManager_GetProducts/></XML_SERIALIZER>";
    const std::vector<uint8_t> body(text.begin(), text.end());
    for (uint32_t method : {0u, 2u, 0xFFFFFFFFu}) {
        const BindingTesting::RoutineAttempt attempt = BindingTesting::TryCreateRoutine(m_stub, method, body, 1);
        EXPECT_EQ(attempt.code, 0xAD000Bu) << method;
        EXPECT_EQ(attempt.text, "ERROR_UNKNOWN_COMPONENT_METHOD") << method;
        EXPECT_FALSE(attempt.made) << method;
    }
    EXPECT_TRUE(BindingTesting::TryCreateRoutine(m_stub, 1, body, 1).made);
}

TEST_F(MediaBuilder, TheProductsWithTheirConfigurations)
{
    TwoProductFiles();
    // What the request carries comes back in front.
    Product carried;
    carried.ID = BracedGuid(kGuidB);
    carried.Title = u"from the request";
    ProductList products{carried};
    BindingTesting::Served served;
    Common::Error result = Call(products, &served);
    ASSERT_TRUE(result.IsSuccess()) << result.NarrowText();

    // Then A before B by their GUID texts, whatever their orders; the unbraced product and
    // the internal one are left out.
    ASSERT_EQ(products.size(), 3u);
    EXPECT_EQ(products.front(), carried);
    const Product& a = *std::next(products.begin());
    const Product& b = products.back();
    EXPECT_EQ(a.ID, BracedGuid(kGuidA));
    EXPECT_EQ(a.Title, u"Product A");
    EXPECT_TRUE(a.Configurations.empty());
    EXPECT_EQ(b.ID, BracedGuid(kGuidB));
    EXPECT_EQ(b.Title, u"Product B");
    EXPECT_EQ(b.Description, u"About B");
    EXPECT_EQ(b.Version, u"2.0");
    ASSERT_EQ(b.Configurations.size(), 2u);
    const ProductConfiguration& one = b.Configurations.front();
    EXPECT_EQ(one.ID, BracedGuid(kConfig1));
    EXPECT_EQ(one.Title, u"Boot one");
    EXPECT_EQ(one.Description, u"D1");
    EXPECT_EQ(one.Version, u"Sure?");
    const ProductConfiguration& two = b.Configurations.back();
    EXPECT_EQ(two.ID, BracedGuid(kConfig2));
    EXPECT_EQ(two.Title, u"Two");
    EXPECT_EQ(two.Version, u"");

    // The reply as a tool of its own reads it.
    const std::vector<uint8_t>& body = served.handler->body;
    EXPECT_TRUE(BindingTesting::WellFormed(body)) << Text(body);
    EXPECT_EQ(BindingTesting::XPath(body, "count(//products/list/item)").value, "3");
    EXPECT_EQ(BindingTesting::XPath(body, "string(//products/list/item[1]/Title)").value, "from the request");
    EXPECT_EQ(BindingTesting::XPath(body, "string(//products/list/item[3]/ID)").value,
              "BBBBBBBB-0000-0000-0000-000000000002");
    EXPECT_EQ(BindingTesting::XPath(body, "string(//products/list/item[3]/Configurations/list/item[1]/Title)").value,
              "Boot one");
}

TEST_F(MediaBuilder, NoCatalogueIsSuccessWithTheListAsItCame)
{
    for (size_t carried : {0u, 2u}) {
        ProductList products(carried);
        EXPECT_TRUE(Call(products).IsSuccess()) << carried;
        EXPECT_EQ(products.size(), carried);
    }
}

TEST_F(MediaBuilder, ALoaderErrorGivesTheErrorAndNoProducts)
{
    Catalogue({{"good.xml", std::string("<products><product><guid>") + kGuidA + "</guid><title>A</title></product></products>"},
               {"bad.xml", "<configurations><configuration><guid>short</guid><dosexe name='x'/></configuration>"
                           "</configurations>"}});
    ProductList products(2);
    Common::Error result = m_component.GetProducts(products);
    EXPECT_EQ(result.Code(), 105u);
    EXPECT_TRUE(products.empty());

    // Through the stub the error is the call's result.
    ProductList again(1);
    EXPECT_EQ(Call(again).Code(), 105u);
}

// The records' packet form, laid out by hand.
TEST_F(MediaBuilder, TheRecordsOnTheWire)
{
    Product p;
    p.ID = BracedGuid(kGuidA);
    p.Title = u"T";
    p.Description = u"D";
    p.Version = u"V";
    ProductConfiguration c;
    c.ID = BracedGuid(kConfig1);
    c.Title = u"t";
    p.Configurations.push_back(c);
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    Serialization::SaveField(*s, "products", ProductList{p});
    std::string expected = "<XML_SERIALIZER><products><list><item><ID>AAAAAAAA-0000-0000-0000-000000000001</ID>"
                           "<Title>T</Title><Description>D</Description><Version>V</Version><Configurations><list>"
                           "<item><ID>00000000-0000-0000-0000-0000000000C1</ID><Title>t</Title><Description/>"
                           "<Version/></item></list></Configurations></item></list></products></XML_SERIALIZER>";
    std::string written = Text(s->GetOutput());
    while (!written.empty() && (written.back() == '\n' || written.back() == '\r'))
        written.pop_back();
    EXPECT_EQ(written, expected);

    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(expected.data(), static_cast<uint32_t>(expected.size()), 0);
    ProductList read(3);
    Serialization::LoadField(*d, "products", read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.front(), p);
}

}  // namespace
