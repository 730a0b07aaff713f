// The machine description's written forms: the packet text laid out by hand, the version
// marks, and the readers' guards.
#include "machine/machine_records.h"

#include "common/testing/recording_sink.h"
#include "common/trace.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

namespace {

using namespace MachineManagement;
using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

const char kDefaultOS[] =
    "<Name/><VersionMajor>0</VersionMajor><VersionMinor>0</VersionMinor><OSType>1</OSType>"
    "<OSCaps>0</OSCaps><ServicePack>0</ServicePack><ArchitectureEdition>1</ArchitectureEdition>"
    "<SuiteMask>0</SuiteMask><ProductType>0</ProductType>";

std::string MarkedInfo(const char* mark3)
{
    return std::string("<Name>m</Name><OriginalName/><OS") + mark3 + ">" + kDefaultOS +
           "</OS><Architecture/><Role><MachineRole>ROLE_ZDM</MachineRole></Role>"
           "<Hardware" + mark3 + "><ProcessorName/><ProcessorFrequency>0</ProcessorFrequency>"
           "<MemorySize>0</MemorySize><MacAddresses><vector/></MacAddresses></Hardware>"
           "<CentralizedInfo" + mark3 + "><ZdmID>00000000-0000-0000-0000-000000000000</ZdmID><ZdmHost/>"
           "<LastZdmConnectionTime>0</LastZdmConnectionTime></CentralizedInfo>"
           "<Agents><list><item" + mark3 + "><Name>A</Name><Version>1.0</Version><Capabilities>1</Capabilities></item>"
           "</list></Agents><ResidentialAddresses><vector/></ResidentialAddresses>"
           "<ManagerInfos><vector><item version=\"2\"><ID>145</ID><Version>3</Version><MinVersion>1</MinVersion>"
           "<Features>0</Features></item></vector></ManagerInfos>";
}

MachineInfo SampleInfo()
{
    MachineInfo info;
    info.Name = u"m";
    info.Role = ROLE_ZDM;
    info.Agents.push_back(AgentInfo{u"A", u"1.0", 1});
    ServiceManagement::InterfaceInfo served;
    served.ID = 145;
    served.Version = 3;
    served.MinVersion = 1;
    info.ManagerInfos.push_back(served);
    return info;
}

TEST(MachineRecords, AMachineInfoOnItsOwnMarksItsNestedRecords)
{
    EXPECT_EQ(WriteIn([](Serialization::Serializer& s) { SaveMachineInfo(s, SampleInfo()); }),
              MarkedInfo(" version=\"3\""));
}

TEST(MachineRecords, InsideAMachineOnlyTheServedInterfacesAreMarked)
{
    Machine machine;
    machine.Info = SampleInfo();
    const std::string text = WriteIn([&](Serialization::Serializer& s) { SaveMachine(s, machine); });
    EXPECT_EQ(text, "<ID>00000000-0000-0000-0000-000000000000</ID><Info version=\"3\">" + MarkedInfo("") +
                        "</Info><Settings version=\"3\"><Title/><Description/></Settings>"
                        "<Status>4</Status><Transition>0</Transition><MachineAddress/>"
                        "<LastConnectionTime>0</LastConnectionTime>");
    Machine back;
    ReadIn(text, 0, [&](Serialization::Deserializer& d) { LoadMachine(d, back); });
    EXPECT_TRUE(back == machine);
}

TEST(MachineRecords, RecordsRoundTrip)
{
    MachineInfo info = SampleInfo();
    info.OS.Name = u"Bart PE";
    info.OS.VersionMajor = 5;
    info.OS.OSCaps = 1;
    info.Hardware.MemorySize = 1ull << 40;
    info.Hardware.MacAddresses = {u"00:11", u"22:33"};
    info.CentralizedInfo.ZdmID.Data1 = 7;
    info.CentralizedInfo.LastZdmConnectionTime = -5;
    info.ResidentialAddresses = {u"10.0.0.1"};
    for (const MachineInfo& sample : {MachineInfo(), info}) {
        MachineInfo back = SampleInfo();
        const std::string text = WriteIn([&](Serialization::Serializer& s) { SaveMachineInfo(s, sample); });
        ReadIn(text, 0, [&](Serialization::Deserializer& d) { LoadMachineInfo(d, back); });
        EXPECT_TRUE(back == sample) << text;
    }
    MachineInfo fresh;
    EXPECT_EQ(fresh.OS.OSType, 1u);
    EXPECT_EQ(fresh.OS.ArchitectureEdition, 1u);
}

TEST(MachineRecords, AnOldMachineInfoWithoutTheLaterFieldsReadsAtVersion0Only)
{
    std::string text = MarkedInfo(" version=\"3\"");
    text = text.substr(0, text.find("<ResidentialAddresses>"));
    MachineInfo back;
    back.ResidentialAddresses = {u"stale"};
    ReadIn(text, 0, [&](Serialization::Deserializer& d) { LoadMachineInfo(d, back); });
    EXPECT_EQ(back.Name, u"m");
    EXPECT_EQ(back.Agents.size(), 1u);
    EXPECT_EQ(back.ResidentialAddresses, std::vector<std::u16string>{u"stale"});
    EXPECT_TRUE(back.ManagerInfos.empty());
    EXPECT_THROW(ReadIn(text, 3, [&](Serialization::Deserializer& d) { LoadMachineInfo(d, back); }), Common::Error);
}

TEST(MachineRecords, TheConnectionTimeIsRequiredFromVersion3)
{
    const std::string text = "<ZdmID>00000000-0000-0000-0000-000000000001</ZdmID><ZdmHost>h</ZdmHost>";
    struct Row {
        uint64_t version;
        bool fails;
    } rows[] = {{1, false}, {2, false}, {3, true}};
    for (const Row& row : rows) {
        CentralizedInfo info;
        info.LastZdmConnectionTime = 0;
        auto read = [&] { ReadIn(text, row.version, [&](Serialization::Deserializer& d) { LoadCentralizedInfo(d, info); }); };
        if (row.fails) {
            EXPECT_THROW(read(), Common::Error) << row.version;
        } else {
            EXPECT_NO_THROW(read()) << row.version;
            EXPECT_EQ(info.ZdmHost, u"h");
            EXPECT_EQ(info.LastZdmConnectionTime, 0);
        }
    }
}

TEST(MachineRecords, AMissingFieldShiftsEveryLaterReadAtVersion0)
{
    // "VersionMajor" is missing: each later read takes the field after the one it asks for.
    const std::string text = "<Name>x</Name><VersionMinor>1</VersionMinor><OSType>3</OSType><OSCaps>1</OSCaps>";
    OSInfo os;
    ReadIn(text, 0, [&](Serialization::Deserializer& d) { LoadOSInfo(d, os); });
    EXPECT_EQ(os.Name, u"x");
    EXPECT_EQ(os.VersionMajor, 0u);
    EXPECT_EQ(os.VersionMinor, 0u);
    EXPECT_EQ(os.OSType, 1u);
    EXPECT_EQ(os.OSCaps, 0u);
}

TEST(MachineRecords, RolesWithoutANameTravelAsNumbersWithAWarning)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    const std::string text = WriteIn([](Serialization::Serializer& s) { SaveMachineRole(s, MachineRole(7)); });
    EXPECT_EQ(text, "<MachineRole>7</MachineRole>");
    EXPECT_EQ(sink->Count(3, 0x9c0008), 1u);
    struct Row {
        const char* text;
        MachineRole role;
        size_t warnings;
    } rows[] = {{"7", MachineRole(7), 2}, {"ROLE_SS", ROLE_SS, 2}, {"role_ss", ROLE_QRV, 3}, {"x", ROLE_QRV, 4}};
    for (const Row& row : rows) {
        MachineRole role = ROLE_ZDM;
        ReadIn(std::string("<MachineRole>") + row.text + "</MachineRole>", 0,
               [&](Serialization::Deserializer& d) { LoadMachineRole(d, role); });
        EXPECT_EQ(role, row.role) << row.text;
        EXPECT_EQ(sink->Count(3, 0x9c0008), row.warnings) << row.text;
    }
}

