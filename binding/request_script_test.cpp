// Request scripts: the record saved and loaded, checked field by field against a writer and
// reader of the documented record, xmllint and the base64 tool; refused records; scripts
// turned back into requests and served.
#include "binding/binding_error.h"
#include "binding/request_script.h"
#include "binding/testing/calculator.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "common/base64.h"
#include "serialization/generic_forms.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace BindingTesting;
using Binding::RequestScript;

// The record as the documentation gives it, written and read field by field.
struct Record {
    uint32_t componentId = 0;
    std::string componentName;
    uint32_t methodId = 0;
    std::string methodName;
    uint64_t size = 0;
    std::string body;
    uint64_t highest = 0, lowest = 0, selected = 0;

    void Write(Serialization::Serializer& s) const
    {
        s.BeginField("component_id");
        s.Write(Serialization::FieldInfo(), componentId);
        s.EndField("component_id");
        s.Write("component_name", componentName);
        s.BeginField("method_id");
        s.Write(Serialization::FieldInfo(), methodId);
        s.EndField("method_id");
        s.Write("method_name", methodName);
        s.Write("packet_body_size", size);
        s.Write("packet_body", body);
        s.Write("interface_client_version", highest);
        s.Write("interface_since_version", lowest);
        s.Write("interface_version", selected);
    }
    void Read(Serialization::Deserializer& d)
    {
        d.BeginField("component_id");
        d.Read(Serialization::FieldInfo(), componentId);
        d.EndField("component_id");
        d.Read("component_name", componentName);
        d.BeginField("method_id");
        d.Read(Serialization::FieldInfo(), methodId);
        d.EndField("method_id");
        d.Read("method_name", methodName);
        d.Read("packet_body_size", size);
        d.Read("packet_body", body);
        d.Read("interface_client_version", highest);
        d.Read("interface_since_version", lowest);
        d.Read("interface_version", selected);
        EXPECT_TRUE(d.GetNextFieldName().empty()) << "a tenth field: " << d.GetNextFieldName();
    }
    bool operator==(const Record& o) const
    {
        return componentId == o.componentId && componentName == o.componentName && methodId == o.methodId &&
               methodName == o.methodName && size == o.size && body == o.body && highest == o.highest &&
               lowest == o.lowest && selected == o.selected;
    }
};

// The packet of a task holding the script in its field "script".
std::vector<uint8_t> Save(const RequestScript& script)
{
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("script");
    script.Serialize(*s);
    s->EndField("script");
    return s->GetOutput();
}

std::vector<uint8_t> Save(const Record& record)
{
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("script");
    record.Write(*s);
    s->EndField("script");
    return s->GetOutput();
}

Record ReadRecord(const std::vector<uint8_t>& packet)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 0);
    d->BeginField("script");
    Record r;
    r.Read(*d);
    return r;
}

void Load(RequestScript& script, const std::vector<uint8_t>& packet)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 0);
    d->BeginField("script");
    script.Deserialize(*d);
    d->EndField("script");
}

std::unique_ptr<RequestScript> AddScript(uint32_t a, uint32_t b)
{
    uint32_t sum = 0;
    auto add = MakeAddRequest(a, b, sum);
    add->SetProperty("origin", u"policy");
    return RequestScript::FromRequest(*add);
}

std::string Field(const std::vector<uint8_t>& packet, const char* name)
{
    return XPath(packet, std::string("string(/XML_SERIALIZER/script/") + name + ")").value;
}

const char* const kFields[] = {"component_id",     "component_name",           "method_id",
                               "method_name",      "packet_body_size",         "packet_body",
                               "interface_client_version", "interface_since_version", "interface_version"};

