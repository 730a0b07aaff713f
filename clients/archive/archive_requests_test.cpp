#include "clients/archive/archive_requests.h"

#include "binding/request_script.h"
#include "binding/testing/loopback.h"
#include "binding/testing/xml_query.h"
#include "clients/archive/testing/packets.h"
#include "clients/archive/testing/requests.h"
#include "clients/archive/testing/xml_tree.h"
#include "common/base64.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "serialization/testing/state_fixture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fstream>
#include <functional>
#include <new>
#include <sstream>

namespace {

using namespace ArchiveManagement;
using Binding::Detail::ArgumentMode;
using Common::Credentials;
using std::u16string;

using ArchiveTesting::ExpectGolden;
using ArchiveTesting::Parameters;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

Common::Error Answer(Binding::Request& request, const std::string& method, const Common::Error& result,
                     const std::string& fields)
{
    return ArchiveTesting::Answer(request, "ArchiveManager", method, result, fields);
}

std::string Encoded(const u16string& password) { return Common::WideToUtf8(Serialization::EncodePassword(password)); }

class ArchiveRequests : public SerializationTesting::StateFixture {};

// ---- descriptors ---------------------------------------------------------------------------

// Each builder over default arguments, by method number.
struct Defaults {
    u16string text;
    UriList uris;
    Credentials credentials;
    ArchiveFilter archiveFilter;
    SliceFilter sliceFilter;
    GetSlicesInfoOptions sliceOptions;
    ConsolidateOptions consolidate;
    DeleteSliceFilter deleteFilter;
    DeleteSliceFilter2 deleteFilter2;
    ArchiveSettings settings;
    Core::Optional<ArchiveSecurity> security;
    ArchiveInfo archive;
    std::vector<ArchiveInfo> archives;
    std::vector<SliceInfo> slices;
    u16string result;
    uint32_t type = 1;
    DiskManagement::Computer computer;
    std::vector<FileManagement::Item> items;
    FileManagement::Item item;
    std::vector<UriList> subPaths;

