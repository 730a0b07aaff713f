// The file-backup manager's "Backup" request: its descriptor, the wire form of the
// file-backup parameters laid out by hand, the version scopes, the path-list types and the
// component information of 163.
#include "clients/archive/file_backup_manager.h"

#include "binding/testing/xml_query.h"
#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/testing/called_component_info.h"
#include "common/testing/recording_sink.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>

namespace {

using namespace FileManagement;
using ArchiveTesting::Parameters;
using ArchiveTesting::Written;
using BindingTesting::XPath;

class FileBackupRequest : public SerializationTesting::StateFixture {};

FileBackupParams TwoPathsAes256()
{
    FileBackupParams p;
    p.IncType = 1;
    p.SplitSize = 4294967296ll;
    p.WriteSpeed = -1;
    p.EncryptionParams.Algorithm = DiskManagement::CRYPT_AES256;
    p.EncryptionParams.Recipients = {{{0x30, 0x82, 0x01, 0x01}, u"recipient pass"}};
    p.AskTapeOverwrite = true;
    p.PreserveSecurity = true;
    p.ExcludeMountedNetworkShares = true;
    p.ExcludeSystem = true;
    p.PathList = {{PATH_INCLUDE, u"/home"}, {PATH_EXCLUDE, u"/home/*/.cache"}};
    p.Credentials = {u"DOMAIN\\backup", u"share pass"};
    p.SourceCredentials = {u"alice", u"source pass"};
    p.Comment = u"Files of /home & co.";
    p.AllowSilentMedia = true;
    p.MultiVolumeSnapshot = true;
    p.RotationScheme = 2;
    p.FileBackupOptions.BackupPriority.Priority = 1;
    p.SetLevel = 3;
    return p;
}

std::string Raw(const pugi::xml_node& node)
{
    std::ostringstream out;
    for (const pugi::xml_node& child : node.children())
        child.print(out, "", pugi::format_raw);
    return out.str();
}

TEST_F(FileBackupRequest, BackupWithTwoPathsAndOneRecipientMatchesTheGolden)
{
    const FileBackupParams params = TwoPathsAes256();
    std::unique_ptr<Binding::Request> r = FileBackupManagement::MakeBackupRequest(u"smb://nas/backups/Files(2)", params);
    ASSERT_TRUE(r);
    const std::vector<uint8_t> packet = Parameters(*r);
    EXPECT_TRUE(BindingTesting::WellFormed(packet));

    // The backup options are compared apart: the golden holds their field empty.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(packet.data(), packet.size()));
    pugi::xml_node options = doc.child("XML_SERIALIZER").child("request_FileBackupManager_Backup").child("params").child(
        "FileBackupOptions");
    ASSERT_TRUE(options);
    const std::string inner = Raw(options);
    while (options.first_child())
        options.remove_child(options.first_child());
    std::ostringstream rest;
    doc.save(rest, "", pugi::format_raw);
    const std::string text = rest.str();
    ArchiveTesting::ExpectGolden(std::vector<uint8_t>(text.begin(), text.end()), "backup.xml");

    const std::string expected = Written(
        [&](Serialization::Serializer& s) { ConfigurationManagement::SaveBackupOptions(s, params.FileBackupOptions); },
        3);
    EXPECT_EQ(ArchiveTesting::CanonicalTree("<o>" + inner + "</o>", true),
              ArchiveTesting::CanonicalTree("<o>" + expected + "</o>", true));
    EXPECT_NE(inner.find("<BackupPriority><Priority>1</Priority>"), std::string::npos) << inner;

    // No secret in clear.
    const std::string all(packet.begin(), packet.end());
    for (const char* secret : {"share pass", "source pass", "recipient pass"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(FileBackupRequest, TheDescriptorAcceptsVersionsOneToThreeAndNothingIsReadBack)
{
    FileBackupParams params;
    std::unique_ptr<Binding::Request> r = FileBackupManagement::MakeBackupRequest(u"file:///b", params);
    ASSERT_TRUE(r);
    ArchiveTesting::ExpectDescriptor(*r, 163, "FileBackupManager", 1, "Backup");
    EXPECT_EQ(ArchiveTesting::AcceptedVersions(*r), (std::vector<uint64_t>{1, 2, 3}));
    // A reply that carries the arguments changes nothing: both are only sent.
    const std::string before = ArchiveTesting::CanonicalPacket(Parameters(*r));
    EXPECT_TRUE(ArchiveTesting::Answer(*r, "FileBackupManager", "Backup", Common::Error(),
                                       "<dstArchive>x</dstArchive><params><IncType>9</IncType></params>")
                    .IsSuccess());
    EXPECT_EQ(ArchiveTesting::CanonicalPacket(Parameters(*r)), before);
    const Common::Error refused(0x51, 0x00A30001, "busy");
    EXPECT_EQ(ArchiveTesting::Answer(*r, "FileBackupManager", "Backup", refused, "").Code(), 0x00A30001u);
}

TEST_F(FileBackupRequest, TheRecordIsCopiedWhenTheRequestIsBuilt)
{
    FileBackupParams params = TwoPathsAes256();
    std::u16string destination = u"smb://nas/a";
    std::unique_ptr<Binding::Request> r = FileBackupManagement::MakeBackupRequest(destination, params);
    const std::string before = ArchiveTesting::CanonicalPacket(Parameters(*r));
    params.PathList.clear();
    params.Credentials.Password = u"changed";
    destination = u"smb://nas/b";
    EXPECT_EQ(ArchiveTesting::CanonicalPacket(Parameters(*r)), before);
}

TEST_F(FileBackupRequest, VersionScopesMarkOnlyWhereTheWordChanges)
{
    const FileBackupParams params = TwoPathsAes256();
    struct Case {
        uint64_t word;
        const char* encryption;
        const char* options;
        const char* items;
        const char* recipients;
    } cases[] = {
        {0, "1", "3", "3", ""},
        {1, "", "3", "3", ""},
        {3, "1", "", "", ""},
    };
    for (const Case& c : cases) {
        uint64_t after = 99;
        const std::string inner = Written(
            [&](Serialization::Serializer& s) {
                SerializeFileBackupParams(s, params);
                after = s.GetFlags();
            },
            c.word);
        const std::vector<uint8_t> doc = [&] {
            const std::string t = "<XML_SERIALIZER>" + inner + "</XML_SERIALIZER>";
            return std::vector<uint8_t>(t.begin(), t.end());
        }();
        EXPECT_EQ(after, c.word);
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/EncryptionParams/@version)").value, c.encryption) << c.word;
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/FileBackupOptions/@version)").value, c.options) << c.word;
        EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/PathList/list/item)").value, "2");
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/PathList/list/item[1]/@version)").value, c.items) << c.word;
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/PathList/list/item[2]/@version)").value, c.items) << c.word;
        EXPECT_EQ(XPath(doc, "string(//Recipients/vector/item/@version)").value, c.recipients) << c.word;
        // Every field that names no scope carries no version.
        EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/*[@version])").value,
                  std::to_string((c.encryption[0] ? 1 : 0) + (c.options[0] ? 1 : 0)))
            << c.word;
        EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/*)").value, "22");
        EXPECT_EQ(XPath(doc, "string(/XML_SERIALIZER/RotationScheme)").value, "2");
        EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/RotationScheme/*)").value, "0");
    }
}

TEST_F(FileBackupRequest, AnEmptyPathListIsAnEmptyList)
{
    const std::vector<uint8_t> p = Parameters(*FileBackupManagement::MakeBackupRequest(u"", FileBackupParams()));
    EXPECT_EQ(XPath(p, "count(/XML_SERIALIZER/*[1]/params/PathList/list)").value, "1");
    EXPECT_EQ(XPath(p, "count(/XML_SERIALIZER/*[1]/params/PathList/list/*)").value, "0");
    EXPECT_EQ(XPath(p, "string(/XML_SERIALIZER/*[1]/params/EncryptionParams/Algorithm/Algorithm)").value,
              "CRYPT_NONE");
}

TEST_F(FileBackupRequest, APathTypeWithoutANameIsLoggedAndWrittenAsItsNumber)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    FileBackupParams params;
    params.PathList = {{static_cast<PathListItemType>(7), u"/x"}, {PATH_EXCLUDE, u"/y"}};
    std::unique_ptr<Binding::Request> r = FileBackupManagement::MakeBackupRequest(u"", params);
    ASSERT_TRUE(r) << "the builder checks nothing";
    EXPECT_EQ(sink->Count(3, 0x9c0008), 0u) << "nothing is written while the request is built";
    const std::vector<uint8_t> p = Parameters(*r);
    EXPECT_EQ(XPath(p, "string(//PathList/list/item[1]/Type/PathListItemType)").value, "7");
    EXPECT_EQ(XPath(p, "string(//PathList/list/item[2]/Type/PathListItemType)").value, "PATH_EXCLUDE");
    EXPECT_EQ(XPath(p, "string(/XML_SERIALIZER/*[1]/params/SetLevel)").value, "0") << "written to its end";
    EXPECT_EQ(sink->Count(3, 0x9c0008), 1u);
    EXPECT_TRUE(sink->LoggedText("Invalid enum value: 7"));
}

TEST(FileBackupComponent, TheInformationOf163DeclaresTwoMethods)
{
    ClientsTesting::ExpectCalledComponentInfo<163>(2, 3);
}

}  // namespace