TEST(RequestScript, SavedLoadedAndSavedAgainIsFieldForFieldTheSame)
{
    std::unique_ptr<RequestScript> script = AddScript(2, 3);
    script->SetSelectedVersion(2);
    std::vector<uint8_t> first = Save(*script);
    RequestScript loaded;
    Load(loaded, first);
    std::vector<uint8_t> second = Save(loaded);

    EXPECT_TRUE(ReadRecord(first) == ReadRecord(second));
    for (const char* field : kFields)
        EXPECT_EQ(Field(first, field), Field(second, field)) << field;
    // No field carries a version of its own.
    EXPECT_EQ(XPath(first, "count(//@version)").value, "0");
    EXPECT_EQ(XPath(first, "count(/XML_SERIALIZER/script/*)").value, "9");
    EXPECT_EQ(loaded.Descriptor().SelectedVersion, 2u);
    EXPECT_EQ(loaded.Properties(), (Core::ParametersMap{{"origin", u"policy"}}));
}

TEST(RequestScript, TheRecordHoldsThePackedRequestInTheFirstLayout)
{
    std::unique_ptr<RequestScript> script = AddScript(2, 3);
    std::vector<uint8_t> packet = Save(*script);
    EXPECT_TRUE(WellFormed(packet));
    EXPECT_EQ(Field(packet, "component_id"), "4001");
    EXPECT_EQ(Field(packet, "component_name"), "Calculator");
    EXPECT_EQ(Field(packet, "method_id"), "1");
    EXPECT_EQ(Field(packet, "method_name"), "Add");
    EXPECT_EQ(Field(packet, "interface_client_version"), "2");
    EXPECT_EQ(Field(packet, "interface_since_version"), "1");
    // Not selected: all ones.
    EXPECT_EQ(Field(packet, "interface_version"), "18446744073709551615");

    // The size is the length of what the Base64 text decodes to, by the base64 tool.
    const std::string body = Field(packet, "packet_body");
    TestShell::Result length = TestShell::Run("printf %s '" + body + "' | base64 -d | wc -c");
    ASSERT_EQ(length.status, 0);
    EXPECT_EQ(std::stoull(length.output), std::stoull(Field(packet, "packet_body_size")));

    // u32 component, u32 method, then the call body's formatter header.
    std::vector<uint8_t> packed;
    ASSERT_TRUE(Common::Base64Decode(body, packed));
    ASSERT_GT(packed.size(), 14u);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 14),
              (std::vector<uint8_t>{0xA1, 0x0F, 0, 0, 1, 0, 0, 0, 0x6C, 0x4B, 1, 0, 1, 0}));
}

