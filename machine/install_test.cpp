// What the machine subsystem installs: the machine description travels inside the
// attachment result in its own written form, under record version 3.
#include "machine/install.h"

#include "binding/testing/xml_query.h"
#include "datasync/sync_records.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

namespace {

TEST(MachineInstall, TheAttachmentResultCarriesTheMachineDescription)
{
    MachineManagement::Install();
    DataSynchronization::AttachmentResult result;
    result.MachineInfo.Info.Name = u"agent-1";
    result.MachineInfo.Info.OS.Name = u"Debian";
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration);
    DataSynchronization::SaveAttachmentResult(*s, result);
    std::vector<uint8_t> packet = s->GetOutput();
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/MachineInfo/Info/@version)").value, "3");
    EXPECT_EQ(BindingTesting::XPath(packet, "string(/XML_SERIALIZER/MachineInfo/Info/Name)").value, "agent-1");
    // The nested records of the description start no scope of their own inside Info.
    EXPECT_EQ(BindingTesting::XPath(packet, "count(/XML_SERIALIZER/MachineInfo/Info/OS[@version])").value, "0");

    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    DataSynchronization::AttachmentResult read;
    DataSynchronization::LoadAttachmentResult(*d, read);
    EXPECT_TRUE(read.MachineInfo.Info.Name == u"agent-1");
    EXPECT_TRUE(read.MachineInfo.Info.OS.Name == u"Debian");
    DataSynchronization::SetMachineInfoCodec(DataSynchronization::MachineInfoCodec());
}

}  // namespace
