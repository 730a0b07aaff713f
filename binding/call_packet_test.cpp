// Call bodies: the formatter header laid out by hand, the properties block, building and
// splitting request messages; the XML parts are read by xmllint and by our own reader.
#include "binding/binding_error.h"
#include "binding/call_packet.h"
#include "binding/properties_block.h"
#include "binding/request.h"
#include "binding/testing/xml_query.h"
#include "common/bytes.h"
#include "common/testing/recording_sink.h"
#include "common/trace.h"
#include "connectivity/communication/message_factory.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Binding::Detail::FormatterHeader;
using Binding::Detail::MethodDescriptor;
using Binding::Detail::ParametersPacket;
using Binding::Detail::ReadFormatterHeader;
using Binding::Detail::StubPacket;
using BindingTesting::XPath;

std::vector<uint8_t> Bytes(const Connectivity::Packet& p) { return std::vector<uint8_t>(p.Data(), p.Data() + p.Size()); }

TEST(CallBody, GoldenBytesOfTheHeaders)
{
    MethodDescriptor d(132, 2, "EventManager", "CreateQueue", 1, 1);
    uint32_t queue = 9;
    auto request = Binding::Detail::MakeRequest<uint32_t, uint32_t&>(d, {5, "type", 0}, {queue, "result", 0});
    request->SetSelectedVersion(1);
    request->SetProperty("caller", u"a<b>&\"c\"");
    std::vector<uint8_t> whole = Bytes(request->GetMessage().ConvertMessageHeaderVersion(2));

    // The request header: component 132, method 2, interface version 1; then the formatter
    // header 0x4B6C, 1, 1.
    const std::vector<uint8_t> head = {0x84, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x6C, 0x4B, 1, 0, 1, 0};
    ASSERT_GT(whole.size(), head.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + head.size()), head);

    // u32 N, then N bytes of properties packet, then the parameters packet to the end.
    const uint32_t n = Common::GetU32(whole.data() + 22);
    ASSERT_LE(26 + uint64_t(n), whole.size());
    std::vector<uint8_t> properties(whole.begin() + 26, whole.begin() + 26 + n);
    std::vector<uint8_t> parameters(whole.begin() + 26 + n, whole.end());
    // Both packets start with the byte-order mark and the declaration (flags 2).
    for (const auto* packet : {&properties, &parameters}) {
        ASSERT_GE(packet->size(), 9u);
        EXPECT_EQ(std::string(packet->begin(), packet->begin() + 9), "\xEF\xBB\xBF<?xml ");
        EXPECT_TRUE(BindingTesting::WellFormed(*packet));
    }
    EXPECT_EQ(XPath(properties, "count(/XML_SERIALIZER/ParametersMap/map/item)").value, "1");
    EXPECT_EQ(XPath(properties, "string(/XML_SERIALIZER/ParametersMap/map/item/first)").value, "caller");
    EXPECT_EQ(XPath(properties, "string(/XML_SERIALIZER/ParametersMap/map/item/second)").value, "a<b>&\"c\"");
    EXPECT_EQ(XPath(parameters, "string(/XML_SERIALIZER/request_EventManager_CreateQueue/type)").value, "5");
    EXPECT_EQ(XPath(parameters, "string(/XML_SERIALIZER/request_EventManager_CreateQueue/result)").value, "9");

    // Our own reader takes the same packets apart.
    const uint8_t* position = whole.data() + 22;
    uint64_t remaining = whole.size() - 22;
    Core::ParametersMap read;
    ASSERT_TRUE(Core::ReadPropertiesBlock(position, remaining, read));
    EXPECT_EQ(read, (Core::ParametersMap{{"caller", u"a<b>&\"c\""}}));
    EXPECT_EQ(position, whole.data() + 26 + n);
    EXPECT_EQ(remaining, parameters.size());
    auto deserializer = Serialization::CreateXMLPacketDeserializer(parameters.data(), parameters.size(), 1);
    deserializer->BeginField("request_EventManager_CreateQueue");
    uint32_t type = 0, result = 0;
    deserializer->Read("type", type);
    deserializer->Read("result", result);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(result, 9u);

    // The version-1 layout: component and method, then the same call body.
    std::vector<uint8_t> v1 = Bytes(request->GetMessage().ConvertMessageHeaderVersion(1));
    ASSERT_EQ(v1.size(), whole.size() - 8);
    EXPECT_EQ(std::vector<uint8_t>(v1.begin(), v1.begin() + 8), (std::vector<uint8_t>{0x84, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_TRUE(std::equal(v1.begin() + 8, v1.end(), whole.begin() + 16));
}

TEST(CallBody, FormatterHeaderReader)
{
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        uint16_t first, second;
    } cases[] = {
        {"exactly the header", {0x6C, 0x4B, 1, 0, 1, 0}, true, 1, 1},
        {"header and payload", {0x6C, 0x4B, 1, 0, 1, 0, 0xAA}, true, 1, 1},
        // Only the signature is checked here; whoever serves the call checks the versions.
        {"other versions", {0x6C, 0x4B, 2, 0, 0, 1}, true, 2, 0x100},
        {"five bytes", {0x6C, 0x4B, 1, 0, 1}, false, 0, 0},
        {"other signature", {0x4B, 0x6C, 1, 0, 1, 0}, false, 0, 0},
        {"nothing", {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        FormatterHeader h;
        h.Signature = 0x1111;
        h.FirstVersion = 0x2222;
        h.SecondVersion = 0x3333;
        const uint8_t* after = ReadFormatterHeader(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), h);
        if (c.accepted) {
            EXPECT_EQ(after, c.bytes.data() + 6) << c.what;
            EXPECT_EQ(h.Signature, 0x4B6C) << c.what;
            EXPECT_EQ(h.FirstVersion, c.first) << c.what;
            EXPECT_EQ(h.SecondVersion, c.second) << c.what;
            EXPECT_EQ(h.IsCurrentVersion(), c.first == 1 && c.second == 1) << c.what;
        } else {
            EXPECT_EQ(after, nullptr) << c.what;
            EXPECT_EQ(h.Signature, 0x1111) << c.what << ": the header is untouched";
            EXPECT_EQ(h.FirstVersion, 0x2222) << c.what;
        }
    }
}

std::unique_ptr<Communication::RequestMessage> MessageWithBody(const std::vector<uint8_t>& body)
{
    Communication::RequestHeader header;
    header.componentId = 7;
    header.methodId = 1;
    return Communication::CreateMessageFactory()->CreateRequest(header, body.data(), body.size());
}

TEST(CallBody, SplittingRefusesABodyWithoutItsHeader)
{
    for (const std::vector<uint8_t>& body : {std::vector<uint8_t>{0x6C, 0x4B, 1, 0, 1},
                                             std::vector<uint8_t>{0x6D, 0x4B, 1, 0, 1, 0, 0, 0, 0, 0},
                                             std::vector<uint8_t>{}}) {
        auto message = MessageWithBody(body);
        Core::ParametersMap properties{{"kept", u"yes"}};
        std::unique_ptr<ParametersPacket> parameters(new ParametersPacket("ab", 2));
        try {
            Binding::Detail::SplitRequestMessage(*message, properties, parameters);
            ADD_FAILURE() << "a body of " << body.size() << " bytes was split";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0xAD0001u);
            EXPECT_EQ(e.NarrowText(), "Wrong formatter version.");
        }
        EXPECT_EQ(properties.size(), 1u);
        ASSERT_NE(parameters, nullptr);
        EXPECT_EQ(parameters->Size(), 2u);
    }
}

TEST(CallBody, SplittingGivesBackThePropertiesAndParameters)
{
    const std::string params = "<parameters/>";
    auto message = std::unique_ptr<Communication::RequestMessage>();
    MethodDescriptor d(7, 3, "C", "M", 1, 1);
    Binding::Detail::BuildRequestMessage(message, d, {{"a", u"1"}, {"b", u"2"}},
                                         StubPacket(params.data(), params.size()));
    EXPECT_EQ(message->GetComponentId(), 7u);
    EXPECT_EQ(message->GetMethodId(), 3u);
    EXPECT_EQ(message->GetInterfaceVersion(), Binding::Detail::kVersionNotSelected);
    Core::ParametersMap properties;
    std::unique_ptr<ParametersPacket> parameters(new ParametersPacket("old", 3));
    Binding::Detail::SplitRequestMessage(*message, properties, parameters);
    EXPECT_EQ(properties, (Core::ParametersMap{{"a", u"1"}, {"b", u"2"}}));
    ASSERT_NE(parameters, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parameters->Data()), parameters->Size()), params);

    // A header and a properties block, nothing behind: an empty parameters packet.
    Binding::Detail::BuildRequestMessage(message, d, {}, StubPacket(nullptr, 0));
    Binding::Detail::SplitRequestMessage(*message, properties, parameters);
    EXPECT_TRUE(properties.empty());
    EXPECT_EQ(parameters->Size(), 0u);
    EXPECT_EQ(parameters->Data(), nullptr);
}

