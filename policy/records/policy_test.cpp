// The policy record and the records that only it holds: the written form of a default
// policy against hand-laid text and xmllint, round trips, the sharing of the source and the
// rotation parameters between copies, and what the readers tolerate at which version.
#include "binding/testing/xml_query.h"
#include "core/records/owner.h"
#include "policy/records/policy.h"
#include "policy/records/testing/packets.h"
#include "policy/records/testing/test_source.h"
#include "serialization/field_scope.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace PolicyManagement;
using namespace PolicyTesting;
using BindingTesting::XPath;
using SerializationTesting::Text;

// The code for a field that is absent at a version that requires it.
const uint32_t kMissing = Serialization::ErrorCode::kInconsistentDeserialize;
// Expected for a class number other than 0 that nobody has registered, such as 8 below. The next
// constant is for the number 0 itself; the two are easy to swap, because the other one has the
// name that speaks of a factory.
const uint32_t kNoFactory = Serialization::ErrorCode::kCreateObjectFailed;
const uint32_t kClassZero = Serialization::ErrorCode::kFactoryNotFound;
// How the ID of a default policy is written.
const char kZeroGuid[] = "00000000-0000-0000-0000-000000000000";

// Password fields are enciphered; the tests compare the rest.
std::string MaskPasswords(const std::string& text)
{
    // The pattern stops at the next tag, so it cannot run from one password into another. It also
    // matches the placeholder itself, which means that a text already holding PASSWORD goes
    // through unchanged and both sides of a comparison can be masked. An element collapsed to a
    // single tag would not match.
    return std::regex_replace(text, std::regex("<Password>[^<]*</Password>"), "<Password>PASSWORD</Password>");
}

// The record written inside "R" at the top of a fresh indented packet.
std::vector<uint8_t> Packet(const Policy& p, uint64_t flags = 0)
{
    // The flags are set before R is opened, so the record is written inside a scope of that
    // version. With 0 the members carry their own version marks; with 3 the marks equal to the
    // scope disappear. R has to be closed before the output is taken.
    auto s = Serialization::CreateXMLPacketSerializer(0);
    s->SetFlags(flags);
    Serialization::SerializerFieldScope field(*s, "R");
    SavePolicy(*s, p);
    field.Close();
    return s->GetOutput();
}

// Evaluates an XPath expression on the packet and returns its value as text, so counts are
// compared as strings such as "14". A query that fails is reported with its expression, and the
// test goes on.
std::string X(const std::vector<uint8_t>& packet, const std::string& expression)
{
    BindingTesting::XPathResult r = XPath(packet, expression);
    EXPECT_EQ(r.status, 0) << expression;
    return r.value;
}

// Builds one element by hand. Element("A", "x", "3") gives an A whose opening tag has the version
// attribute and whose closing tag has the bare name; a null version gives no attribute.
std::string Element(const std::string& name, const std::string& inner, const char* version = nullptr)
{
    const std::string open = version ? name + " version=\"" + version + "\"" : name;
    return "<" + open + ">" + inner + "</" + name + ">";
}

// An empty user name collapses to a single tag, but the password element keeps its text even for
// an empty password, so the masked form is the same for empty and filled accounts.
const char kEmptyAccount[] = "<Account><UserName/><Password>PASSWORD</Password></Account>";

