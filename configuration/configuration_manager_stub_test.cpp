// The stub of component 182: its method table, the arguments of both methods by their wire
// names, the reply of GetConfiguration read back by our reader and by xmllint, and a
// "configuration" argument that does not read.
#include "configuration/configuration_manager.h"

#include "binding/binding_error.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/testing/categories.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace {

using namespace ConfigurationManagement;

// Stands in for the component behind the stub: it counts the calls, keeps the arguments as they
// arrived and returns `result`, which is success unless a test sets it. GetConfiguration also
// appends one filled object per number, so that the reply has content to check.
class FakeManager : public ConfigurationManager {
public:
    Common::Error GetConfiguration(const std::list<uint32_t>& categories, bool getDefault,
                                   ConfigurationList& configuration) const override
    {
        ++gets;
        seenCategories = categories;
        seenDefault = getDefault;
        // Taken before the loop appends, so it shows the size of the list as the stub handed it
        // over.
        seenSize = configuration.size();
        for (uint32_t c : categories)
            configuration.push_back(ConfigurationPtr(ConfigurationTesting::FilledCategory(c).release()));
        return result;
    }
    Common::Error SetConfiguration(const ConfigurationList& configuration) override
    {
        ++sets;
        seen = configuration;
        return result;
    }

    Common::Error result;
    mutable int gets = 0;
    int sets = 0;
    // The fields that GetConfiguration writes are mutable because the method is const in the
    // interface.
    mutable std::list<uint32_t> seenCategories;
    // This and seenSize start at values the tests do not expect, so a later false or 0 must come
    // from the call itself.
    mutable bool seenDefault = true;
    mutable size_t seenSize = 99;
    ConfigurationList seen;
};

// Builds a packet by hand, which lets a test leave arguments out or write them wrongly. The method
// name goes into both the opening and the closing tag of the request field.
std::string Request(const std::string& method, const std::string& arguments)
{
    return "<XML_SERIALIZER><request_ConfigurationManager_" + method + ">" + arguments +
           "</request_ConfigurationManager_" + method + "></XML_SERIALIZER>";
}

// The request of SetConfiguration as a client writes it.
std::string SetRequest(const ConfigurationList& list)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    Serialization::SerializerFieldScope field(*s, "request_ConfigurationManager_SetConfiguration");
    Serialization::SaveField(*s, "configuration", list);
    // Closed before the output is taken, so that the request field is complete in the bytes.
    field.Close();
    std::vector<uint8_t> bytes = s->GetOutput();
    return std::string(bytes.begin(), bytes.end());
}

// Runs the routine of `method` over `packet`; what the stub threw.
Common::Error Serve(ConfigurationManagerComponentStub& stub, uint32_t method, const std::string& packet,
                    BindingTesting::RecordingHandler& handler)
{
    try {
        std::unique_ptr<Core::Routine> routine;
        // CreateRoutine takes a weak pointer, so some shared pointer must own the handler while
        // the routine runs. The handler belongs to the test, hence the deleter that does nothing;
        // `h` lives until the end of the try block, after Run.
        auto h = boost::shared_ptr<BindingTesting::RecordingHandler>(&handler, [](void*) {});
        stub.CreateRoutine(routine, method, reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), 3, h);
        // What Run reports here is not passed on. Tests find the method's outcome in
        // handler.result, and this function's return value shows only what was thrown.
        Common::Error ran;
        routine->Run(ran);
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

// Reads a reply in the order of its fields: the call's result comes first and has to be read
// before the list.
ConfigurationList ReplyList(const std::vector<uint8_t>& body)
{
    auto d = Serialization::CreateXMLPacketDeserializer(body.data(), static_cast<uint32_t>(body.size()), 3);
    Serialization::DeserializerFieldScope reply(*d, "reply_ConfigurationManager_GetConfiguration");
    Common::Error result;
    d->Read("result", result);
    ConfigurationList list;
    Serialization::LoadField(*d, "configuration", list);
    reply.Close();
    return list;
}

TEST(ConfigurationManagerStub, OtherMethodNumbersAreUnknownBeforeAnythingIsRead)
{
    FakeManager fake;
    ConfigurationManagerComponentStub stub(&fake);
    // 0 and 3 lie on either side of the two valid numbers, and 0xFFFFFFFF is the largest a u32
    // holds.
    for (uint32_t method : {0u, 3u, 0xFFFFFFFFu}) {
        BindingTesting::RecordingHandler handler;
        // The body is no packet at all, so a stub that parsed it before checking the number would
        // fail with another error.
        EXPECT_EQ(Serve(stub, method, "not even a packet", handler).Code(), Binding::ErrorCode::kUnknownComponentMethod)
            << method;
        EXPECT_EQ(handler.calls, 0);
    }
    EXPECT_EQ(fake.gets + fake.sets, 0);
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), 182u);
    EXPECT_EQ(stub.GetComponentInfo().GetHighestVersion(), 3u);
    BindingTesting::RecordingHandler handler;
    // Method 1 exists, so this failure comes from the packet: it is well formed, but its field is
    // `other` instead of the request field.
    EXPECT_NE(Serve(stub, 1, "<XML_SERIALIZER><other/></XML_SERIALIZER>", handler).Code(), 0u)
        << "a packet without the request field builds no routine";
    EXPECT_EQ(fake.gets, 0);
}

