// The sync exchange records: the versions their fields carry, as xmllint reads the packet,
// their defaults and the tolerance of their readers.
#include "datasync/sync_records.h"

#include "binding/testing/xml_query.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace DataSynchronization;

const Common::GUID kMaster = Common::Guid::ParseOrThrow("6B29FC40-CA47-1067-B31D-00DD010662DA");
const Common::GUID kSlot = Common::Guid::ParseOrThrow("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

AttachmentResult SampleResult()
{
    AttachmentResult r;
    r.OwnerMaster.MasterMachineID = kMaster;
    r.OwnerMaster.MasterMachineName = u"zdm.example";
    r.IsAttachmentPerformed = false;
    r.MachineInfo.ID = kSlot;
    r.MachineInfo.InformationalCards.push_back(Card(PERFORM_CREATE, kMaster, CardType::kMachine));
    r.MachineInfo.InformationalCards.push_back(Card(PERFORM_DELETE, kSlot, CardType::kPolicy));
    return r;
}

// The result written at top level, or inside a field "outer" of record version 1.
std::vector<uint8_t> WrittenResult(const AttachmentResult& r, bool insideScope)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    if (insideScope) {
        Serialization::SerializerRecordScope outer(*s, "outer", 1);
        SaveAttachmentResult(*s, r);
        outer.Close();
    } else {
        SaveAttachmentResult(*s, r);
    }
    return s->GetOutput();
}

std::string Query(const std::vector<uint8_t>& packet, const std::string& path)
{
    return BindingTesting::XPath(packet, path).value;
}