// The message built over parameter bytes it takes over carries the same call body as one
// built over a copy of them, and the split in place views the message's bytes.
TEST(CallBody, AMessageOverMovedParametersIsTheSameAndSplitsInPlace)
{
    MethodDescriptor d(7, 3, "C", "M", 1, 1);
    const Core::ParametersMap properties{{"a", u"1"}};
    for (const std::string& params : {std::string("<parameters/>"), std::string(70000, 'p'), std::string()}) {
        SCOPED_TRACE(params.size());
        std::unique_ptr<Communication::RequestMessage> copied, moved;
        Binding::Detail::BuildRequestMessage(copied, d, properties, StubPacket(params.data(), params.size()));
        std::vector<uint8_t> taken(params.begin(), params.end());
        Binding::Detail::BuildRequestMessage(moved, d, properties, std::move(taken));
        for (uint8_t version : {2, 1}) {
            EXPECT_EQ(Bytes(moved->ConvertMessageHeaderVersion(version)),
                      Bytes(copied->ConvertMessageHeaderVersion(version)));
        }
        EXPECT_EQ(moved->GetInterfaceVersion(), copied->GetInterfaceVersion());

        Core::ParametersMap read;
        StubPacket view(nullptr, 0);
        Binding::Detail::SplitRequestMessage(*copied, read, view);
        EXPECT_EQ(read, properties);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Size()), params);
        const Connectivity::Packet& body = copied->GetBody();
        EXPECT_EQ(view.Data(), body.Data() + body.Size() - params.size()) << "a view on the message";
    }
}