    RequestHolder Make(uint32_t method)
    {
        RequestHolder r;
        switch (method) {
        case 1: MakeGetArchivesUriRequest(r, text, credentials, archiveFilter, uris); break;
        case 2: MakeGetArchivesInfoRequest(r, uris, credentials, archives); break;
        case 3: MakeGetSlicesUriRequest(r, text, text, credentials, sliceFilter, uris); break;
        case 4: MakeGetSlicesInfoRequest(r, uris, text, credentials, sliceOptions, slices); break;
        case 5: MakeGetComputerRequest(r, text, text, credentials, computer); break;
        case 6: MakeGetFileItemsRequest(r, text, text, credentials, text, FileManagement::FILES, items); break;
        case 7: MakeCreateArchiveRequest(r, text, credentials, type, settings, result); break;
        case 8: MakeValidateRequest(r, uris, text, credentials); break;
        case 9: MakeDeleteSlicesRequest(r, uris, text, credentials); break;
        case 10: MakeDeleteSlicesByFilterRequest(r, text, text, credentials, deleteFilter); break;
        case 11: MakeDeleteArchivesRequest(r, uris, credentials); break;
        case 12: MakeReindexArchiveRequest(r, text, text, credentials, text, 0); break;
        case 13: MakeReindexLocationRequest(r, text, uris, text, credentials); break;
        case 14: MakeFindArchiveRequest(r, text, text, credentials, archive); break;
        case 15: MakeConsolidateRequest(r, text, text, credentials, consolidate); break;
        case 16:
            MakeGetFileItemInfoRequest(r, text, text, credentials, text, FileManagement::GetFileInfoOptions(), item);
            break;
        case 17: MakeResolveFileItemsRequest(r, text, text, credentials, uris, subPaths); break;
        case 18: MakeDeleteSlicesByFilter2Request(r, text, text, credentials, deleteFilter2); break;
        case 19: MakeExportRequest(r, uris, credentials, text, text, credentials, text, settings, result); break;
        case 20: MakeCreateArchive2Request(r, text, credentials, type, settings, security, result); break;
        }
        return r;
    }
};

const uint32_t kBuiltMethods[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

TEST_F(ArchiveRequests, EachBuilderNamesItsMethodAndAcceptsItsVersions)
{
    const std::vector<std::string> names{"",
                                         "GetArchivesUri",
                                         "GetArchivesInfo",
                                         "GetSlicesUri",
                                         "GetSlicesInfo",
                                         "GetComputer",
                                         "GetFileItems",
                                         "CreateArchive",
                                         "Validate",
                                         "DeleteSlices",
                                         "DeleteSlicesByFilter",
                                         "DeleteArchives",
                                         "ReindexArchive",
                                         "ReindexLocation",
                                         "FindArchive",
                                         "Consolidate",
                                         "GetFileItemInfo",
                                         "ResolveFileItems",
                                         "DeleteSlicesByFilter2",
                                         "Export",
                                         "CreateArchive2"};
    for (uint32_t method : kBuiltMethods) {
        Defaults d;
        RequestHolder r = d.Make(method);
        ASSERT_TRUE(r) << method;
        ArchiveTesting::ExpectDescriptor(*r, 161, "ArchiveManager", method, names[method]);
        EXPECT_EQ(r->GetHighestVersion(), 3u);
        const bool onlyThree = method == 19 || method == 20;
        EXPECT_EQ(r->GetLowestVersion(), onlyThree ? 3u : 1u) << method;
        const std::vector<uint64_t> accepted = onlyThree ? std::vector<uint64_t>{3} : std::vector<uint64_t>{1, 2, 3};
        EXPECT_EQ(ArchiveTesting::AcceptedVersions(*r), accepted) << method;
    }
    for (uint32_t method = 1; method <= kMethodCount; ++method)
        EXPECT_EQ(FindMethodRow(method)->Name, names[method]);
    EXPECT_EQ(FindMethodRow(0), nullptr);
    EXPECT_EQ(FindMethodRow(21), nullptr);
}

// ---- argument modes ------------------------------------------------------------------------

TEST_F(ArchiveRequests, ModesDecideWhatIsSentWhatIsReadAndWhatIsEnciphered)
{
    ArchiveSettings after;
    after.Name = u"after";
    const std::string afterRecord = ArchiveTesting::Written(
        [&](Serialization::Serializer& s) { Serialization::SaveField(s, "record", after); });

    for (ArgumentMode mode = -1; mode <= 8; ++mode) {
        const bool any = mode >= 0 && mode <= 7;
        const bool secret = mode >= 4 && mode <= 7;
        const bool sent = any && mode != 2 && mode != 6;
        const bool read = any && mode != 1 && mode != 5;

        u16string text = u"before";
        uint32_t number = 5;
        ArchiveSettings record;
        record.Name = u"before";
        RequestHolder r = Binding::Detail::MakeRequest<u16string&, uint32_t&, ArchiveSettings&>(
            ArchiveMethodDescriptor(Method::kConsolidate), {text, "text", mode}, {number, "number", mode},
            {record, "record", mode});

        // What the request holds: the fields by name, the text as it reads after decoding.
        pugi::xml_document doc;
        const std::vector<uint8_t> parameters = Parameters(*r);
        ASSERT_TRUE(doc.load_buffer(parameters.data(), parameters.size()));
        pugi::xml_node call = doc.child("XML_SERIALIZER").child("request_ArchiveManager_Consolidate");
        std::string names;
        for (const pugi::xml_node& field : call.children())
            names += std::string(field.name()) + " ";
        std::string expected;
        if (sent)
            expected += "text ";
        if (sent && !secret)
            expected += "number record ";
        EXPECT_EQ(names, expected) << "mode " << mode;
        if (sent) {
            const std::string wire = call.child_value("text");
            EXPECT_EQ(wire == "before", !secret) << mode;
            if (secret) {
                EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(wire)), u"before") << mode;
            }
        }

        const std::string wireText = secret ? Encoded(u"after") : "after";
        Common::Error result = Answer(*r, "Consolidate", Common::Error(),
                                      "<text>" + wireText + "</text><number>9</number>" + afterRecord);
        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(text, read ? u"after" : u"before") << "mode " << mode;
        EXPECT_EQ(number, read && !secret ? 9u : 5u) << "mode " << mode;
        EXPECT_EQ(record.Name, read && !secret ? u"after" : u"before") << "mode " << mode;
    }
}

