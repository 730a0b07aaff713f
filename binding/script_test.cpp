// Script pointers in their stored form: empty pointers, scripts of a registered class,
// class numbers without a factory, objects that are no script, and the destination left as
// it was when reading fails.
#include "binding/request_script.h"
#include "binding/script.h"
#include "binding/testing/calculator.h"
#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

using CommonTesting::CodeOf;

// A record of the object factory that is no script.
class Note : public Serialization::Serializable {
public:
    static constexpr uint32_t kClassId = 0x5C0001;
    void Serialize(Serialization::Serializer& s) const override { s.Write("Text", std::string("n")); }
    void Deserialize(Serialization::Deserializer& d) override
    {
        std::string text;
        d.Read("Text", text);
    }
    uint32_t GetClassID() const override { return kClassId; }
};

std::vector<uint8_t> Save(const Core::ScriptPtr& script)
{
    auto s = Serialization::CreateXMLPacketSerializer(0);
    Serialization::SerializerFieldScope field(*s, "script");
    Core::SaveScriptPtr(*s, script);
    field.Close();
    return s->GetOutput();
}

// Reads the "script" field of the packet whose root holds `body`.
uint32_t Load(const std::string& body, Core::ScriptPtr& script)
{
    const std::string packet = "<XML_SERIALIZER><script>" + body + "</script></XML_SERIALIZER>";
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    return CodeOf([&] {
        Serialization::DeserializerFieldScope field(*d, "script");
        Core::LoadScriptPtr(*d, script);
        field.Close();
    });
}

Core::ScriptPtr AddScript()
{
    uint32_t sum = 0;
    auto add = BindingTesting::MakeAddRequest(2, 3, sum);
    add->SetProperty("origin", u"policy");
    return Core::ScriptPtr(Binding::RequestScript::FromRequest(*add).release());
}

TEST(ScriptPtr, AnEmptyPointerIsAnEmptyField)
{
    std::vector<uint8_t> packet = Save(Core::ScriptPtr());
    EXPECT_EQ(std::string(packet.begin(), packet.end()),
              "<XML_SERIALIZER>\r\n  <script>\r\n    <shared_ptr/>\r\n  </script>\r\n</XML_SERIALIZER>\r\n");
    Core::ScriptPtr read = AddScript();
    EXPECT_EQ(Load("<shared_ptr/>", read), 0u);
    EXPECT_FALSE(read);
}

TEST(ScriptPtr, ARequestScriptReadsBackEqual)
{
    Core::ScriptPtr script = AddScript();
    std::vector<uint8_t> packet = Save(script);
    EXPECT_TRUE(BindingTesting::WellFormed(packet));
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/script/shared_ptr/ClassID)").value, "2");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/script/shared_ptr/Object/method_name)").value, "Add");

    const std::string text(packet.begin(), packet.end());
    const std::string open = "<script>", close = "</script>";
    const size_t from = text.find(open) + open.size();
    Core::ScriptPtr read;
    ASSERT_EQ(Load(text.substr(from, text.find(close) - from), read), 0u);
    auto* request = dynamic_cast<Binding::RequestScript*>(read.get());
    ASSERT_NE(request, nullptr);
    const auto& original = dynamic_cast<const Binding::RequestScript&>(*script);
    EXPECT_EQ(request->PackedRequest(), original.PackedRequest());
    EXPECT_EQ(request->Properties(), original.Properties());
    EXPECT_EQ(request->GetScriptKind(), Core::kRequestScriptKind);
    EXPECT_EQ(Save(read), packet);
}

TEST(ScriptPtr, ReadsForeignAndBrokenForms)
{
    ASSERT_TRUE(Serialization::RegisterObjectFactory(Note::kClassId,
                                                     boost::make_shared<Serialization::SimpleFactory<Note>>()));
    const std::string note = std::to_string(Note::kClassId);
    const struct {
        const char* name;
        std::string body;
        uint32_t code;
        bool emptied;  // else the destination is as it was
    } cases[] = {
        {"a first field other than the class", "<shared_ptr><Object/></shared_ptr>", 0, true},
        {"an object that is no script", "<shared_ptr><ClassID>" + note + "</ClassID><Object><Text>x</Text></Object></shared_ptr>",
         0, true},
        {"class 0", "<shared_ptr><ClassID>0</ClassID><Object/></shared_ptr>", 0x9c0006, false},
        {"a class without a factory", "<shared_ptr><ClassID>1</ClassID><Object/></shared_ptr>", 0x9c0005, false},
        {"a class that is no number", "<shared_ptr><ClassID>two</ClassID><Object/></shared_ptr>", 0x9c0004, false},
        {"no object", "<shared_ptr><ClassID>2</ClassID></shared_ptr>", 0x9c0002, false},
        {"an object its class cannot read", "<shared_ptr><ClassID>2</ClassID><Object/></shared_ptr>", 0x9c0002, false},
        {"no pointer field", "<raw_ptr/>", 0x9c0002, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Core::ScriptPtr before = AddScript();
        Core::ScriptPtr script = before;
        EXPECT_EQ(Load(c.body, script), c.code);
        EXPECT_EQ(script, c.emptied ? Core::ScriptPtr() : before);
    }
}

TEST(ScriptPtr, ErrorsCarryTheirCatalogueTexts)
{
    const struct {
        const char* classId;
        uint32_t text;
    } cases[] = {{"0", 2198}, {"1", 2194}};
    for (const auto& c : cases) {
        const std::string packet = std::string("<XML_SERIALIZER><script><shared_ptr><ClassID>") + c.classId +
                                   "</ClassID><Object/></shared_ptr></script></XML_SERIALIZER>";
        auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
        d->BeginField("script");
        Core::ScriptPtr script;
        try {
            Core::LoadScriptPtr(*d, script);
            ADD_FAILURE() << c.classId;
        } catch (const Common::Error& e) {
            uint32_t number = 0;
            EXPECT_TRUE(e.CatalogueNumber(number)) << c.classId;
            EXPECT_EQ(number, c.text) << c.classId;
        }
    }
}

}  // namespace
