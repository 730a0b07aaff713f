// Component 221's interface: the InterfaceInfo record against packets laid out by hand,
// under each version, and the stub's method switch through whole calls.
#include "binding/service_manager.h"

#include "binding/binding_error.h"
#include "binding/request.h"
#include "binding/testing/interface_info.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "serialization/generic_forms.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BindingTesting::Info;
using ServiceManagement::InterfaceInfo;

const char kRoot[] = "XML_SERIALIZER";

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A schema written as an argument field "schema" of a one-line packet.
std::string WriteSchema(const std::vector<InterfaceInfo>& schema)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    Serialization::SaveField(*s, "schema", schema);
    return Text(s->GetOutput());
}

// Reads "schema" from a packet of the given text inside the root, the data being of
// `version`; the deserializer's failure is thrown.
std::vector<InterfaceInfo> ReadSchema(const std::string& inner, uint64_t version)
{
    const std::string packet = std::string("<") + kRoot + ">" + inner + "</" + kRoot + ">";
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), version);
    std::vector<InterfaceInfo> schema;
    Serialization::LoadField(*d, "schema", schema);
    return schema;
}

TEST(InterfaceInfo, IsWrittenAsAVectorOfVersionTwoItems)
{
    EXPECT_EQ(WriteSchema({Info(198, 1, 1, 0), Info(221, 2, 1, 7)}),
              "<XML_SERIALIZER><schema><vector>"
              "<item version=\"2\"><ID>198</ID><Version>1</Version><MinVersion>1</MinVersion><Features>0</Features></item>"
              "<item version=\"2\"><ID>221</ID><Version>2</Version><MinVersion>1</MinVersion><Features>7</Features></item>"
              "</vector></schema></XML_SERIALIZER>\r\n");
    EXPECT_EQ(WriteSchema({}), "<XML_SERIALIZER><schema><vector/></schema></XML_SERIALIZER>\r\n");
}

TEST(InterfaceInfo, ReadsFeaturesOnlyFromVersionTwo)
{
    const std::string withoutFeatures =
        "<schema><vector><item><ID>145</ID><Version>3</Version><MinVersion>1</MinVersion></item></vector></schema>";
    for (uint64_t version : {0u, 1u})
        EXPECT_EQ(ReadSchema(withoutFeatures, version), std::vector<InterfaceInfo>{Info(145, 3, 1, 0)}) << version;
    EXPECT_THROW(ReadSchema(withoutFeatures, 2), Common::Error);

    const std::string withoutId = "<schema><vector><item><Version>3</Version><MinVersion>1</MinVersion>"
                                  "<Features>0</Features></item></vector></schema>";
    EXPECT_NO_THROW(ReadSchema(withoutId, 0));
    EXPECT_THROW(ReadSchema(withoutId, 1), Common::Error);
    EXPECT_TRUE(ReadSchema("<schema><vector/></schema>", 2).empty());
}

class FixedSchema : public ServiceManagement::ServiceManager {
public:
    Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) const override
    {
        seen = schema;
        schema = {Info(145, 3, 1, 0), Info(221, 2, 1, 0)};
        return Common::Error();
    }
    mutable std::vector<InterfaceInfo> seen;
};

TEST(ServiceManagerStub, ServesGetServiceSchemaAndRefusesOtherMethods)
{
    FixedSchema component;
    ServiceManagement::ServiceManagerComponentStub stub(&component);
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), 221u);
    EXPECT_TRUE(stub.GetComponentInfo().IsInfrastructural());
    EXPECT_EQ(stub.GetComponentInfo().GetHighestVersion(), 2u);
    EXPECT_EQ(stub.GetComponentInfo().GetLowestVersion(), 1u);

    std::vector<InterfaceInfo> schema = {Info(1, 1, 1, 1)};
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<std::vector<InterfaceInfo>&>(
        Binding::Detail::MethodDescriptor(221, 1, "ServiceManager", "GetServiceSchema", 2, 1), {schema, "schema", 0});
    request->SetSelectedVersion(2);
    BindingTesting::Served s = BindingTesting::Serve(stub, request->GetMessage());
    Common::Error result;
    request->ReadReply(result, *s.reply);
    ASSERT_TRUE(result.IsSuccess()) << std::hex << result.Code();
    EXPECT_EQ(component.seen, std::vector<InterfaceInfo>{Info(1, 1, 1, 1)});
    EXPECT_EQ(schema, (std::vector<InterfaceInfo>{Info(145, 3, 1, 0), Info(221, 2, 1, 0)}));
    EXPECT_EQ(BindingTesting::XPath(s.handler->body,
                                    "string(/XML_SERIALIZER/reply_ServiceManager_GetServiceSchema/schema/vector/item[2]/ID)")
                  .value,
              "221");

    for (uint32_t method : {0u, 2u}) {
        std::unique_ptr<Core::Routine> routine;
        try {
            stub.CreateRoutine(routine, method, nullptr, 0, 2, boost::weak_ptr<Core::CompletionHandler>());
            ADD_FAILURE() << "method " << method << " was served";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Binding::ErrorCode::kUnknownComponentMethod);
            EXPECT_EQ(e.NarrowText(), "ERROR_UNKNOWN_COMPONENT_METHOD");
        }
        Common::Error entry;
        uint64_t value = 0;
        stub.GetComponentInfo().GetMethodInfo(entry, method, value);
        EXPECT_EQ(entry.Code(), 0xB9000Cu) << method;
    }
}

}  // namespace