TEST(RequestScript, AFreshRequestLoadsUnselected)
{
    std::unique_ptr<RequestScript> script = AddScript(1, 1);
    RequestScript loaded;
    Load(loaded, Save(*script));
    EXPECT_EQ(loaded.GetSelectedVersion(), Binding::Detail::kVersionNotSelected);
    EXPECT_EQ(loaded.GetHighestVersion(), 2u);
    EXPECT_EQ(loaded.GetLowestVersion(), 1u);
    EXPECT_EQ(loaded.GetComponentId(), kCalculatorId);
    ASSERT_NE(loaded.Parameters(), nullptr);
    ASSERT_NE(script->Parameters(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(loaded.Parameters()->Data(), loaded.Parameters()->Data() + loaded.Parameters()->Size()),
              std::vector<uint8_t>(script->Parameters()->Data(),
                                   script->Parameters()->Data() + script->Parameters()->Size()));
}

TEST(RequestScript, RecordsThatDoNotHoldTogetherAreRefused)
{
    std::unique_ptr<RequestScript> source = AddScript(2, 3);
    const Record good = ReadRecord(Save(*source));
    std::vector<uint8_t> packed;
    ASSERT_TRUE(Common::Base64Decode(good.body, packed));
    std::vector<uint8_t> badSignature = packed;
    badSignature[8] = 0x6D;

    const struct {
        const char* what;
        std::function<void(Record&)> tamper;
        uint32_t code;
    } cases[] = {
        {"size one larger", [](Record& r) { r.size += 1; }, 0xAD0001},
        {"size one smaller", [](Record& r) { r.size -= 1; }, 0xAD0001},
        {"a huge size", [](Record& r) { r.size = ~0ull; }, 0xAD0001},
        {"size 0 with a body", [](Record& r) { r.size = 0; }, 0xAD0001},
        {"a size without a body", [](Record& r) { r.body.clear(); }, 0xAD0001},
        {"a body cut short", [](Record& r) { r.body.resize(r.body.size() - 4); }, 0xAD0001},
        {"a body that is no Base64", [](Record& r) { r.body[5] = '*'; }, 0xAD0001},
        {"a packed request shorter than its header",
         [](Record& r) {
             r.body = Common::Base64Encode(std::string("\xA1\x0F\0\0", 4));
             r.size = 4;
         },
         0xAD0001},
        {"another signature",
         [&](Record& r) {
             r.body = Common::Base64Encode(badSignature);
             r.size = badSignature.size();
         },
         0xAD0001},
        {"a selected version below the range", [](Record& r) { r.selected = 0; }, 0xAD0017},
        {"a selected version above the range", [](Record& r) { r.selected = 3; }, 0xAD0017},
        {"a lowest version above the highest", [](Record& r) { r.lowest = 3, r.selected = 2; }, 0xAD0017},
    };
    for (const auto& c : cases) {
        Record r = good;
        c.tamper(r);
        RequestScript script;
        Load(script, Save(*AddScript(7, 8)));
        const std::vector<uint8_t> before = Save(script);
        try {
            Load(script, Save(r));
            ADD_FAILURE() << c.what << " was loaded";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
        }
        // The script is as it was.
        EXPECT_EQ(Save(script), before) << c.what;
    }

    // The untampered record loads.
    RequestScript script;
    Load(script, Save(good));
    EXPECT_EQ(script.Properties().size(), 1u);
}

TEST(RequestScript, AMissingFieldIsTheReadersError)
{
    auto s = Serialization::CreateXMLPacketSerializer(2);
    s->BeginField("script");
    s->BeginField("component_id");
    s->Write(Serialization::FieldInfo(), uint32_t(1));
    s->EndField("component_id");
    s->EndField("script");
    RequestScript script;
    try {
        Load(script, s->GetOutput());
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Serialization::ErrorCode::kInconsistentDeserialize);
    }
    EXPECT_EQ(script.GetComponentId(), 0u);
}

TEST(RequestScript, AnEmptyBodyMeansNoPropertiesAndNoParameters)
{
    Record r;
    r.componentId = 5;
    r.componentName = "C";
    r.methodId = 2;
    r.methodName = "M";
    r.highest = 1;
    r.lowest = 1;
    r.selected = ~0ull;
    RequestScript script;
    Load(script, Save(r));
    EXPECT_EQ(script.GetComponentId(), 5u);
    EXPECT_TRUE(script.Properties().empty());
    EXPECT_EQ(script.Parameters(), nullptr);
    // It still makes a message: the header and an empty properties block.
    const Connectivity::Packet& body = script.GetMessage().GetBody();
    EXPECT_GT(body.Size(), 10u);
}

// A request of neither kind.
class ForeignRequest : public Binding::Request {
public:
    void SetProperty(const std::string&, const std::u16string&) override {}
    Communication::RequestMessage& GetMessage() override { throw Common::Error(1, 1); }
    void ReadReply(Common::Error&, Communication::ReplyMessage&) override {}
    uint64_t GetSelectedVersion() const override { return 1; }
    void SetSelectedVersion(uint64_t) override {}
    uint64_t GetHighestVersion() const override { return 1; }
    uint64_t GetLowestVersion() const override { return 1; }
    uint32_t GetComponentId() const override { return 99; }
};

class OtherScript : public Core::Script {
public:
    void Serialize(Serialization::Serializer&) const override {}
    void Deserialize(Serialization::Deserializer&) override {}
    uint32_t GetClassID() const override { return 3; }
    uint32_t GetScriptKind() const override { return 2; }
};