// Checks the default policy twice: as exact text against a form laid out by hand, and as a parsed
// packet through XPath.
TEST(PolicyRecord, DefaultPolicyAtTheTopOfAPacket)
{
    // The nested records are written at 3 because they stand inside BackupScheme, which has
    // version 3 itself. The missing parameters are a pointer form with ptr_mark 0.
    const std::string scheme =
        "<Scheme>0</Scheme><Type>0</Type>" +
        Element("Schedule", Inner(BackupTypeSchedules(), SaveBackupTypeSchedules, 3)) +
        "<SyntheticBackupOptions><Enabled>0</Enabled></SyntheticBackupOptions>" +
        Element("RetentionRules", Inner(RetentionRules(), SaveRetentionRules, 3)) +
        "<Params><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr></shared_ptr></Params>";
    // A null source has another form than null parameters: an empty shared_ptr without any mark.
    const std::string source = std::string("<UsePolicyCredentials>1</UsePolicyCredentials>") + kEmptyAccount +
                               "<SourceData><shared_ptr/></SourceData>";
    // The order here is the order of the fields in the packet. Six members carry version 3 and the
    // owner version 1. ConversionToVM has no mark, since the optional around it has none and there
    // is no value inside to carry one.
    const std::string expected =
        std::string("<ID>") + kZeroGuid + "</ID><Name/><Comments/>" +
        "<UseCurrentUserCredentials>1</UseCurrentUserCredentials>" + kEmptyAccount +
        Element("BackupScheme", scheme, "3") + Element("SourceContent", source, "3") +
        Element("Destination", Inner(PolicyDestination(), SavePolicyDestination, 3), "3") +
        Element("ArchiveValidation", Inner(ArchiveValidation(), SaveArchiveValidation, 3), "3") +
        Element("Statistics", Inner(PolicyStatus(), SavePolicyStatus, 3), "3") + "<IsCentralized>0</IsCentralized>" +
        Element("Owner", "<Name/><UID/>", "1") +
        Element("BackupOptions",
                Inner(ConfigurationManagement::BackupOptions(), ConfigurationManagement::SaveBackupOptions, 3), "3") +
        "<ConversionToVM><optional_type><is_null>1</is_null></optional_type></ConversionToVM>";
    // Both sides are masked because the expected text contains real password texts too, from the
    // Destination part made by its own writer.
    EXPECT_EQ(MaskPasswords(Inner(Policy(), SavePolicy, 0)), MaskPasswords(expected));

    const std::vector<uint8_t> packet = Packet(Policy());
    // These six have a version above that of the packet's top, which is 0, so the mark has to be
    // written for a reader to know it.
    for (const char* member : {"BackupScheme", "SourceContent", "Destination", "ArchiveValidation", "Statistics",
                               "BackupOptions"})
        EXPECT_EQ(X(packet, std::string("string(/XML_SERIALIZER/R/") + member + "/@version)"), "3") << member;
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/R/Owner/@version)"), "1");
    // Eleven members from ID to IsCentralized, then the owner, the options and the conversion,
    // make 14. A member added to the policy has to change this number.
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/R/*)"), "14");
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/R/UseCurrentUserCredentials)"), "1");
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/R/IsCentralized)"), "0");
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/R/ConversionToVM/optional_type/is_null)"), "1");
    EXPECT_EQ(X(packet, "count(//ConversionToVM/optional_type/value)"), "0");
    // The conversion is the last member. Together with the count above this fixes the end of the
    // record.
    EXPECT_EQ(X(packet, "name(/XML_SERIALIZER/R/*[14])"), "ConversionToVM");
    // Nested members of version 3 inside a member of version 3 carry no mark of their own.
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/R/*/*[@version=\"3\"])"), "0");

    // Inside a scope at 3, as a list item is, only the owner keeps its mark.
    const std::vector<uint8_t> nested = Packet(Policy(), 3);
    EXPECT_EQ(X(nested, "count(//*[@version=\"3\"])"), "0");
    // The owner is the one member whose version, 1, differs from the scope's 3, so leaving out its
    // mark would make a reader take it for version 3.
    EXPECT_EQ(X(nested, "count(/XML_SERIALIZER/R/*[@version])"), "1");
    EXPECT_EQ(X(nested, "string(/XML_SERIALIZER/R/Owner/@version)"), "1");
}

