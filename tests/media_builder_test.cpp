// Component 192 served by the agent: the real host with the agent's module on a fresh state
// directory, two product files under the test's folder named in the registry store, and a
// client of this process calling GetProducts over the agent's local pipe.
#include "binding/testing/xml_query.h"
#include "builder/testing/media_builder_request.h"
#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/keeping_reply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using BuilderTesting::BracedGuid;
using EndToEnd::CallClient;
using MediaBuilderManagement::Product;
using MediaBuilderManagement::ProductConfiguration;
using MediaBuilderManagement::ProductList;

const char kGuidA[] = "{AAAAAAAA-0000-0000-0000-00000000000A}";
const char kGuidB[] = "{BBBBBBBB-0000-0000-0000-00000000000B}";
const char kFirst[] = "{00000000-0000-0000-0000-0000000000C1}";
const char kSecond[] = "{00000000-0000-0000-0000-0000000000C2}";

std::string Configuration(const std::string& guid, const std::string& title)
{
    return "<configuration><guid>" + guid + "</guid><title>" + title + "</title><description>About " + title +
           "</description><statustext>s</statustext><dosexe name='PROG.EXE'/></configuration>";
}

// B with two configurations listed out of order and a product whose GUID has no braces;
// then A in a file of its own.
std::string ProductFileB()
{
    return std::string("<products><product><guid>") + kGuidB +
           "</guid><title>Product B</title><description>About B</description><version>2.0</version>" +
           Configuration(kSecond, "Second") + Configuration(kFirst, "First") +
           "</product><product><guid>CCCCCCCC-0000-0000-0000-00000000000C</guid><title>Unbraced</title>" +
           Configuration("{00000000-0000-0000-0000-0000000000C3}", "Dropped") + "</product></products>";
}
std::string ProductFileA()
{
    return std::string("<products><product><guid>") + kGuidA + "</guid><title>Product A</title></product></products>";
}

class MediaBuilderServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        ASSERT_TRUE(m_files.Make("products-"));
    }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }

    // Writes the product files under the test's folder and names them, in this order, in
    // the builder's catalogue in the registry store the host reads.
    void Catalogue(const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<std::u16string> paths;
        for (const auto& f : files) {
            const std::string path = m_files.Path() + "/" + f.first;
            CommonTesting::WriteFile(path, f.second);
            paths.push_back(Common::Utf8ToWide(path));
        }
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\MediaBuilder", 0, u"Products",
                                          Common::RegVariant(paths))
                        .IsSuccess());
    }
    void Start()
    {
        m_host.UseModule(EndToEnd::AgentModule());
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        Common::Error why;
        m_client = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(m_client) << Common::WideToUtf8(Common::ErrorLongText(why));
    }
    // GetProducts with `products` as the request carries them; the reply read back into them.
    Common::Error GetProducts(ProductList& products, std::vector<uint8_t>* body = nullptr)
    {
        EndToEnd::KeepingReply request(BuilderTesting::MakeGetProductsRequest(products));
        Common::Error result = m_client->Call(request);
        if (body)
            *body = request.body;
        return result;
    }

    EndToEnd::CallHost m_host;
    CommonTesting::TempDir m_files;
    std::unique_ptr<CallClient> m_client;
    bool m_started = false;
};

TEST_F(MediaBuilderServed, TheProductsWithTheirConfigurationsOverTheLocalPipe)
{
    Catalogue({{"b.xml", ProductFileB()}, {"a.xml", ProductFileA()}});
    Start();

    struct Row {
        const char* what;
        size_t carried;  // products the request carries in
    } rows[] = {{"an empty request", 0}, {"a request that carries two products", 2}};
    for (const Row& r : rows) {
        Product mine;
        mine.ID = BracedGuid(kGuidB);
        mine.Title = u"from the request";
        ProductList products(r.carried, mine);
        std::vector<uint8_t> body;
        Common::Error result = GetProducts(products, &body);
        ASSERT_TRUE(result.IsSuccess()) << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(result));

        // What the request carried comes back in front; then A before B by their GUID
        // texts, and the unbraced product goes with its configuration.
        ASSERT_EQ(products.size(), r.carried + 2) << r.what;
        for (size_t i = 0; i < r.carried; ++i) {
            EXPECT_EQ(products.front(), mine) << r.what;
            products.pop_front();
        }
        const Product& a = products.front();
        const Product& b = products.back();
        EXPECT_EQ(a.ID, BracedGuid(kGuidA)) << r.what;
        EXPECT_EQ(a.Title, u"Product A") << r.what;
        EXPECT_TRUE(a.Configurations.empty()) << r.what;
        EXPECT_EQ(b.ID, BracedGuid(kGuidB)) << r.what;
        EXPECT_EQ(b.Title, u"Product B") << r.what;
        EXPECT_EQ(b.Description, u"About B") << r.what;
        EXPECT_EQ(b.Version, u"2.0") << r.what;
        std::vector<std::u16string> titles;
        for (const ProductConfiguration& c : b.Configurations)
            titles.push_back(c.Title);
        EXPECT_EQ(titles, (std::vector<std::u16string>{u"First", u"Second"})) << r.what;
        ASSERT_EQ(b.Configurations.size(), 2u) << r.what;
        EXPECT_EQ(b.Configurations.front().ID, BracedGuid(kFirst)) << r.what;
        EXPECT_EQ(b.Configurations.front().Description, u"About First") << r.what;
        EXPECT_EQ(b.Configurations.back().ID, BracedGuid(kSecond)) << r.what;

        // The reply's body as it travelled, read by xmllint.
        EXPECT_TRUE(BindingTesting::WellFormed(body)) << r.what << ": " << std::string(body.begin(), body.end());
        EXPECT_EQ(BindingTesting::XPath(body, "count(//products/list/item)").value, std::to_string(r.carried + 2))
            << r.what;
        EXPECT_EQ(BindingTesting::XPath(body, "count(//Configurations/list/item)").value, "2") << r.what;
    }
}

TEST_F(MediaBuilderServed, ABrokenProductFileIsTheCallsError)
{
    // A configuration whose GUID is too short stops the loading.
    Catalogue({{"a.xml", ProductFileA()},
               {"broken.xml", "<configurations><configuration><guid>short</guid><dosexe name='x'/></configuration>"
                              "</configurations>"}});
    Start();
    ProductList products(1);
    Common::Error result = GetProducts(products);
    EXPECT_EQ(result.Code(), 105u);
    // The failed call's reply holds its error alone: nothing is read into the caller's list.
    EXPECT_EQ(products.size(), 1u);
}

}  // namespace