TEST(ConfigurationManagerStub, GetConfigurationReadsItsArgumentsAndWritesTheListBack)
{
    FakeManager fake;
    ConfigurationManagerComponentStub stub(&fake);
    BindingTesting::RecordingHandler handler;
    ASSERT_EQ(Serve(stub, 1,
                    Request("GetConfiguration",
                            "<categories><list><item>1</item><item>4</item></list></categories>"),
                    handler)
                  .Code(),
              0u);
    EXPECT_EQ(fake.gets, 1);
    EXPECT_EQ(fake.seenCategories, (std::list<uint32_t>{1, 4}));
    EXPECT_FALSE(fake.seenDefault) << "a missing getDefault is false";
    // "configuration" is an output argument, so the component must get an empty list to append to.
    EXPECT_EQ(fake.seenSize, 0u);
    ASSERT_TRUE(handler.result.IsSuccess());
    const std::string prefix = "/XML_SERIALIZER/reply_ConfigurationManager_GetConfiguration/configuration/list/item";
    // Two categories were asked for, so two items come back; the second one's polyType is 4, which
    // shows that the order 1, 4 is kept.
    EXPECT_EQ(BindingTesting::XPath(handler.body, "count(" + prefix + ")").value, "2");
    EXPECT_EQ(BindingTesting::XPath(handler.body, "string(" + prefix + "[2]/ConfigurationBase/polyType)").value, "4");
    // The input arguments must not appear in the reply.
    EXPECT_EQ(BindingTesting::XPath(handler.body, "count(//categories|//getDefault)").value, "0");
    // The XPath checks cover the form only; reading the list back compares the content of the
    // object for category 4.
    const ConfigurationList back = ReplyList(handler.body);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(ConfigurationEqual(back.back().get(), ConfigurationTesting::FilledCategory(4).get()));

    BindingTesting::RecordingHandler second;
    // The fake still holds {1, 4} and false from the first call, so an empty list and true can
    // only come from this packet.
    Serve(stub, 1, Request("GetConfiguration", "<categories><list/></categories><getDefault>1</getDefault>"), second);
    EXPECT_TRUE(fake.seenDefault);
    EXPECT_TRUE(fake.seenCategories.empty());
}

TEST(ConfigurationManagerStub, SetConfigurationTakesTheListInOrder)
{
    FakeManager fake;
    ConfigurationManagerComponentStub stub(&fake);
    // The empty pointer in the middle must arrive as an empty entry: the stub keeps all three, and
    // it is the manager that skips empty ones.
    const ConfigurationList sent = {ConfigurationPtr(ConfigurationTesting::FilledCategory(2).release()),
                                    ConfigurationPtr(), boost::make_shared<GeneralConfiguration>()};
    BindingTesting::RecordingHandler handler;
    ASSERT_EQ(Serve(stub, 2, SetRequest(sent), handler).Code(), 0u);
    ASSERT_EQ(fake.sets, 1);
    ASSERT_EQ(fake.seen.size(), 3u);
    // Both lists are walked in step; the size check above keeps `a` within `sent`.
    auto a = sent.begin();
    for (auto b = fake.seen.begin(); b != fake.seen.end(); ++a, ++b)
        EXPECT_TRUE(ConfigurationEqual(a->get(), b->get()));
    EXPECT_TRUE(handler.result.IsSuccess());

    // No argument at all: the method runs with an empty list.
    BindingTesting::RecordingHandler empty;
    Serve(stub, 2, Request("SetConfiguration", ""), empty);
    EXPECT_EQ(fake.sets, 2);
    // The call before left three entries in `seen`, so an empty list here shows that the component
    // was called again and got nothing.
    EXPECT_TRUE(fake.seen.empty());
}

// A list that is there but does not read stores nothing: the call fails with the read error.
TEST(ConfigurationManagerStub, AConfigurationThatDoesNotReadIsTheCallsFailure)
{
    FakeManager fake;
    ConfigurationManagerComponentStub stub(&fake);
    std::string good = SetRequest({boost::make_shared<GeneralConfiguration>()});
    // Each packet breaks at a different depth: a word where TraceState wants a value, inside an
    // otherwise known body; a `vector` element in place of `list`; and a polyType that is no
    // number.
    const std::string broken[] = {
        Request("SetConfiguration", "<configuration><list><item><ConfigurationBase><polyType>1</polyType>"
                                    "<impl><EventTrace version=\"3\"><WindowsEventLog><TraceState>yes</TraceState>"
                                    "</WindowsEventLog></EventTrace></impl></ConfigurationBase></item></list>"
                                    "</configuration>"),
        Request("SetConfiguration", "<configuration><vector/></configuration>"),
        Request("SetConfiguration", "<configuration><list><item><ConfigurationBase><polyType>z</polyType>"
                                    "</ConfigurationBase></item></list></configuration>"),
    };
    for (const std::string& packet : broken) {
        BindingTesting::RecordingHandler handler;
        // Code 0 means that nothing was thrown: the routine was built and run, and the failure
        // reaches the client as the call's result through the handler.
        ASSERT_EQ(Serve(stub, 2, packet, handler).Code(), 0u) << packet;
        EXPECT_EQ(handler.result.Code(), ErrorCode::kSetFailed) << packet;
        EXPECT_EQ(handler.result.Site(), 0x9ba272e7279b4c7cull);
        // The read error has to survive as the reason, since the outer code is the same for every
        // failure of SetConfiguration.
        EXPECT_NE(handler.result.Reason().Code(), 0u) << packet;
    }
    // Checked after all three packets: the component was not called for any of them.
    EXPECT_EQ(fake.sets, 0);
}

}  // namespace