// Covers the text of a default conversion, then the form of one optional once it has a value, and
// then reading it back.
TEST(PolicyRecord, ConversionFormsInsideAVersionThreeScope)
{
    ConversionToVM conversion;
    // A null optional is written as a mark without a value element. Four members of the conversion
    // start this way.
    const std::string optionalNull = "<optional_type><is_null>1</is_null></optional_type>";
    // The number 8 is the default server type. No element has a version here, because the record
    // is written in a scope that already stands at 3.
    const std::string expected =
        Element("Schedule", Inner(ConversionSchedule(), SaveConversionSchedule, 3)) +
        "<TargetHost/><TargetHostAccount><UserName/><Password>PASSWORD</Password></TargetHostAccount>"
        "<VirtualServerType>8</VirtualServerType><VirtualServerStorage/><VirtualMachineName/>" +
        Element("CpuCount", optionalNull) + Element("MemorySize", optionalNull) +
        Element("VirtualServerStorageCreds", optionalNull) + Element("TargetHostCertificate", optionalNull);
    EXPECT_EQ(MaskPasswords(Inner(conversion, SaveConversionToVM, 3)), MaskPasswords(expected));

    // One optional gets a value while the others stay null, so the text and the read record have
    // to keep them apart.
    conversion.CpuCount.Set(2);
    const std::string inner = Inner(conversion, SaveConversionToVM, 3);
    // With a value present the mark turns to 0 and the value follows it. The whole text is printed
    // if the piece is not found.
    EXPECT_NE(inner.find("<CpuCount><optional_type><is_null>0</is_null><value>2</value></optional_type></CpuCount>"),
              std::string::npos)
        << inner;
    ConversionToVM back;
    ASSERT_EQ(LoadFrom(inner, 3, back, LoadConversionToVM), 0u);
    // The value may be taken only once it is known to be there, so this stops the test where the
    // next line relies on it.
    ASSERT_TRUE(back.CpuCount.HasValue());
    EXPECT_EQ(back.CpuCount.Value(), 2u);
    EXPECT_TRUE(back.MemorySize.IsNull());
}

// A policy with every member away from its defaults; its source is the test file source.
Policy FullPolicy()
{
    // The reader needs the factory for the test source when it meets its class number, so
    // registering belongs to building the policy. Several tests call this function, and the
    // registration is repeated each time.
    RegisterTestSource();
    Policy p;
    p.ID = Common::Guid::ParseOrThrow("0b7e6a3c-11d2-4f0e-9a51-6f3c2d1e0a99");
    p.Name = u"Nightly";
    p.Comments = u"all of /srv";
    p.UseCurrentUserCredentials = false;
    p.Account.UserName = u"backup";
    p.Account.Password = u"s3cret";
    p.BackupScheme.Scheme = 4;
    p.BackupScheme.Type = 2;
    p.BackupScheme.SyntheticBackupOptions.Enabled = true;
    p.BackupScheme.RetentionRules.Enabled = true;
    // 1u << 30 is 1073741824, a value that needs 31 bits.
    p.BackupScheme.RetentionRules.BackupUpperLimitSize = 1u << 30;
    // The pointer is null in a default scheme, so the parameters have to be made before their
    // fields can be set.
    p.BackupScheme.Params = boost::make_shared<BackupSchemeParams>();
    p.BackupScheme.Params->NumberOfSets = 5;
    p.BackupScheme.Params->MachineWake = true;
    p.SourceContent.UsePolicyCredentials = false;
    p.SourceContent.Account.UserName = u"reader";
    // The source is held through a pointer to its base; its path is what the tests look at after
    // reading.
    p.SourceContent.SourceData = boost::make_shared<TestFileSource>(u"/srv/data");
    p.Destination.ArchiveName = u"archive";
    p.Destination.LocationUriType = 2;
    p.ArchiveValidation.AfterFullBackup = true;
    p.ArchiveValidation.ValidationScope = 1;
    p.Statistics.Status = 1;
    p.Statistics.LastRunTime = 1700000000;
    p.IsCentralized = true;
    p.Owner.Name = u"root";
    p.Owner.UID = u"S-1-22-1-0";
    ConversionToVM c;
    c.Schedule.OnSchedule = true;
    c.TargetHost = u"hv01";
    c.TargetHostAccount.UserName = u"hvadmin";
    c.VirtualServerType = 3;
    c.VirtualMachineName = u"copy";
    c.CpuCount.Set(2);
    c.MemorySize.Set(4096);
    c.VirtualServerStorageCreds.Set(Common::Credentials{u"store", u"pw"});
    SecurityManagement::CertificateWithKey first;
    // The two certificates differ in the length of their bodies, and the second has no key, so a
    // lost or swapped item can be told from the right one.
    first.Body = {1, 2, 3};
    first.Key = {9};
    SecurityManagement::CertificateWithKey second;
    second.Body = {4, 5};
    c.TargetHostCertificate.Set(CertificateList{first, second});
    p.ConversionToVM.Set(c);
    return p;
}