TEST(SyncRecords, AttachmentResultVersionsAtTopLevel)
{
    std::vector<uint8_t> packet = WrittenResult(SampleResult(), false);
    const std::string root = "/XML_SERIALIZER/";
    struct Row {
        const char* function;
        const char* path;
        const char* value;
    } rows[] = {
        {"string", "OwnerMaster/@version", "1"},
        {"string", "MachineInfo/@version", "1"},
        {"string", "MachineInfo/Info/@version", "3"},
        {"count", "MachineInfo/InformationalCards/list/item", "2"},
        {"count", "MachineInfo/InformationalCards/list/item[@version]", "0"},
        {"count", "MachineInfo/InformationalCards[@version]", "0"},
        {"count", "IsAttachmentPerformed[@version]", "0"},
        {"string", "OwnerMaster/MasterMachineID", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
        {"string", "OwnerMaster/MasterMachineName", "zdm.example"},
        {"string", "IsAttachmentPerformed", "0"},
        {"string", "MachineInfo/ID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
        {"string", "MachineInfo/InformationalCards/list/item[2]/Verb/StatementType", "PERFORM_DELETE"},
        {"count", "MachineInfo/Info/*", "0"},  // no machine-description writer installed
    };
    for (const Row& r : rows)
        EXPECT_EQ(Query(packet, std::string(r.function) + "(" + root + r.path + ")"), r.value) << r.path;
}

TEST(SyncRecords, AttachmentResultInsideAScopeOfVersionOne)
{
    std::vector<uint8_t> packet = WrittenResult(SampleResult(), true);
    EXPECT_EQ(Query(packet, "string(/XML_SERIALIZER/outer/@version)"), "1");
    EXPECT_EQ(Query(packet, "count(/XML_SERIALIZER/outer/OwnerMaster[@version])"), "0");
    EXPECT_EQ(Query(packet, "count(/XML_SERIALIZER/outer/MachineInfo[@version])"), "0");
    EXPECT_EQ(Query(packet, "string(/XML_SERIALIZER/outer/MachineInfo/Info/@version)"), "3");
}

TEST(SyncRecords, DefaultsAndRoundTrip)
{
    AttachmentResult fresh;
    EXPECT_TRUE(fresh.IsAttachmentPerformed);
    AttachmentOptions options;
    EXPECT_TRUE(options.AttachOnlyWhenDetached);

    AttachmentResult written = SampleResult();
    std::vector<uint8_t> packet = WrittenResult(written, false);
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    AttachmentResult read;
    LoadAttachmentResult(*d, read);
    EXPECT_EQ(read.OwnerMaster.MasterMachineID, kMaster);
    EXPECT_TRUE(read.OwnerMaster.MasterMachineName == u"zdm.example");
    EXPECT_FALSE(read.IsAttachmentPerformed);
    EXPECT_EQ(read.MachineInfo.ID, kSlot);
    EXPECT_EQ(read.MachineInfo.InformationalCards, written.MachineInfo.InformationalCards);
}

// A packet laid out by hand and its reader.
struct Packet {
    explicit Packet(const std::string& xml) : text("<XML_SERIALIZER>" + xml + "</XML_SERIALIZER>")
    {
        reader = Serialization::CreateXMLPacketDeserializer(text.data(), static_cast<uint32_t>(text.size()), 0);
    }
    std::string text;
    std::unique_ptr<Serialization::Deserializer> reader;
};

TEST(SyncRecords, ReadersTolerateMissingFieldsWhereNoVersionIsInForce)
{
    {
        // A binding with only the master's identifier, in a field of version 0.
        Packet p("<bindingInfo><MasterMachineID>6B29FC40-CA47-1067-B31D-00DD010662DA</MasterMachineID>"
                 "</bindingInfo>");
        auto& d = p.reader;
        SyncBindingInfo info;
        Serialization::DeserializerFieldScope field(*d, "bindingInfo");
        LoadSyncBindingInfo(*d, info);
        field.Close();
        EXPECT_EQ(info.MasterMachineID, kMaster);
        EXPECT_EQ(info.SlotMachineID, Common::GUID());
    }
    {
        // A master without its name inside a field of version 1 fails; the result reader
        // drops that again where the enclosing field has version 0.
        Packet p("<m version=\"1\"><MasterMachineID>6B29FC40-CA47-1067-B31D-00DD010662DA</MasterMachineID></m>");
        auto& d = p.reader;
        MasterInfo master;
        Serialization::DeserializerFieldScope field(*d, "m");
        EXPECT_THROW(LoadMasterInfo(*d, master), Common::Error);
    }
    {
        Packet p("<result><OwnerMaster version=\"1\"><MasterMachineID>6B29FC40-CA47-1067-B31D-00DD010662DA"
                 "</MasterMachineID></OwnerMaster></result>");
        auto& d = p.reader;
        AttachmentResult result;
        Serialization::DeserializerFieldScope field(*d, "result");
        LoadAttachmentResult(*d, result);
        field.Close();
        EXPECT_EQ(result.OwnerMaster.MasterMachineID, kMaster);
        EXPECT_TRUE(result.OwnerMaster.MasterMachineName.empty());
        EXPECT_TRUE(result.IsAttachmentPerformed);
    }
}

TEST(SyncRecords, AnInstalledMachineInfoCodecWritesAndReadsInfo)
{
    MachineInfoCodec codec;
    codec.save = [](Serialization::Serializer& s, const MachineManagement::MachineInfo& info) {
        s.Write("Name", info.Name);
    };
    codec.load = [](Serialization::Deserializer& d, MachineManagement::MachineInfo& info) { d.Read("Name", info.Name); };
    SetMachineInfoCodec(codec);
    AttachmentResult r = SampleResult();
    r.MachineInfo.Info.Name = u"agent-1";
    std::vector<uint8_t> packet = WrittenResult(r, false);
    EXPECT_EQ(Query(packet, "string(/XML_SERIALIZER/MachineInfo/Info/Name)"), "agent-1");
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    AttachmentResult read;
    LoadAttachmentResult(*d, read);
    SetMachineInfoCodec(MachineInfoCodec());
    EXPECT_TRUE(read.MachineInfo.Info.Name == u"agent-1");
}

}  // namespace