TEST(RequestScript, CopiesAreIndependent)
{
    std::unique_ptr<RequestScript> source = AddScript(2, 3);
    std::unique_ptr<RequestScript> copy = RequestScript::FromRequest(*source);
    copy->SetProperty("origin", u"changed");
    copy->SetProperty("more", u"x");
    EXPECT_EQ(source->Properties(), (Core::ParametersMap{{"origin", u"policy"}}));
    ASSERT_NE(copy->Parameters(), nullptr);
    EXPECT_NE(copy->Parameters(), source->Parameters());
    EXPECT_NE(copy->Parameters()->Data(), source->Parameters()->Data());

    ForeignRequest foreign;
    std::unique_ptr<RequestScript> empty = RequestScript::FromRequest(foreign);
    EXPECT_EQ(empty->GetComponentId(), 0u);
    EXPECT_EQ(empty->Parameters(), nullptr);

    std::unique_ptr<Binding::Request> request = RequestScript::ToRequest(*source);
    ASSERT_NE(request, nullptr);
    EXPECT_NE(dynamic_cast<RequestScript*>(request.get()), source.get());
    EXPECT_EQ(request->GetComponentId(), kCalculatorId);
    EXPECT_EQ(RequestScript::ToRequest(OtherScript()), nullptr);
}

TEST(RequestScript, StoredThroughTheObjectFactory)
{
    ASSERT_TRUE(Serialization::CreateObjectByClassID(2) != nullptr);
    boost::shared_ptr<Core::Script> stored(AddScript(4, 5).release());
    EXPECT_EQ(stored->GetClassID(), 2u);
    EXPECT_EQ(stored->GetScriptKind(), 1u);
    auto s = Serialization::CreateXMLPacketSerializer(2);
    Serialization::SaveField(*s, "Script", stored);
    std::vector<uint8_t> packet = s->GetOutput();
    EXPECT_EQ(XPath(packet, "string(/XML_SERIALIZER/Script/shared_ptr/ClassID)").value, "2");

    boost::shared_ptr<Core::Script> back;
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), packet.size(), 0);
    Serialization::LoadField(*d, "Script", back);
    ASSERT_NE(back, nullptr);
    auto* script = dynamic_cast<RequestScript*>(back.get());
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->Descriptor().MethodName, "Add");
}

TEST(RequestScript, ARecordedCallRunsLikeALiveOne)
{
    Calculator calculator;
    CalculatorStub stub(calculator);
    std::unique_ptr<RequestScript> recorded = AddScript(2, 3);
    RequestScript loaded;
    Load(loaded, Save(*recorded));
    std::unique_ptr<Binding::Request> request = RequestScript::ToRequest(loaded);
    request->SetSelectedVersion(2);
    request->SetProperty("{A39E6CDD-F057-4473-A1D2-CEADE12352B9}", u"job");
    Served s = Serve(stub, request->GetMessage());
    EXPECT_EQ(s.interfaceVersion, 2u);
    EXPECT_EQ(s.properties.at("origin"), u"policy");
    EXPECT_EQ(s.properties.at("{A39E6CDD-F057-4473-A1D2-CEADE12352B9}"), u"job");
    Common::Error result(1, 1);
    request->ReadReply(result, *s.reply);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(XPath(s.handler->body, "string(/XML_SERIALIZER/reply_Calculator_Add/sum)").value, "5");

    // A method's failure is the result; so is the reply's own error.
    uint32_t out = 0;
    auto fail = MakeFailRequest(out);
    std::unique_ptr<RequestScript> failing = RequestScript::FromRequest(*fail);
    calculator.behaviour = Calculator::kReturnError;
    calculator.failure = Common::Error(5, 0x00A10003, "refused");
    Served f = Serve(stub, failing->GetMessage());
    failing->ReadReply(result, *f.reply);
    EXPECT_EQ(result.Code(), 0x00A10003u);
    failing->ReadReply(result, *MakeReply(Common::Error(6, 0x00AE0001), {}));
    EXPECT_EQ(result.Code(), 0x00AE0001u);
}

}  // namespace