// Writes a filled policy, reads it into a default one and writes that again, then looks at the
// values most easily lost: the source, the optionals and the certificate list.
TEST(PolicyRecord, FullPolicyRoundTrip)
{
    const Policy original = FullPolicy();
    // At 0 the members bring their version with them in their marks. At 3 those marks are left out
    // and the reader has to be told the version, so the same number goes to both the writer and
    // the reader.
    for (uint64_t flags : {0u, 3u}) {
        const std::string inner = Inner(original, SavePolicy, flags);
        Policy back;
        ASSERT_EQ(LoadFrom(inner, flags, back, LoadPolicy), 0u) << inner;
        // The texts are compared without masking, so the enciphered passwords have to come out the
        // same as well.
        EXPECT_EQ(Inner(back, SavePolicy, flags), inner);
        // The pointer is checked before its path is used, because the source read back could be
        // absent or of another type.
        const TestFileSource* source = AsTestSource(back.SourceContent.SourceData);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->Path, u"/srv/data");
        EXPECT_EQ(back.SourceContent.SourceData->GetPolicyKind(), kTestSourceKind);
        ASSERT_TRUE(back.ConversionToVM.HasValue());
        const ConversionToVM& c = back.ConversionToVM.Value();
        EXPECT_EQ(c.CpuCount.Value(), 2u);
        EXPECT_EQ(c.MemorySize.Value(), 4096u);
        EXPECT_EQ(c.VirtualServerStorageCreds.Value().Password, u"pw");
        ASSERT_EQ(c.TargetHostCertificate.Value().size(), 2u);
        // The second item is checked by its content, which fixes the order of the list and not
        // just its size.
        EXPECT_EQ(c.TargetHostCertificate.Value()[1].Body, (std::vector<uint8_t>{4, 5}));
        ASSERT_TRUE(back.BackupScheme.Params);
        EXPECT_EQ(back.BackupScheme.Params->NumberOfSets, 5u);
        // Addresses are compared here, not contents: reading makes parameters of its own instead
        // of reaching those of the original.
        EXPECT_NE(back.BackupScheme.Params, original.BackupScheme.Params);
        // Copies of what was read share its parameters and source again.
        const BackupScheme copy = back.BackupScheme;
        EXPECT_EQ(copy.Params.get(), back.BackupScheme.Params.get());
    }
    const std::vector<uint8_t> packet = Packet(original);
    // The number 5 is the class of the test source. It stands before the object, so the reader
    // knows what to create by the time it gets there.
    EXPECT_EQ(X(packet, "string(//SourceData/shared_ptr/ClassID)"), "5");
    EXPECT_EQ(X(packet, "name(//SourceData/shared_ptr/*[2])"), "Object");
    EXPECT_EQ(X(packet, "string(//Params/shared_ptr/raw_ptr/ptr_mark)"), "1");
    // XPath gives an empty string for an attribute that does not exist, so this says that the
    // value has no mark: it stands inside a scheme that already has version 3.
    EXPECT_EQ(X(packet, "string(//Params/shared_ptr/raw_ptr/ptr_value/@version)"), "");
    // The optional's value sits in a field of version 0: at the top it carries its own 3.
    EXPECT_EQ(X(packet, "string(//ConversionToVM/optional_type/value/@version)"), "3");
    // Certificates have a version of their own, 2, which differs from the 3 around them, so both
    // items are marked.
    EXPECT_EQ(X(packet, "count(//TargetHostCertificate//vector/item[@version=\"2\"])"), "2");
    // At the top of a packet the pointer value and the optional value carry their own 3.
    auto s = Serialization::CreateXMLPacketSerializer(0);
    // Neither a field nor flags surround these two writes, unlike the pointer inside the scheme
    // above.
    SaveBackupSchemeParamsPtr(*s, original.BackupScheme.Params);
    SaveOptionalConversionToVM(*s, original.ConversionToVM);
    const std::vector<uint8_t> top = s->GetOutput();
    EXPECT_EQ(X(top, "string(//ptr_value/@version)"), "3");
    // Several optionals in this packet have a value. XPath takes the first one in the document,
    // which is the outer value that holds the whole conversion.
    EXPECT_EQ(X(top, "string(//optional_type/value/@version)"), "3");
}