// ---- goldens -------------------------------------------------------------------------------

TEST_F(ArchiveRequests, FindArchiveSendsThreeFieldsAndNotItsResult)
{
    ArchiveInfo info;
    info.ArchiveUri = u"not sent";
    RequestHolder r;
    MakeFindArchiveRequest(r, u"smb://nas/backups", u"Archive (1)", Credentials{u"backup", u"s3cret"}, info);
    ASSERT_TRUE(r);
    ExpectGolden(*r, "find_archive.xml");
}

ArchiveSettings FullSettings()
{
    ArchiveSettings settings;
    settings.Name = u"Weekly & full";
    settings.Description = u"all disks";
    settings.ProtectedByPassword = true;
    settings.EncryptionAlgorithm = ARCHIVE_ENCRYPTION_ALGORITHM_AES256;
    settings.CleanupRules.SliceAge = TaskManagement::Period(4, 30);
    settings.CleanupRules.SlicesCount = 10;
    settings.CleanupRules.ArchiveSize = 1ull << 40;
    settings.CleanupRules.BackupSet = 2;
    settings.CleanupRules.AffectOtherBackup = 1;
    settings.CleanupRules.KeepLastSlice = true;
    return settings;
}

TEST_F(ArchiveRequests, CreateArchive2CarriesTheOptionalOwnerIdentity)
{
    u16string archiveUri = u"file:///var/backups/previous";
    Core::Optional<ArchiveSecurity> security(
        ArchiveSecurity{u"S-1-22-1-1000", u"alice", u"machine-7", u"host7", u"instance-1"});
    RequestHolder r;
    MakeCreateArchive2Request(r, u"file:///var/backups", Credentials(), 2, FullSettings(), security, archiveUri);
    ASSERT_TRUE(r);
    ExpectGolden(*r, "create_archive2_with_security.xml");

    u16string none;
    RequestHolder plain;
    MakeCreateArchive2Request(plain, u"file:///var/backups", Credentials(), 1, ArchiveSettings(),
                              Core::Optional<ArchiveSecurity>(), none);
    ASSERT_TRUE(plain);
    ExpectGolden(*plain, "create_archive2_without_security.xml");
}

DeleteSliceFilter2 ThreeBackupSets()
{
    std::vector<BackupSetTraits> sets(3);
    const uint32_t days[] = {7, 30, 365};
    for (uint32_t i = 0; i < 3; ++i) {
        sets[i].BackupSet = i + 1;
        sets[i].SkipSliceAge.Set(TaskManagement::Period(4, days[i]));
    }
    DeleteSliceFilter2 filter;
    filter.BackupSetTraitsList.Set(sets);
    return filter;
}

TEST_F(ArchiveRequests, DeleteSlicesByFilter2CarriesThreeBackupSets)
{
    RequestHolder r;
    MakeDeleteSlicesByFilter2Request(r, u"smb://nas/backups/Archive(1)", u"archive pass",
                                     Credentials{u"DOMAIN\\backup", u"share pass"}, ThreeBackupSets());
    ASSERT_TRUE(r);
    ExpectGolden(*r, "delete_slices_by_filter2.xml");
    EXPECT_EQ(Text(Parameters(*r)).find("archive pass"), std::string::npos);
    EXPECT_EQ(Text(Parameters(*r)).find("share pass"), std::string::npos);
}

TEST_F(ArchiveRequests, GetSlicesInfoSendsTheCopyOfItsResultList)
{
    std::vector<SliceInfo> slices(1);
    slices[0].SliceUri = u"file:///stale";
    GetSlicesInfoOptions options;
    options.IncludeAdditionalInformation = true;
    RequestHolder r;
    MakeGetSlicesInfoRequest(r, {u"file:///var/backups/a/1", u"file:///var/backups/a/2"}, u"cipher pass",
                             Credentials{u"u", u"p"}, options, slices);
    ASSERT_TRUE(r);
    slices[0].SliceUri = u"changed after building";
    ExpectGolden(*r, "get_slices_info.xml");
}

