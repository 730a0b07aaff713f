// The migration manager's "ConvertArchive" request: its descriptor and versions, the wire
// form of the conversion parameters laid out by hand, and the component information of 189.
#include "clients/archive/migration_manager.h"

#include "binding/testing/xml_query.h"
#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/testing/called_component_info.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace MigrationManagement;
using ArchiveTesting::Parameters;
using ArchiveTesting::Written;
using BindingTesting::XPath;

class ConvertArchiveRequest : public SerializationTesting::StateFixture {};

ConvertArchiveParameters TwoDisks()
{
    ConvertArchiveParameters p;
    p.SourceArchive.ArchiveUri = u"smb://nas/backups/Archive(1)";
    p.SourceArchive.Password = u"archive pass";
    p.SourceArchive.LoginCredentials = {u"backup", u"share pass"};
    p.VM.Type = 3;
    p.VM.Storage = u"/var/lib/vms";
    p.VM.Name = u"web-01 (converted)";
    p.VM.Memory.Set(4096);
    p.VM.Processors.Set(2);
    VmDiskDescription first{0, 64424509440ull, 1, {{u"1-1", 524288000ull}, {u"1-2", 63900221440ull}}};
    VmDiskDescription second{1, 107374182400ull, 2, {{u"2-1", 53687091200ull}, {u"2-2", 53687091200ull}}};
    p.VM.Disks = {first, second};
    p.VM.TargetUri = u"file:///var/lib/vms/web-01";
    p.Flags = 5;
    p.StorageCredentials.Set(Common::Credentials{u"storage", u"storage pass"});
    return p;
}

TEST_F(ConvertArchiveRequest, TheDefaultsAndAFullMachineMatchTheGoldens)
{
    std::unique_ptr<Binding::Request> defaults = MakeConvertArchiveRequest(ConvertArchiveParameters());
    ASSERT_TRUE(defaults);
    ArchiveTesting::ExpectGolden(*defaults, "convert_archive_defaults.xml");

    ConvertArchiveParameters params = TwoDisks();
    std::unique_ptr<Binding::Request> full = MakeConvertArchiveRequest(params);
    ASSERT_TRUE(full);
    params.VM.Disks.clear();
    params.SourceArchive.Password.clear();
    ArchiveTesting::ExpectGolden(*full, "convert_archive_full.xml");

    const std::vector<uint8_t> p = Parameters(*full);
    const std::string all(p.begin(), p.end());
    for (const char* secret : {"archive pass", "share pass", "storage pass"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(ConvertArchiveRequest, OnlyVersionsTwoAndThreeAreAccepted)
{
    std::unique_ptr<Binding::Request> r = MakeConvertArchiveRequest(ConvertArchiveParameters());
    ASSERT_TRUE(r);
    ArchiveTesting::ExpectDescriptor(*r, 189, "MigrationManager", 12, "ConvertArchive");
    EXPECT_EQ(r->GetHighestVersion(), 3u);
    EXPECT_EQ(r->GetLowestVersion(), 2u);
    EXPECT_EQ(ArchiveTesting::AcceptedVersions(*r), (std::vector<uint64_t>{2, 3}));
}

TEST_F(ConvertArchiveRequest, ScopesMarkTheSourceTheMachineAndTheListItemsOnlyWhereTheWordChanges)
{
    const ConvertArchiveParameters params = TwoDisks();
    for (uint64_t word : {0u, 3u}) {
        const std::string inner =
            Written([&](Serialization::Serializer& s) { SerializeConvertArchiveParameters(s, params); }, word);
        const std::string t = "<XML_SERIALIZER>" + inner + "</XML_SERIALIZER>";
        const std::vector<uint8_t> doc(t.begin(), t.end());
        const std::string marked = word == 3 ? "" : "3";
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/SourceArchive/@version)").value, marked) << word;
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/VM/@version)").value, marked) << word;
        // Inside "VM" the word already is 3.
        EXPECT_EQ(XPath(doc, "count(//*[@version])").value, word == 3 ? "0" : "2") << word;
        EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/VM/Disks/vector/item)").value, "2");
        EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/VM/Disks/vector/item[1]/Volumes/vector/item)").value, "2");
    }
    // Written on its own, a disk list marks each of its items.
    const std::string disks =
        Written([&](Serialization::Serializer& s) { SerializeVmDiskList(s, params.VM.Disks); });
    EXPECT_EQ(disks.rfind("<vector><item version=\"3\"><Index>0</Index>", 0), 0u) << disks;
    EXPECT_NE(disks.find("<Volumes><vector><item><Index>1-1</Index>"), std::string::npos)
        << "the volumes of a marked disk are already under version 3";
    const std::string volumes = Written(
        [&](Serialization::Serializer& s) { SerializeVmVolumeList(s, params.VM.Disks[1].Volumes); });
    EXPECT_EQ(volumes, "<vector><item version=\"3\"><Index>2-1</Index><Size>53687091200</Size></item>"
                       "<item version=\"3\"><Index>2-2</Index><Size>53687091200</Size></item></vector>");
}

TEST_F(ConvertArchiveRequest, TheRecordIsCopiedWhenTheRequestIsBuilt)
{
    ConvertArchiveParameters params = TwoDisks();
    std::unique_ptr<Binding::Request> r = MakeConvertArchiveRequest(params);
    const std::string before = ArchiveTesting::CanonicalPacket(Parameters(*r));
    params.VM.Memory.Reset();
    params.StorageCredentials.Reset();
    EXPECT_EQ(ArchiveTesting::CanonicalPacket(Parameters(*r)), before);
    EXPECT_TRUE(ArchiveTesting::Answer(*r, "MigrationManager", "ConvertArchive", Common::Error(),
                                       "<params><Flags>9</Flags></params>")
                    .IsSuccess());
    EXPECT_EQ(params.Flags, 5u) << "nothing is read back";
}

TEST(MigrationComponent, TheInformationOf189DeclaresTwelveMethodsFromVersionOne)
{
    ClientsTesting::ExpectCalledComponentInfo<189>(12, 3);
}

}  // namespace