// Copying a policy shares two objects between the copies, so reading into one of them must put new
// objects in place and leave the shared ones untouched. If the reader wrote through the old
// pointers, the copy would change along with it.
TEST(PolicyRecord, CopiesShareSourceAndParametersAndReadingReplacesThePointers)
{
    Policy first = FullPolicy();
    const Policy copy = first;
    EXPECT_EQ(copy.BackupScheme.Params.get(), first.BackupScheme.Params.get());
    EXPECT_EQ(copy.SourceContent.SourceData.get(), first.SourceContent.SourceData.get());
    // The plain addresses are kept to compare with later. The copy holds the objects alive
    // throughout the test.
    const BackupSchemeParams* sharedParams = copy.BackupScheme.Params.get();
    const BackupSourceData* sharedSource = copy.SourceContent.SourceData.get();

    // This policy is built separately and has its own parameters, so setting 9 here does not reach
    // the two policies above.
    Policy other = FullPolicy();
    other.BackupScheme.Params->NumberOfSets = 9;
    other.SourceContent.SourceData = boost::make_shared<TestFileSource>(u"/home");
    // The target is not a fresh record: it still has the pointers it shares with the copy.
    ASSERT_EQ(LoadFrom(Inner(other, SavePolicy, 3), 3, first, LoadPolicy), 0u);

    EXPECT_EQ(first.BackupScheme.Params->NumberOfSets, 9u);
    EXPECT_EQ(AsTestSource(first.SourceContent.SourceData)->Path, u"/home");
    // Both the address and the content are checked. The same address with 9 sets in it would mean
    // that the shared object had been overwritten.
    EXPECT_EQ(copy.BackupScheme.Params.get(), sharedParams);
    EXPECT_EQ(copy.BackupScheme.Params->NumberOfSets, 5u);
    EXPECT_EQ(copy.SourceContent.SourceData.get(), sharedSource);
    EXPECT_EQ(AsTestSource(copy.SourceContent.SourceData)->Path, u"/srv/data");

    // An empty pointer form read into the policy makes its pointers null, the copy keeps them.
    Policy nulls;
    ASSERT_EQ(LoadFrom(Inner(nulls, SavePolicy, 3), 3, first, LoadPolicy), 0u);
    EXPECT_FALSE(first.BackupScheme.Params);
    EXPECT_FALSE(first.SourceContent.SourceData);
    // The conversion had a value until now, so a null form has to clear it and not merely leave it
    // alone.
    EXPECT_TRUE(first.ConversionToVM.IsNull());
    EXPECT_EQ(copy.BackupScheme.Params->NumberOfSets, 5u);
    EXPECT_EQ(AsTestSource(copy.SourceContent.SourceData)->Path, u"/srv/data");
}

// Changes the first occurrence in its own copy of the text. If there is none, the test is marked
// as failed and the text comes back unchanged; without the second check, replace would throw for
// the position npos.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// One change to a good text, the version it is read at and what must come of it.
struct ToleranceCase {
    const char* name;
    // The full policy's text inside a scope at 3 (no version marks but the owner's), changed.
    std::function<std::string(const std::string&)> change;
    uint64_t version;
    // 0 means that the load must succeed.
    uint32_t code;
    // May be empty when the case is about the code alone. Where it is set it is also run after a
    // failed load, to see what had been read by then.
    std::function<bool(const Policy&)> check;
};