TEST_F(ArchiveRequests, ValidateAndDeleteSlicesDifferOnlyInMethodAndFirstField)
{
    const UriList targets{u"smb://nas/backups/Archive(1)", u"smb://nas/backups/Archive(1)/slice-2"};
    const Credentials credentials{u"backup", u"share pass"};
    RequestHolder validate, del;
    MakeValidateRequest(validate, targets, u"", credentials);
    MakeDeleteSlicesRequest(del, targets, u"", credentials);
    ASSERT_TRUE(validate && del);
    ExpectGolden(*validate, "validate.xml");

    std::string a = ArchiveTesting::CanonicalPacket(Parameters(*validate));
    std::string b = ArchiveTesting::CanonicalPacket(Parameters(*del));
    a.replace(a.find("request_ArchiveManager_Validate"), 31, "CALL");
    a.replace(a.find("targets"), 7, "FIRST");
    b.replace(b.find("request_ArchiveManager_DeleteSlices"), 35, "CALL");
    b.replace(b.find("slicesUri"), 9, "FIRST");
    EXPECT_EQ(a, b);
    EXPECT_EQ(dynamic_cast<Binding::Detail::RequestBase&>(*del).Descriptor().MethodId, 9u);
}

TEST_F(ArchiveRequests, EmptyListsAndEmptyPasswordsAreStillWritten)
{
    Defaults d;
    for (uint32_t method : {6u, 8u, 9u, 11u, 13u, 17u, 19u}) {
        RequestHolder r = d.Make(method);
        ASSERT_TRUE(r);
        const std::vector<uint8_t> p = Parameters(*r);
        const std::string call = "/XML_SERIALIZER/*[1]/";
        const char* list = method == 6 ? "items" : method == 8 ? "targets" : method == 9 ? "slicesUri"
                           : method == 11 ? "archivesUri" : method == 13 ? "mediaIDs" : method == 17 ? "paths"
                                                                                                        : "sources";
        EXPECT_EQ(BindingTesting::XPath(p, "count(" + call + list + "/vector)").value, "1") << method;
        EXPECT_EQ(BindingTesting::XPath(p, "count(" + call + list + "/vector/*)").value, "0") << method;
    }
    // Each password field holds the encoded empty text, not nothing.
    for (uint32_t method : {3u, 4u, 5u, 6u, 8u, 9u, 10u, 12u, 13u, 15u, 16u, 17u, 18u, 19u}) {
        RequestHolder r = d.Make(method);
        pugi::xml_document doc;
        const std::vector<uint8_t> p = Parameters(*r);
        ASSERT_TRUE(doc.load_buffer(p.data(), p.size()));
        int passwords = 0;
        for (const pugi::xml_node& field : doc.document_element().first_child().children()) {
            if (!ArchiveTesting::IsPasswordField(field.name()))
                continue;
            ++passwords;
            EXPECT_NE(std::string(field.child_value()), "") << method << " " << field.name();
            EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(field.child_value())), u"");
        }
        EXPECT_EQ(passwords, method == 19 ? 2 : 1) << method;
    }
}

// ---- replies -------------------------------------------------------------------------------

std::string ArchiveField(const std::string& name, const ArchiveInfo& info)
{
    return ArchiveTesting::Written([&](Serialization::Serializer& s) { Serialization::SaveField(s, name, info); });
}

TEST_F(ArchiveRequests, FindArchiveReadsTheRecordOnlyFromASuccessfulReply)
{
    ArchiveInfo found;
    found.ArchiveUri = u"smb://nas/backups/Archive(1)";
    found.Type = 2;
    found.Settings = FullSettings();
    found.OriginalDataSize = 42;
    ArchiveInfo before;
    before.ArchiveUri = u"kept";

    struct Case {
        const char* what;
        Common::Error result;
        std::string fields;
        bool read;
    } cases[] = {
        {"success", Common::Error(), ArchiveField("archiveInfo", found), true},
        {"an error result", Common::Error(0x51, 0x00A10005, "no archive"), ArchiveField("archiveInfo", found), false},
        {"no out field", Common::Error(), "", false},
        {"a malformed out field", Common::Error(), "<archiveInfo><ArchiveUri>x</ArchiveUri><Type>two</Type></archiveInfo>",
         false},
        {"another field in its place", Common::Error(), ArchiveField("archive", found), false},
    };
    for (const Case& c : cases) {
        ArchiveInfo info = before;
        RequestHolder r;
        MakeFindArchiveRequest(r, u"smb://nas", u"Archive (1)", Credentials(), info);
        Common::Error result = Answer(*r, "FindArchive", c.result, c.fields);
        EXPECT_EQ(result.Code(), c.result.Code()) << c.what;
        EXPECT_EQ(info, c.read ? found : before) << c.what;
    }
}

