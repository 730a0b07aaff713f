#include "configuration/records/category_bodies.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "configuration/records/testing/packets.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

class CategoryBodies : public SerializationTesting::StateFixture {};

TypedRecord<CentralizedConfiguration> Centralized(const CentralizedConfiguration& r = CentralizedConfiguration())
{
    return TypedRecord<CentralizedConfiguration>(r, SaveCentralizedConfiguration, LoadCentralizedConfiguration);
}

TypedRecord<std::list<WolProxy>> Proxies(const std::list<WolProxy>& r)
{
    return TypedRecord<std::list<WolProxy>>(r, SaveWolProxyList, LoadWolProxyList);
}

std::vector<std::string> Hosts(const std::list<WolProxy>& proxies)
{
    std::vector<std::string> hosts;
    for (const WolProxy& p : proxies)
        hosts.push_back(p.Host);
    return hosts;
}

TEST_F(CategoryBodies, AFreshCentralizedBodyCollectsLogsAndTakesPart)
{
    std::vector<uint8_t> packet = Packet(Centralized(), "impl", 3);
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//impl/CollectingLogs/TraceState)").value, "1");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//impl/CollectingLogs/TraceLevel)").value, "2");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//impl/CollectingLogs/IsGlobalConfigurationUsed)").value, "1");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(//impl/CustomerExperience/ParticipateInVCEP)").value, "1");
    // Unlike the trace settings elsewhere.
    EXPECT_FALSE(CentralizedConfiguration().CollectingLogs == TraceSettings());
}

TEST_F(CategoryBodies, BothNamesOfTheCentralizedBodyWriteTheSame)
{
    CentralizedConfiguration r;
    r.WolProxyList = {FilledProxy("x")};
    auto a = Serialization::CreateXMLPacketSerializer(0);
    auto b = Serialization::CreateXMLPacketSerializer(0);
    EXPECT_EQ(&SaveCentralizedRecord(*a, r), a.get());
    SaveCentralizedConfiguration(*b, r);
    EXPECT_EQ(a->GetOutput(), b->GetOutput());
    std::string packet = Text(a->GetOutput());
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 3);
    CentralizedConfiguration back;
    EXPECT_EQ(&LoadCentralizedRecord(*d, back), d.get());
    EXPECT_TRUE(back == r);
}

TEST_F(CategoryBodies, ProxiesReadBackInOrder)
{
    std::list<WolProxy> three = {FilledProxy("first"), FilledProxy("second"), FilledProxy("third")};
    three.back().ProxyCredentials = Common::Credentials{u"other", u"pw"};
    std::string packet = Text(Packet(Proxies(three), "WolProxyList", 1));
    auto back = Proxies({FilledProxy("old")});
    Read(packet, "WolProxyList", 1, back);
    EXPECT_EQ(Hosts(back.Value), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(back.Value == three);
}

TEST_F(CategoryBodies, AnEmptyListEmptiesAFilledOne)
{
    for (uint64_t version : {0, 3}) {
        auto list = Proxies({FilledProxy("a"), FilledProxy("b")});
        Read("<XML_SERIALIZER><WolProxyList><list/></WolProxyList></XML_SERIALIZER>", "WolProxyList", version, list);
        EXPECT_TRUE(list.Value.empty()) << version;

        auto body = Centralized();
        body.Value.WolProxyList = {FilledProxy("a")};
        std::vector<uint8_t> empty = Packet(Centralized(), "impl", 3);
        Read(EditedPacket(empty, "impl").SetVersion(version).Packet(), "impl", 0, body);
        EXPECT_TRUE(body.Value.WolProxyList.empty()) << version;
    }
}

// The list has no guard of its own: a failure inside passes on at once, leaving what was
// read; the body's guard decides, by the version, whether that ends the body.
TEST_F(CategoryBodies, AFailureInTheListPassesOn)
{
    const std::string items =
        "<item version=\"3\"><Host>a</Host><ProxyCredentials><UserName/><Password/></ProxyCredentials></item>"
        "<item version=\"3\"><Host>b</Host><ProxyCredentials><UserName/><Password/></ProxyCredentials></item>"
        "<item version=\"3\"><ProxyCredentials><UserName/><Password/></ProxyCredentials></item>";
    auto list = Proxies({});
    EXPECT_EQ(CodeOf([&] {
                  Read("<XML_SERIALIZER><L><list>" + items + "</list></L></XML_SERIALIZER>", "L", 0, list);
              }),
              0x9c0002u);
    ASSERT_EQ(list.Value.size(), 3u);
    EXPECT_EQ(Hosts(list.Value), (std::vector<std::string>{"a", "b", ""}));

    // No "list" at all fails even at version 0.
    EXPECT_EQ(CodeOf([&] { Read("<XML_SERIALIZER><L/></XML_SERIALIZER>", "L", 0, list); }), 0x9c0002u);

    // Inside a body of version 2 the failure is dropped, and so is the missing
    // "CustomerExperience" after it; at version 3 the body fails.
    std::string fresh = Text(Packet(Centralized(), "impl", 3));
    fresh.replace(fresh.find("<list/>"), 7, "<list>" + items + "</list>");
    std::vector<uint8_t> withItems(fresh.begin(), fresh.end());
    auto centralized = Centralized();
    centralized.Value.CustomerExperience.ParticipateInVCEP = false;
    Read(EditedPacket(withItems, "impl").Remove("CustomerExperience").SetVersion(2).Packet(), "impl", 0, centralized);
    EXPECT_EQ(Hosts(centralized.Value.WolProxyList), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_FALSE(centralized.Value.CustomerExperience.ParticipateInVCEP);
    EXPECT_EQ(CodeOf([&] { Read(EditedPacket(withItems, "impl").SetVersion(3).Packet(), "impl", 0, centralized); }),
              0x9c0002u);
}

TEST_F(CategoryBodies, TheStorageServerBodyIsReadAtTheVersionOfItsHolder)
{
    StorageServerConfiguration filled;
    filled.DatabasePath = u"D:\\db";
    filled.LocationDatabaseFreeSpaceErrorLimit = 7;
    TypedRecord<StorageServerConfiguration> r(filled, SaveStorageServerConfiguration, LoadStorageServerConfiguration);
    // Written under any word, it carries no mark of its own.
    std::vector<uint8_t> packet = Packet(r, "impl", 0);
    EXPECT_EQ(BindingTesting::XPath(packet, "count(//*[@version])").value, "0");
    // Old data without the last limit: kept at version 0, refused under a holder of version 1.
    std::string old = EditedPacket(packet, "impl").Remove("LocationDatabaseFreeSpaceErrorLimit").Packet();
    TypedRecord<StorageServerConfiguration> back(StorageServerConfiguration(), SaveStorageServerConfiguration,
                                                 LoadStorageServerConfiguration);
    Read(old, "impl", 0, back);
    EXPECT_EQ(back.Value.DatabasePath, u"D:\\db");
    EXPECT_EQ(back.Value.LocationDatabaseFreeSpaceErrorLimit, 0u);
    EXPECT_EQ(CodeOf([&] { Read(old, "impl", 1, back); }), 0x9c0002u);
}

}  // namespace