// Most changes are tried at 0, where a bad or missing field is passed over, and at 3, where it
// ends the load. The checks look at the fields behind the damage as well, since those show whether
// the reader found its place again.
TEST(PolicyRecord, WhatTheReaderToleratesAtWhichVersion)
{
    const Policy full = FullPolicy();
    const Policy fresh;
    // Four of these stand behind SourceContent in the text, and the account named reader stands in
    // front of the source data. Seeing them all means that a source that cannot be made costs
    // nothing but itself.
    auto laterFieldsRead = [](const Policy& p) {
        return p.Destination.ArchiveName == u"archive" && p.IsCentralized && p.Owner.Name == u"root" &&
               p.ConversionToVM.HasValue() && p.SourceContent.Account.UserName == u"reader";
    };
    // Gives a function that puts another class number in place of the test source's 5. With 8
    // there is no factory; with 0 the code at version 3 is a different one.
    auto classId = [](const char* number) {
        return [number](const std::string& t) {
            return Replaced(t, "<ClassID>5</ClassID>", std::string("<ClassID>") + number + "</ClassID>");
        };
    };
    const std::vector<ToleranceCase> cases = {
        {"class without a factory at 0: null source, the rest read", classId("8"), 0, 0,
         [&](const Policy& p) { return !p.SourceContent.SourceData && laterFieldsRead(p); }},
        {"class number 0 at 0: the same", classId("0"), 0, 0,
         [&](const Policy& p) { return !p.SourceContent.SourceData && laterFieldsRead(p); }},
        {"class without a factory at 3", classId("8"), 3, kNoFactory, nullptr},
        {"class number 0 at 3", classId("0"), 3, kClassZero, nullptr},
        {"no class number: a null source, no error",
         [](const std::string& t) {
             // Everything from the opening tag to the end of the closing tag is cut out and an
             // empty pointer form put in. The closing tag is 13 characters long, hence end + 13.
             const size_t begin = t.find("<SourceData>");
             const size_t end = t.find("</SourceData>");
             return t.substr(0, begin) + "<SourceData><shared_ptr/></SourceData>" + t.substr(end + 13);
         },
         3, 0, [&](const Policy& p) { return !p.SourceContent.SourceData && laterFieldsRead(p); }},
        {"a field missing from the middle at 0: the later ones keep their defaults, not the neighbours' values",
         [](const std::string& t) { return Without(t, "Comments"); }, 0, 0,
         [&](const Policy& p) {
             // Without Comments, its look-up takes the UseCurrentUserCredentials element, the
             // look-up of that name takes Account, and so on to the end: every later field is one
             // element off. The flag therefore stays true, although the text says 0, and the
             // account stays empty.
             return p.Name == u"Nightly" && p.Comments.empty() && p.UseCurrentUserCredentials &&
                    p.Account.UserName.empty() && !p.BackupScheme.Params && !p.IsCentralized &&
                    p.Owner.Name.empty() && p.ConversionToVM.IsNull();
         }},
        {"a field missing from the middle at 3", [](const std::string& t) { return Without(t, "Comments"); }, 3,
         kMissing, nullptr},
        {"no backup scheme at 0: it and every later field at their defaults",
         [](const std::string& t) { return Without(t, "BackupScheme"); }, 0, 0,
         [&](const Policy& p) {
             // The same shift begins later here. Account is in front of the gap and is read; the
             // look-up of BackupScheme takes SourceContent, and from there on no name meets its
             // own element.
             return p.Name == u"Nightly" && p.Account.UserName == u"backup" && p.BackupScheme.Scheme == 0 &&
                    !p.SourceContent.SourceData && p.Destination.ArchiveName.empty() && !p.IsCentralized &&
                    p.ConversionToVM.IsNull();
         }},
        {"ends after IsCentralized at 0: owner, options and conversion at their defaults",
         [](const std::string& t) { return t.substr(0, t.find("<Owner")); }, 0, 0,
         [&](const Policy& p) {
             // The text is cut at the start of the owner's tag. The search leaves out the closing
             // bracket because that tag has a version attribute. The options are compared through
             // their written form at 3.
             return p.IsCentralized && p.Destination.ArchiveName == u"archive" && p.Owner.Name.empty() &&
                    p.ConversionToVM.IsNull() &&
                    Inner(p.BackupOptions, ConfigurationManagement::SaveBackupOptions, 3) ==
                        Inner(fresh.BackupOptions, ConfigurationManagement::SaveBackupOptions, 3);
         }},
        {"ends after IsCentralized at 3: fails at the owner",
         [](const std::string& t) { return t.substr(0, t.find("<Owner")); }, 3, kMissing,
         [&](const Policy& p) { return p.IsCentralized && p.Owner.Name.empty(); }},
        {"no parameters mark: the scheme's parameters stay null at 0",
         [](const std::string& t) { return Without(t, "Params"); }, 0, 0,
         [&](const Policy& p) { return !p.BackupScheme.Params && p.BackupScheme.RetentionRules.Enabled; }},
    };
    for (const ToleranceCase& c : cases) {
        Policy p;
        // Writing at 3 leaves the marks out of the members, and that is what lets the version
        // given to the reader decide. Members marked 3 would be read strictly even at 0.
        const std::string text = c.change(Inner(full, SavePolicy, 3));
        EXPECT_EQ(LoadFrom(text, c.version, p, LoadPolicy), c.code) << c.name;
        // An empty function must not be called, as that would throw.
        if (c.check) {
            EXPECT_TRUE(c.check(p)) << c.name;
        }
    }
}