TEST_F(ArchiveRequests, CreateArchiveSendsItsResultAndReadsItBack)
{
    for (bool second : {false, true}) {
        u16string archiveUri = u"file:///requested";
        RequestHolder r;
        if (second)
            MakeCreateArchive2Request(r, u"file:///l", Credentials(), 1, ArchiveSettings(),
                                      Core::Optional<ArchiveSecurity>(), archiveUri);
        else
            MakeCreateArchiveRequest(r, u"file:///l", Credentials(), 1, ArchiveSettings(), archiveUri);
        const std::vector<uint8_t> p = Parameters(*r);
        EXPECT_EQ(BindingTesting::XPath(p, "string(/XML_SERIALIZER/*[1]/archiveUri)").value, "file:///requested");
        EXPECT_EQ(BindingTesting::XPath(p, "string(/XML_SERIALIZER/*[1]/type)").value, "1");
        const std::string method = second ? "CreateArchive2" : "CreateArchive";
        EXPECT_TRUE(Answer(*r, method, Common::Error(), "").IsSuccess());
        EXPECT_EQ(archiveUri, u"file:///requested") << "a reply without the field keeps it";

        RequestHolder again;
        if (second)
            MakeCreateArchive2Request(again, u"file:///l", Credentials(), 1, ArchiveSettings(),
                                      Core::Optional<ArchiveSecurity>(), archiveUri);
        else
            MakeCreateArchiveRequest(again, u"file:///l", Credentials(), 1, ArchiveSettings(), archiveUri);
        EXPECT_TRUE(Answer(*again, method, Common::Error(), "<archiveUri>file:///made</archiveUri>").IsSuccess());
        EXPECT_EQ(archiveUri, u"file:///made");
    }
}

TEST_F(ArchiveRequests, ResultListsAreSentAndReplacedByTheReply)
{
    UriList uris{u"old 1", u"old 2", u"old 3"};
    RequestHolder r;
    MakeGetArchivesUriRequest(r, u"file:///l", Credentials(), ArchiveFilter(), uris);
    EXPECT_EQ(BindingTesting::XPath(Parameters(*r), "count(/XML_SERIALIZER/*[1]/archivesUri/vector/item)").value, "3");
    EXPECT_TRUE(Answer(*r, "GetArchivesUri", Common::Error(),
                       "<archivesUri><vector><item>new</item></vector></archivesUri>")
                    .IsSuccess());
    EXPECT_EQ(uris, UriList{u"new"});

    // A list that breaks half-way leaves the caller's list whole.
    std::vector<ArchiveInfo> archives(2);
    RequestHolder info;
    MakeGetArchivesInfoRequest(info, uris, Credentials(), archives);
    ArchiveInfo one;
    one.ArchiveUri = u"a";
    std::string list = "<archivesInfo><vector><item>" +
                       ArchiveTesting::Written([&](Serialization::Serializer& s) { SerializeArchiveInfo(s, one); }) +
                       "</item><item><ArchiveUri>b</ArchiveUri></item></vector></archivesInfo>";
    EXPECT_TRUE(Answer(*info, "GetArchivesInfo", Common::Error(), list).IsSuccess());
    EXPECT_EQ(archives, std::vector<ArchiveInfo>(2));

    std::vector<SliceInfo> slices;
    RequestHolder sliceRequest;
    MakeGetSlicesInfoRequest(sliceRequest, uris, u"", Credentials(), GetSlicesInfoOptions(), slices);
    SliceInfo slice;
    slice.SliceUri = u"s";
    slice.Size = 3;
    std::string sliceList = "<slicesInfo><vector><item version=\"3\">" +
                            ArchiveTesting::Written([&](Serialization::Serializer& s) { SerializeSliceInfo(s, slice); }) +
                            "</item></vector></slicesInfo>";
    EXPECT_TRUE(Answer(*sliceRequest, "GetSlicesInfo", Common::Error(), sliceList).IsSuccess());
    EXPECT_EQ(slices, std::vector<SliceInfo>{slice});
}