TEST(CallBody, PacketsOwnOrViewTheirBytes)
{
    ParametersPacket none(nullptr, 0);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(none.Data(), nullptr);
    ParametersPacket zero("abc", 0);
    EXPECT_EQ(zero.Data(), nullptr);

    std::string bytes = "abc";
    ParametersPacket copy(bytes.data(), bytes.size());
    StubPacket view(bytes.data(), bytes.size());
    bytes[0] = 'x';
    EXPECT_EQ(copy.Data()[0], 'a');
    EXPECT_EQ(view.Data()[0], 'x');
    EXPECT_EQ(view.Size(), 3u);
}

// ---- the properties block -----------------------------------------------------------------

TEST(PropertiesBlock, AnEmptyMapStillMakesAPacket)
{
    std::vector<uint8_t> block = Core::WritePropertiesBlock({});
    ASSERT_GT(block.size(), 4u);
    EXPECT_EQ(Common::GetU32(block.data()), block.size() - 4);
    std::vector<uint8_t> packet(block.begin() + 4, block.end());
    EXPECT_EQ(XPath(packet, "count(/XML_SERIALIZER/ParametersMap)").value, "1");
    EXPECT_EQ(XPath(packet, "count(/XML_SERIALIZER/ParametersMap/map/item)").value, "0");

    // Exactly 4 + N bytes: read, and nothing remains.
    const uint8_t* position = block.data();
    uint64_t remaining = block.size();
    Core::ParametersMap map{{"stale", u"x"}};
    EXPECT_TRUE(Core::ReadPropertiesBlock(position, remaining, map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(position, block.data() + block.size());
}

TEST(PropertiesBlock, ALengthPastTheBodyIsRefusedBeforeAnythingIsRead)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    std::vector<uint8_t> block = Core::WritePropertiesBlock({{"k", u"v"}});
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"three bytes", {1, 0, 0}},
        {"no bytes", {}},
        {"one byte short", std::vector<uint8_t>(block.begin(), block.end() - 1)},
        {"a huge length", {0xFF, 0xFF, 0xFF, 0xFF, '<'}},
    };
    for (const auto& c : cases) {
        const uint8_t* start = c.bytes.empty() ? nullptr : c.bytes.data();
        const uint8_t* position = start;
        uint64_t remaining = c.bytes.size();
        Core::ParametersMap map;
        EXPECT_FALSE(Core::ReadPropertiesBlock(position, remaining, map)) << c.what;
        EXPECT_EQ(position, start) << c.what;
        EXPECT_EQ(remaining, c.bytes.size()) << c.what;
        EXPECT_TRUE(map.empty()) << c.what;
    }
    EXPECT_EQ(log->Count(1, 0xB7000C), 4u);
}

TEST(PropertiesBlock, APacketThatDoesNotReadIsPassedOver)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    const std::vector<uint8_t> bytes = {3, 0, 0, 0, 'x', 'y', 'z', 'P'};
    const uint8_t* position = bytes.data();
    uint64_t remaining = bytes.size();
    Core::ParametersMap map;
    EXPECT_FALSE(Core::ReadPropertiesBlock(position, remaining, map));
    EXPECT_EQ(position, bytes.data() + 7);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(log->Count(1, Serialization::ErrorCode::kInvalidPacket), 1u);
}

TEST(PropertiesBlock, PropertiesThatCannotBeWrittenKeepTheParametersInPlace)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    // XML cannot carry U+0001.
    Core::ParametersMap bad{{"k", u"a\x01"}};
    EXPECT_TRUE(Core::WritePropertiesBlock(bad).empty());
    EXPECT_EQ(log->Errors().size(), 1u);

    const std::string params = "<p/>";
    std::vector<uint8_t> body = Binding::Detail::BuildCallBody(bad, StubPacket(params.data(), params.size()));
    EXPECT_EQ(body, (std::vector<uint8_t>{0x6C, 0x4B, 1, 0, 1, 0, 0, 0, 0, 0, '<', 'p', '/', '>'}));
    auto message = MessageWithBody(body);
    Core::ParametersMap properties;
    std::unique_ptr<ParametersPacket> parameters;
    Binding::Detail::SplitRequestMessage(*message, properties, parameters);
    EXPECT_TRUE(properties.empty());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parameters->Data()), parameters->Size()), params);
}

}  // namespace