// Reads a null optional straight into a policy whose conversion has a value. The old value has to
// go, both from the record and from what is written afterwards.
TEST(PolicyRecord, ConversionReadNullAfterNotNull)
{
    Policy p;
    ASSERT_EQ(LoadFrom(Inner(FullPolicy(), SavePolicy, 3), 3, p, LoadPolicy), 0u);
    ASSERT_TRUE(p.ConversionToVM.HasValue());
    Core::Optional<ConversionToVM> null;
    // Without indentation the form comes out as one unbroken piece, which is what the search below
    // looks for.
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    SaveOptionalConversionToVM(*s, null);
    const std::string text = Text(s->GetOutput());
    EXPECT_NE(text.find("<optional_type><is_null>1</is_null></optional_type>"), std::string::npos) << text;
    auto d = ScheduleTesting::Reader(s->GetOutput(), 3);
    LoadOptionalConversionToVM(*d, p.ConversionToVM);
    EXPECT_TRUE(p.ConversionToVM.IsNull());
    // hv01 is the target host of the filled policy, so finding it would mean that the old
    // conversion is still being written.
    EXPECT_EQ(Inner(p, SavePolicy, 3).find("hv01"), std::string::npos);
}

// Reads a default scheme over one that has parameters: the mark 0 has to make the pointer null,
// not leave the old one in place.
TEST(PolicyRecord, SchemeParametersMarkZeroReadsAsNull)
{
    BackupScheme scheme = FullPolicy().BackupScheme;
    const std::string body = Inner(BackupScheme(), SaveBackupScheme, 3);
    EXPECT_NE(body.find("<Params><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr></shared_ptr></Params>"),
              std::string::npos);
    ASSERT_EQ(LoadFrom(body, 3, scheme, LoadBackupScheme), 0u);
    EXPECT_FALSE(scheme.Params);
    // The number was 4 before, so this shows that the scheme itself was read and not skipped.
    EXPECT_EQ(scheme.Scheme, 0u);
}

// A filter's text with the sizes and the flag it must lead to.
struct FilterCase {
    const char* name;
    std::string body;
    uint64_t version;
    uint32_t code;
    size_t instances;
    size_t policies;
    bool onlyCentralized;
};

// A policy filter has two lists and a flag at the end. The flag is tolerated as missing at 0 and
// required at 3.
TEST(PolicyRecord, FilterReader)
{
    const std::string g1 = "1f000000-0000-0000-0000-000000000001";
    const std::string g2 = "2f000000-0000-0000-0000-000000000002";
    const std::string two = "<Policies><list><item>" + g1 + "</item><item>" + g2 + "</item></list></Policies>";
    // In the third case the load fails at the flag, and the two policies read before it are still
    // expected in the record. In the last one, a list that begins with a foreign element counts as
    // empty, and the fields behind it are read as usual.
    const std::vector<FilterCase> cases = {
        {"empty instances, two policies", "<Instances><list/></Instances>" + two +
                                              "<OnlyCentralized>1</OnlyCentralized>", 3, 0, 0, 2, true},
        {"no OnlyCentralized at 0", "<Instances><list/></Instances>" + two, 0, 0, 0, 2, false},
        {"no OnlyCentralized at 3", "<Instances><list/></Instances>" + two, 3, kMissing, 0, 2, false},
        {"a list whose first child is no item reads empty",
         "<Instances><list><other/></list></Instances>" + two + "<OnlyCentralized>0</OnlyCentralized>", 3, 0, 0, 2,
         false},
    };
    for (const FilterCase& c : cases) {
        PolicyFilter f;
        EXPECT_EQ(LoadFrom(c.body, c.version, f, LoadPolicyFilter), c.code) << c.name;
        // These run after a failed load too, which is how the case with the missing flag sees its
        // two policies.
        EXPECT_EQ(f.Instances.size(), c.instances) << c.name;
        EXPECT_EQ(f.Policies.size(), c.policies) << c.name;
        EXPECT_EQ(f.OnlyCentralized, c.onlyCentralized) << c.name;
    }
}