TEST_F(ArchiveRequests, ExportReadsItsResultWithoutSendingIt)
{
    u16string archiveUri = u"not sent";
    RequestHolder r;
    MakeExportRequest(r, {u"a"}, Credentials{u"su", u"sp"}, u"source pass", u"file:///t", Credentials{u"tu", u"tp"},
                      u"target pass", ArchiveSettings(), archiveUri);
    const std::vector<uint8_t> p = Parameters(*r);
    EXPECT_EQ(BindingTesting::XPath(p, "count(/XML_SERIALIZER/*[1]/archiveUri)").value, "0");
    EXPECT_EQ(BindingTesting::XPath(p, "count(/XML_SERIALIZER/*[1]/*)").value, "7");
    EXPECT_EQ(Text(p).find("source pass"), std::string::npos);
    EXPECT_EQ(Text(p).find("target pass"), std::string::npos);
    EXPECT_TRUE(Answer(*r, "Export", Common::Error(), "<archiveUri>file:///t/a</archiveUri>").IsSuccess());
    EXPECT_EQ(archiveUri, u"file:///t/a");
}

TEST_F(ArchiveRequests, InArgumentsAreCopiedWhenTheRequestIsBuilt)
{
    u16string uri = u"file:///a", password = u"first";
    Credentials credentials{u"u", u"p1"};
    ConsolidateOptions options;
    options.ConsolidationMode = 2;
    RequestHolder r;
    MakeConsolidateRequest(r, uri, password, credentials, options);
    const std::string before = ArchiveTesting::CanonicalPacket(Parameters(*r));
    uri = u"file:///b";
    password = u"second";
    credentials.Password = u"p2";
    options.ConsolidationMode = 3;
    EXPECT_EQ(ArchiveTesting::CanonicalPacket(Parameters(*r)), before);
    EXPECT_NE(before.find("ConsolidationMode = 2"), std::string::npos) << before;
    EXPECT_NE(before.find("archivePassword = (decoded)first"), std::string::npos) << before;
    // "options" (mode 1) is never read back: a reply carrying it changes nothing.
    EXPECT_TRUE(Answer(*r, "Consolidate", Common::Error(), "<options><ConsolidationMode>9</ConsolidationMode></options>")
                    .IsSuccess());
}

TEST_F(ArchiveRequests, NumbersPassedByValueAreWrittenAsU32)
{
    RequestHolder r;
    MakeReindexArchiveRequest(r, u"file:///a", u"", Credentials(), u"/path", 4000000000u);
    const std::vector<uint8_t> p = Parameters(*r);
    EXPECT_EQ(BindingTesting::XPath(p, "string(/XML_SERIALIZER/*[1]/newSlicesSet)").value, "4000000000");
    EXPECT_EQ(BindingTesting::XPath(p, "name(/XML_SERIALIZER/*[1]/*[4])").value, "archivePath");
}

// ---- building failures ---------------------------------------------------------------------

TEST_F(ArchiveRequests, ABuilderThatMeetsAnErrorLogsItAndLeavesTheHolderEmpty)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    RequestHolder r;
    Defaults d;
    r = d.Make(8);
    ASSERT_TRUE(r);
    Detail::BuildInto(r, []() -> RequestHolder { throw Common::Error(0x71, 0x00AD0001, "cannot build"); });
    EXPECT_FALSE(r);
    EXPECT_EQ(sink->Count(1, 0x00AD0001), 1u);

    r = d.Make(8);
    EXPECT_THROW(Detail::BuildInto(r, []() -> RequestHolder { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_TRUE(r) << "another exception passes and leaves the holder alone";
}

}  // namespace