TEST(MachineRecords, ListsAndDataReadTolerantly)
{
    // A list whose first inner field is no "item" reads empty; a loaded list replaces the
    // agents held before.
    MachineInfo info = SampleInfo();
    ReadIn("<list><other/></list>", 0, [&](Serialization::Deserializer& d) { LoadAgentInfoList(d, info.Agents); });
    EXPECT_TRUE(info.Agents.empty());
    // "Description" without "Title": the read of "Title" takes it, so both stay empty.
    MachineData data;
    ReadIn("<Description>d</Description>", 0, [&](Serialization::Deserializer& d) { LoadMachineData(d, data); });
    EXPECT_TRUE(data == MachineData());
}

TEST(MachineRecords, AServedInterfaceWithoutFeaturesReadsAtVersion1Only)
{
    const std::string item = "<vector><item><ID>221</ID><Version>1</Version><MinVersion>1</MinVersion></item></vector>";
    std::vector<ServiceManagement::InterfaceInfo> schema;
    ReadIn(item, 1, [&](Serialization::Deserializer& d) { LoadInterfaceInfoVector(d, schema); });
    ASSERT_EQ(schema.size(), 1u);
    EXPECT_EQ(schema[0].ID, 221u);
    EXPECT_EQ(schema[0].Features, 0u);
    EXPECT_THROW(ReadIn(item, 2, [&](Serialization::Deserializer& d) { LoadInterfaceInfoVector(d, schema); }),
                 Common::Error);
    schema.clear();
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveInterfaceInfoVector(s, schema); }), "<vector/>");
}

}  // namespace