// The event object is written inside a scope of version 2, while the backup plan in it has version
// 3.
TEST(PolicyRecord, BackupPlanEventDataInAPackedObject)
{
    Events::BackupPlan plan;
    plan.BackupPlanObject.Status = 1;
    plan.IsCentralized = true;
    auto s = Serialization::CreateXMLPacketSerializer(0);
    // The version of the scope must differ from the plan's 3; at 3 the mark looked for below would
    // not be written.
    s->SetFlags(2);
    Serialization::SerializerFieldScope packed(*s, "PackedObject");
    SaveBackupPlanEventObject(*s, plan);
    packed.Close();
    const std::vector<uint8_t> packet = s->GetOutput();
    EXPECT_EQ(X(packet, "name(/XML_SERIALIZER/PackedObject/*[1])"), "BackupPlanObject");
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/PackedObject/BackupPlanObject/@version)"), "3");
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/PackedObject/BackupPlanObject/Status)"), "1");
    EXPECT_EQ(X(packet, "name(/XML_SERIALIZER/PackedObject/*[2])"), "IsCentralized");
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/PackedObject/IsCentralized)"), "1");
    // Nothing but the plan and the flag may stand in the packed object.
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/PackedObject/*)"), "2");
}

// Covers where the version marks go in lists of policies and vectors of backup plans, and what
// reading does with a container that is not empty.
TEST(PolicyRecord, ListForms)
{
    // One default and one filled policy, so both the null and the set forms pass through the list.
    const std::list<Policy> policies{Policy(), FullPolicy()};
    auto top = Serialization::CreateXMLPacketSerializer(0);
    Serialization::SerializePolicyList(*top, policies);
    const std::vector<uint8_t> packet = top->GetOutput();
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/list/item[@version=\"3\"])"), "2");
    // The item already stands at 3, so its members need no mark. The owner with its 1 does, in
    // both items.
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/list/item/BackupScheme[@version])"), "0");
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/list/item/Owner[@version=\"1\"])"), "2");

    auto nested = Serialization::CreateXMLPacketSerializer(0);
    nested->SetFlags(3);
    Serialization::SerializePolicyList(*nested, policies);
    // In a scope at 3 the items lose their marks as well.
    EXPECT_EQ(X(nested->GetOutput(), "count(/XML_SERIALIZER/list/item[@version])"), "0");

    // The list starts with one policy in it: ending with 2 and not 3 shows that reading replaces
    // the content instead of adding to it.
    std::list<Policy> back{Policy()};
    // The reader stands at 0; the version of the items comes from their own marks.
    auto d = ScheduleTesting::Reader(packet, 0);
    Serialization::DeserializePolicyList(*d, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.back().Name, u"Nightly");
    EXPECT_EQ(AsTestSource(back.back().SourceContent.SourceData)->Path, u"/srv/data");

    // An empty list, and a list whose first child is no item.
    auto empty = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    Serialization::SerializePolicyList(*empty, {});
    EXPECT_NE(Text(empty->GetOutput()).find("<list/>"), std::string::npos);
    // In the second text an item follows the foreign element, and the list is still read as empty.
    // On the first pass the target holds two policies, so it has to be cleared.
    for (const char* body : {"<list/>", "<list><other/><item/></list>"}) {
        auto r = ScheduleTesting::Body(body, 3);
        Serialization::DeserializePolicyList(*r, back);
        EXPECT_TRUE(back.empty()) << body;
    }

    std::vector<InstancePolicyInfo> plans(2);
    // The second plan alone is changed, so the check on index 1 also shows that the order is kept.
    plans[1].Status = 1;
    auto v = Serialization::CreateXMLPacketSerializer(0);
    Serialization::SerializeInstancePolicyInfoVector(*v, plans);
    const std::vector<uint8_t> vp = v->GetOutput();
    EXPECT_EQ(X(vp, "count(/XML_SERIALIZER/vector/item[@version=\"3\"])"), "2");
    std::vector<InstancePolicyInfo> plansBack;
    auto vr = ScheduleTesting::Reader(vp, 0);
    Serialization::DeserializeInstancePolicyInfoVector(*vr, plansBack);
    ASSERT_EQ(plansBack.size(), 2u);
    EXPECT_EQ(plansBack[1].Status, 1u);
    // The plan left alone comes back with its starting state.
    EXPECT_EQ(plansBack[0].State, kInitialState);
}

}  // namespace
