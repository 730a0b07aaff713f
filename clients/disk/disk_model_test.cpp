#include "clients/disk/view.h"

#include "binding/testing/xml_query.h"
#include "clients/disk/testing/disk_fixture.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "serialization/testing/packet_text.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace DiskManagement;
using namespace DiskTesting;
using namespace Serialization;
using BindingTesting::XPath;
using CommonTesting::CodeOf;

typedef std::function<void(Serializer&)> WriteStep;

// What the writer makes of the step, on one line, without the root element; the flags word
// starts at `word`, and `after` receives it as the step left it.
std::string Write(const WriteStep& step, uint64_t word = 0, uint64_t* after = nullptr)
{
    auto w = CreateXMLPacketSerializer(kXmlNoIndent);
    w->SetFlags(word);
    step(*w);
    if (after)
        *after = w->GetFlags();
    const std::string text = SerializationTesting::Text(w->GetOutput());
    const std::string open = "<XML_SERIALIZER>", close = "</XML_SERIALIZER>\r\n";
    if (text.compare(0, open.size(), open) == 0 && text.size() >= open.size() + close.size())
        return text.substr(open.size(), text.size() - open.size() - close.size());
    return text;
}

std::vector<uint8_t> Document(const std::string& body)
{
    const std::string text = "<XML_SERIALIZER>" + body + "</XML_SERIALIZER>";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The deserializer parses the document when it is made.
std::unique_ptr<Deserializer> Reader(const std::string& body, uint64_t version)
{
    const std::vector<uint8_t> doc = Document(body);
    return CreateXMLPacketDeserializer(doc.data(), static_cast<uint32_t>(doc.size()), version);
}

std::string Encoded(const std::u16string& password) { return Common::WideToUtf8(EncodePassword(password)); }

std::string Pointer(const std::string& value, const char* version = " version=\"3\"")
{
    return "<shared_ptr><raw_ptr><ptr_mark>1</ptr_mark><ptr_value" + std::string(version) + ">" + value +
           "</ptr_value></raw_ptr></shared_ptr>";
}

class DiskModel : public SerializationTesting::StateFixture {};

// ---- round trip ---------------------------------------------------------------------------

TEST_F(DiskModel, AWholeLayoutRoundTripsInsideAViewFieldForField)
{
    boost::shared_ptr<View> view = MakeView();
    const std::string xml = Write([&](Serializer& s) { SaveField(s, "task", view); });

    boost::shared_ptr<View> back;
    LoadField(*Reader(xml, 0), "task", back);
    ASSERT_TRUE(back);
    EXPECT_EQ(FirstDifference(*view, *back), "");

    // Read under version 3 as a peer reads a call: the same, every field required.
    boost::shared_ptr<View> strict;
    LoadField(*Reader(xml, 3), "task", strict);
    ASSERT_TRUE(strict);
    EXPECT_EQ(FirstDifference(*view, *strict), "");

    // No identity: what was one object is as many equal objects as it was reached.
    ASSERT_TRUE(back->Target && back->Source);
    EXPECT_NE(back->Target, back->Source);
    const Computer& c = *back->Target;
    ASSERT_EQ(c.Groups.size(), 2u);
    ASSERT_EQ(c.Groups[0]->Disks.size(), 1u);
    ASSERT_EQ(c.Groups[1]->Disks.size(), 2u);
    ASSERT_EQ(c.Disks.size(), 1u);
    EXPECT_NE(c.Groups[0]->Disks[0], c.Groups[1]->Disks[0]);
    EXPECT_NE(c.Groups[0]->Disks[0], c.Disks[0]);
    EXPECT_EQ(FirstDifference(*c.Groups[0]->Disks[0], *c.Groups[1]->Disks[0]), "");
    EXPECT_EQ(FirstDifference(*c.Groups[0]->Disks[0], *c.Disks[0]), "");

    // The shapes the fixture is made of came back as such.
    EXPECT_FALSE(c.Groups[0]->Spaces[1]->SpaceVolume);
    EXPECT_FALSE(c.Groups[0]->Spaces[2]->SpaceVolume->VolumeFileSystem);
    const FileSystem& fs = *c.Groups[0]->Spaces[0]->SpaceVolume->VolumeFileSystem;
    ASSERT_EQ(fs.FSErrors.size(), 2u);
    EXPECT_EQ(fs.FSErrors.front().Code(), 0x00950001u);
    EXPECT_EQ(fs.FSErrors.back().Text(), u"orphan file \u00E9");
    EXPECT_FALSE(c.OperatingSystems[1]->VersionInformation.OSVersion.IsSet);

    // The disk shared by both groups and the computer is written three times per layout.
    size_t copies = 0;
    for (size_t at = xml.find("<DeviceModel>VIRTUAL DISK<"); at != std::string::npos;
         at = xml.find("<DeviceModel>VIRTUAL DISK<", at + 1))
        ++copies;
    EXPECT_EQ(copies, 2u * 4u);  // target and source, three copies of disk 1 and disk 2 each
    EXPECT_TRUE(BindingTesting::WellFormed(Document(xml)));
}

TEST_F(DiskModel, AComputerWrittenDirectlyMarksOnlyThePointerValuesDirectlyInside)
{
    boost::shared_ptr<Computer> c = MakeComputer();
    const std::string direct = Write([&](Serializer& s) {
        SerializerFieldScope f(s, "computer");
        SerializeComputer(s, *c);
    });
    std::vector<uint8_t> doc = Document(direct);
    // Each group, each disk of the computer's own list and each operating system: 2 + 1 + 2.
    EXPECT_EQ(XPath(doc, "count(//ptr_value[@version])").value, "5");
    EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/computer/*/vector/item/shared_ptr/raw_ptr/ptr_value[@version='3'])")
                  .value,
              "5");
    EXPECT_EQ(XPath(doc, "count(//VersionInformation[@version])").value, "0");

    // Inside a view's "Target" no inner value carries a version at all.
    auto view = boost::make_shared<View>();
    view->Target = c;
    std::vector<uint8_t> inView = Document(Write([&](Serializer& s) { SaveField(s, "task", view); }));
    EXPECT_EQ(XPath(inView, "count(//*[@version])").value, "1");
    EXPECT_EQ(XPath(inView, "name(//*[@version])").value, "ptr_value");

    // Read back directly under version 0.
    Computer back;
    {
        auto d = Reader(direct, 0);
        DeserializerFieldScope f(*d, "computer");
        DeserializeComputer(*d, back);
    }
    EXPECT_EQ(FirstDifference(*c, back), "");
}

// ---- versions of nested values ------------------------------------------------------------

TEST_F(DiskModel, NestedValuesCarryTheirVersionOnlyWhenTheWordHadToChange)
{
    auto extent = MakeSubDisk(1, 2, 3);
    OperatingSystem os;
    os.ID = 4;
    os.VersionInformation.OSVersion = Version{10, 0, 19045};
    ArchiveLocation location;
    location.ID = 5;
    CryptoInformation crypto;
    crypto.Algorithm = CRYPT_AES256;
    crypto.Recipients = {CryptoRecipient{{0x01}, u""}, CryptoRecipient{{}, u""}};

    const std::string e = Encoded(u"");
    const std::string extentXml = "<DiskID>1</DiskID><Start>2</Start><Size>3</Size>";
    auto osXml = [](const char* attribute) {
        return std::string("<ID>4</ID><SpaceID><checked_type><is_init>0</is_init></checked_type></SpaceID>"
                           "<RootFolder><checked_type><is_init>0</is_init></checked_type></RootFolder>"
                           "<DisplayName/><Type><OperatingSystemType>OS_TYPE_UNKNOWN</OperatingSystemType></Type>"
                           "<VersionInformation") +
               attribute +
               "><OSVersion><checked_type><is_init>1</is_init><value><Major>10</Major><Minor>0</Minor>"
               "<Build>19045</Build></value></checked_type></OSVersion>"
               "<PlatformType><checked_type><is_init>0</is_init></checked_type></PlatformType>"
               "</VersionInformation>";
    };
    auto locationXml = [&](const char* attribute) {
        return std::string("<TargetIdentifier") + attribute + "><ID>5</ID><ArchiveUri/><Password>" + e +
               "</Password><LoginCredentials><UserName/><Password>" + e + "</Password></LoginCredentials>" +
               "</TargetIdentifier>";
    };
    auto cryptoXml = [&](const char* attribute) {
        return std::string("<Algorithm><Algorithm>CRYPT_AES256</Algorithm></Algorithm><Recipients><vector><item") +
               attribute + "><Certificate>AQ==</Certificate><Password>" + e + "</Password></item><item" + attribute +
               "><Certificate/><Password>" + e + "</Password></item></vector></Recipients>";
    };

    struct Case {
        const char* what;
        uint64_t word;
        WriteStep step;
        std::string expected;
    } cases[] = {
        {"extent pointer at 0", 0, [&](Serializer& s) { SerializeSharedPtr(s, extent); }, Pointer(extentXml)},
        {"extent pointer at 3", 3, [&](Serializer& s) { SerializeSharedPtr(s, extent); }, Pointer(extentXml, "")},
        {"operating system at 0", 0, [&](Serializer& s) { SerializeOperatingSystem(s, os); },
         osXml(" version=\"3\"")},
        {"operating system at 3", 3, [&](Serializer& s) { SerializeOperatingSystem(s, os); }, osXml("")},
        {"target identifier at 0", 0, [&](Serializer& s) { SaveField(s, "TargetIdentifier", location); },
         locationXml(" version=\"3\"")},
        {"target identifier at 3", 3, [&](Serializer& s) { SaveField(s, "TargetIdentifier", location); },
         locationXml("")},
        {"recipients at 0", 0, [&](Serializer& s) { SerializeCryptoInformation(s, crypto); },
         cryptoXml(" version=\"1\"")},
        {"recipients at 1", 1, [&](Serializer& s) { SerializeCryptoInformation(s, crypto); }, cryptoXml("")},
        {"recipients at 3", 3, [&](Serializer& s) { SerializeCryptoInformation(s, crypto); },
         cryptoXml(" version=\"1\"")},
    };
    for (const Case& c : cases) {
        uint64_t after = 99;
        EXPECT_EQ(Write(c.step, c.word, &after), c.expected) << c.what;
        EXPECT_EQ(after, c.word) << c.what;
    }
}

// Writes into an XML packet and throws when it meets the chosen field.
class FailingSerializer : public XMLPacketSerializer {
public:
    explicit FailingSerializer(const std::string& failAt) : XMLPacketSerializer(kXmlNoIndent), m_failAt(failAt) {}
    using XMLPacketSerializer::Write;
    void Write(const FieldInfo& field, const std::vector<uint8_t>& value) override
    {
        Check(field);
        XMLPacketSerializer::Write(field, value);
    }
    void Write(const FieldInfo& field, uint32_t value) override
    {
        Check(field);
        XMLPacketSerializer::Write(field, value);
    }
    void Write(const FieldInfo& field, uint64_t value) override
    {
        Check(field);
        XMLPacketSerializer::Write(field, value);
    }
    void Write(const FieldInfo& field, const std::u16string& value) override
    {
        Check(field);
        XMLPacketSerializer::Write(field, value);
    }
    void BeginField(const FieldInfo& field) override
    {
        Check(field);
        XMLPacketSerializer::BeginField(field);
    }
    uint64_t wordAtFailure = 0;

private:
    void Check(const FieldInfo& field)
    {
        if (field.Name == m_failAt) {
            wordAtFailure = GetFlags();
            throw Common::Error(0x50, 0x00950009, "refused");
        }
    }
    std::string m_failAt;
};

TEST_F(DiskModel, TheVersionWordIsRestoredWhenAWriteFailsHalfWay)
{
    boost::shared_ptr<View> view = MakeView();
    CryptoInformation crypto;
    crypto.Recipients = {CryptoRecipient{{0x01}, u"p"}};
    struct Case {
        const char* failAt;
        uint64_t wordInside;
        std::function<void(Serializer&)> step;
    } cases[] = {
        {"Start", 3, [&](Serializer& s) { SaveField(s, "task", view); }},
        {"ArchiveUri", 3, [&](Serializer& s) { SerializeView(s, *view); }},
        {"Major", 3, [&](Serializer& s) { SerializeOperatingSystem(s, *view->Target->OperatingSystems[0]); }},
        {"Certificate", 1, [&](Serializer& s) { SerializeCryptoInformation(s, crypto); }},
    };
    for (const Case& c : cases) {
        FailingSerializer s(c.failAt);
        EXPECT_EQ(CodeOf([&] { c.step(s); }), 0x00950009u) << c.failAt;
        EXPECT_EQ(s.wordAtFailure, c.wordInside) << c.failAt;
        EXPECT_EQ(s.GetFlags(), 0u) << c.failAt;
        // Every field begun was ended: the document is whole.
        EXPECT_TRUE(BindingTesting::WellFormed(s.GetOutput())) << c.failAt;
    }
}

// ---- tolerance at version 0 ---------------------------------------------------------------

// `body` read into `target` directly under version 0 must succeed and pass `check`; the
// same body inside a pointer value (version 3) must fail with `code` (a missing field by
// default) and leave the pointer as it was.
template <class T>
void ExpectTolerantOnlyAtVersion0(const char* what, const std::string& body, T target,
                                  const std::function<void(const T&)>& check, uint32_t code = 0x9c0002)
{
    auto d = Reader(body, 0);
    EXPECT_EQ(CodeOf([&] { Load(*d, target); }), 0u) << what;
    check(target);

    auto kept = boost::make_shared<T>();
    boost::shared_ptr<T> p = kept;
    EXPECT_EQ(CodeOf([&] { DeserializeSharedPtr(*Reader(Pointer(body), 0), p); }), code) << what;
    EXPECT_EQ(p, kept) << what;
}

TEST_F(DiskModel, AMissingMiddleFieldCostsOnlyThatFieldAtVersion0)
{
    SubDisk extent;
    extent.Start = 77;
    ExpectTolerantOnlyAtVersion0<SubDisk>("extent without Start", "<DiskID>1</DiskID><Size>3</Size>", extent,
                                          [](const SubDisk& e) {
                                              EXPECT_EQ(e.DiskID, 1u);
                                              EXPECT_EQ(e.Start, 77u);
                                              EXPECT_EQ(e.Size, 3u);
                                          });

    // A field that is there but does not read keeps its value, and the next one reads.
    ExpectTolerantOnlyAtVersion0<SubDisk>("extent with a broken Start",
                                          "<DiskID>1</DiskID><Start>x</Start><Size>3</Size>", extent,
                                          [](const SubDisk& e) {
                                              EXPECT_EQ(e.Start, 77u);
                                              EXPECT_EQ(e.Size, 3u);
                                          },
                                          0x9c0004);

    // A file system that ends after "FoldersCount": what follows keeps its value.
    FileSystem fs;
    fs.FSErrors.push_back(Common::Error(1, 0x00950001));
    fs.RootSize = 5u;
    ExpectTolerantOnlyAtVersion0<FileSystem>(
        "file system ending early",
        "<Label>L</Label><Size>1</Size><BlockSize>2</BlockSize><BlockCount>3</BlockCount>"
        "<FreeBlockCount>4</FreeBlockCount><BadBlockCount>5</BadBlockCount><FSType>FS_XFS</FSType>"
        "<FSTypeHuman>Xfs</FSTypeHuman><UsefulInformation>6</UsefulInformation><SerialNumber>S</SerialNumber>"
        "<FilesCount>7</FilesCount><FoldersCount>8</FoldersCount>",
        fs, [](const FileSystem& f) {
            EXPECT_EQ(f.FoldersCount, 8u);
            EXPECT_EQ(f.FSType, u"FS_XFS");
            EXPECT_EQ(f.FSErrors.size(), 1u);
            EXPECT_EQ(f.RootSize, Checked<uint32_t>(5u));
        });

    Disk disk;
    disk.GroupID = 12;
    ExpectTolerantOnlyAtVersion0<Disk>(
        "disk without GroupID",
        "<ID>3</ID><Size>4</Size><SectorSize>512</SectorSize><SubDisks><vector/></SubDisks>"
        "<BiosNumber>128</BiosNumber><DeviceModel>M</DeviceModel>",
        disk, [](const Disk& d) {
            EXPECT_EQ(d.ID, 3u);
            EXPECT_EQ(d.GroupID, 12u);
            EXPECT_EQ(d.BiosNumber, 128u);
            EXPECT_EQ(d.DeviceModel, u"M");
        });

    OperatingSystem os;
    os.VersionInformation.PlatformType = OS_PLATFORM_X86;
    ExpectTolerantOnlyAtVersion0<OperatingSystem>(
        "operating system without VersionInformation",
        "<ID>2</ID><SpaceID><checked_type><is_init>1</is_init><value>0</value></checked_type></SpaceID>"
        "<DisplayName>D</DisplayName><Type><OperatingSystemType>OS_TYPE_LINUX</OperatingSystemType></Type>",
        os, [](const OperatingSystem& o) {
            EXPECT_EQ(o.SpaceID, Checked<uint32_t>(0u));
            EXPECT_FALSE(o.RootFolder.IsSet);
            EXPECT_EQ(o.DisplayName, u"D");
            EXPECT_EQ(o.Type, OS_TYPE_LINUX);
            EXPECT_EQ(o.VersionInformation.PlatformType, Checked<OperatingSystemPlatformType>(OS_PLATFORM_X86));
        });

    Computer computer;
    computer.OperatingSystems = {boost::make_shared<OperatingSystem>()};
    ExpectTolerantOnlyAtVersion0<Computer>("computer without OperatingSystems",
                                           "<ID>1</ID><Groups><vector/></Groups><Disks><vector/></Disks>",
                                           computer, [](const Computer& c) {
                                               EXPECT_EQ(c.ID, 1u);
                                               EXPECT_EQ(c.OperatingSystems.size(), 1u);
                                           });

    View view;
    view.ID = 31;
    const std::string e = Encoded(u"pw");
    ExpectTolerantOnlyAtVersion0<View>(
        "view without ID",
        "<Script>s</Script><SourceArchiveUri>u</SourceArchiveUri>"
        "<Target><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr></shared_ptr></Target>"
        "<Source><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr></shared_ptr></Source>"
        "<CryptoInformation>AQI=</CryptoInformation><Password>" +
            e + "</Password><VerifyAfter>1</VerifyAfter>",
        view, [](const View& v) {
            EXPECT_EQ(v.ID, 31u);
            EXPECT_EQ(v.CryptoInformation, (std::vector<uint8_t>{1, 2}));
            EXPECT_EQ(v.Password, u"pw");
            EXPECT_TRUE(v.VerifyAfter);
        });
}

TEST_F(DiskModel, ListsStopAtAnElementThatIsNoItem)
{
    FileSystem fs;
    auto d = Reader("<FSErrors><list><item>AQAAAAAAAAAAAAAAAAAAAAA=</item><other/><item>x</item></list></FSErrors>", 3);
    LoadField(*d, "FSErrors", fs.FSErrors);
    EXPECT_EQ(fs.FSErrors.size(), 1u);

    Disk disk;
    disk.SubDisks = {MakeSubDisk(1, 1, 1)};
    LoadField(*Reader("<SubDisks><vector><thing/></vector></SubDisks>", 3), "SubDisks", disk.SubDisks);
    EXPECT_TRUE(disk.SubDisks.empty());
}

TEST_F(DiskModel, APointerMarkOtherThan0And1IsAnError)
{
    struct Case {
        const char* mark;
        uint32_t code;
        bool present;
    } cases[] = {{"0", 0, false}, {"1", 0, true}, {"2", 0x9c0004, false}, {"255", 0x9c0004, false}};
    for (const Case& c : cases) {
        auto kept = boost::make_shared<Volume>();
        boost::shared_ptr<Volume> p = kept;
        std::string body = std::string("<shared_ptr><raw_ptr><ptr_mark>") + c.mark + "</ptr_mark>" +
                           (c.present ? "<ptr_value>" + Write([](Serializer& s) { SerializeVolume(s, Volume()); }) +
                                            "</ptr_value>"
                                      : "") +
                           "</raw_ptr></shared_ptr>";
        EXPECT_EQ(CodeOf([&] { DeserializeSharedPtr(*Reader(body, 3), p); }), c.code) << c.mark;
        if (c.code != 0) {
            EXPECT_EQ(p, kept) << c.mark;
        } else {
            EXPECT_EQ(bool(p), c.present) << c.mark;
        }
    }
}

// ---- enumerations -------------------------------------------------------------------------

TEST_F(DiskModel, EnumerationsTravelByName)
{
    struct Case {
        std::string field;
        uint32_t value;
        const char* name;
        std::function<void(Serializer&, uint32_t)> write;
        std::function<uint32_t(Deserializer&)> read;
    };
    std::vector<Case> cases;
    auto add = [&cases](auto type, const char* field, std::initializer_list<std::pair<uint32_t, const char*>> names,
                        auto write, auto read) {
        typedef decltype(type) E;
        for (const auto& n : names)
            cases.push_back({field, n.first, n.second,
                             [write](Serializer& s, uint32_t v) { write(s, static_cast<E>(v)); },
                             [read](Deserializer& d) {
                                 E v{};
                                 read(d, v);
                                 return static_cast<uint32_t>(v);
                             }});
    };
    add(HiddenMode(), "HiddenMode", {{0, "HM_NONE"}, {1, "HM_NORMAL"}, {2, "HM_NT"}},
        [](Serializer& s, HiddenMode v) { SerializeHiddenMode(s, v); },
        [](Deserializer& d, HiddenMode& v) { DeserializeHiddenMode(d, v); });
    add(OperatingSystemType(), "OperatingSystemType",
        {{0, "OS_TYPE_UNKNOWN"}, {1, "OS_TYPE_BOOT_MEDIA"}, {2, "OS_TYPE_WINDOWS"}, {3, "OS_TYPE_LINUX"},
         {4, "OS_TYPE_MACOS"}},
        [](Serializer& s, OperatingSystemType v) { SerializeOperatingSystemType(s, v); },
        [](Deserializer& d, OperatingSystemType& v) { DeserializeOperatingSystemType(d, v); });
    add(OperatingSystemPlatformType(), "OperatingSystemPlatformType",
        {{0, "OS_PLATFORM_X86"}, {1, "OS_PLATFORM_X86_64"}},
        [](Serializer& s, OperatingSystemPlatformType v) { SerializeOperatingSystemPlatformType(s, v); },
        [](Deserializer& d, OperatingSystemPlatformType& v) { DeserializeOperatingSystemPlatformType(d, v); });
    add(CryptoAlgorithm(), "Algorithm",
        {{0, "CRYPT_NONE"}, {1, "CRYPT_AES128"}, {2, "CRYPT_AES192"}, {3, "CRYPT_AES256"}},
        [](Serializer& s, CryptoAlgorithm v) { SerializeCryptoAlgorithm(s, v); },
        [](Deserializer& d, CryptoAlgorithm& v) { DeserializeCryptoAlgorithm(d, v); });

    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    for (const Case& c : cases) {
        const std::string xml = Write([&](Serializer& s) { c.write(s, c.value); });
        EXPECT_EQ(xml, "<" + c.field + ">" + c.name + "</" + c.field + ">");
        EXPECT_EQ(c.read(*Reader(xml, 3)), c.value) << c.name;
    }
    EXPECT_EQ(sink->Count(3, 0x9c0008), 0u);
}

TEST_F(DiskModel, ValuesAndNamesOutsideTheTableAreLoggedAndKeptAsNumbers)
{
    struct Case {
        const char* what;
        uint32_t value;        // written
        const char* text;      // what is written, or what is read when nothing is written
        bool write;
        uint32_t readBack;
        const char* logged;    // the text logged by the writer
    } cases[] = {
        {"7 written", 7, "7", true, 7, "Invalid enum value: 7"},
        {"all bits written", 0xFFFFFFFFu, "-1", true, 0xFFFFFFFFu, "Invalid enum value: -1"},
        {"7 read", 0, "7", false, 7, "SERIALIZER_ERROR_INVALID_ENUM_VALUE"},
        {"lower case read", 0, "hm_nt", false, 0, "SERIALIZER_ERROR_INVALID_ENUM_VALUE"},
        {"-1 read", 0, "-1", false, 0xFFFFFFFFu, "SERIALIZER_ERROR_INVALID_ENUM_VALUE"},
    };
    for (const Case& c : cases) {
        const std::string xml = std::string("<HiddenMode>") + c.text + "</HiddenMode>";
        if (c.write) {
            CommonTesting::ScopedSink sink(Common::Trace::kDebug);
            EXPECT_EQ(Write([&](Serializer& s) { SerializeHiddenMode(s, static_cast<HiddenMode>(c.value)); }), xml)
                << c.what;
            auto errors = sink->Errors();
            ASSERT_EQ(errors.size(), 1u) << c.what;
            EXPECT_EQ(errors[0].level, 3u);
            EXPECT_EQ(errors[0].error.Code(), 0x9c0008u);
            EXPECT_EQ(Common::WideToUtf8(errors[0].error.Text()), c.logged) << c.what;
        }
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        HiddenMode back = HM_NORMAL;
        DeserializeHiddenMode(*Reader(xml, 3), back);
        EXPECT_EQ(static_cast<uint32_t>(back), c.readBack) << c.what;
        auto errors = sink->Errors();
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0].level, 3u);
        EXPECT_EQ(errors[0].error.Code(), 0x9c0008u);
        EXPECT_EQ(errors[0].error.Text(), u"SERIALIZER_ERROR_INVALID_ENUM_VALUE") << c.what;
    }
}

// ---- checked values -----------------------------------------------------------------------

TEST_F(DiskModel, UnsetAndSetToZeroStayApart)
{
    FileSystem unset;
    const std::string none = Write([&](Serializer& s) { SerializeFileSystem(s, unset); });
    std::vector<uint8_t> doc = Document(none);
    EXPECT_EQ(XPath(doc, "count(//checked_type)").value, "17");
    EXPECT_EQ(XPath(doc, "count(//checked_type[is_init='0'])").value, "17");
    EXPECT_EQ(XPath(doc, "count(//checked_type/value)").value, "0");
    EXPECT_EQ(XPath(doc, "count(/XML_SERIALIZER/FSErrors/list/*)").value, "0");

    FileSystem zero;
    zero.InodeSize = 0u;
    zero.FATCount = static_cast<uint8_t>(0);
    zero.SymLinkCount = 0ull;
    FileSystem wide;
    wide.FATCount = static_cast<uint8_t>(255);
    wide.RootSize = 0xFFFFFFFFu;
    wide.FifoCount = 0xFFFFFFFFFFFFFFFFull;
    for (const FileSystem* f : {&unset, &zero, &wide}) {
        const std::string xml = Write([&](Serializer& s) { SerializeFileSystem(s, *f); });
        // Reading into a record whose checked values are all set shows that unset is read
        // as unset, not as "left alone".
        FileSystem back;
        back.InodeSize = back.RootSize = 9u;
        back.FATCount = static_cast<uint8_t>(9);
        back.SymLinkCount = back.FifoCount = 9ull;
        DeserializeFileSystem(*Reader(xml, 3), back);
        EXPECT_EQ(FirstDifference(*f, back), "");
    }
    EXPECT_NE(Write([&](Serializer& s) { SerializeFileSystem(s, zero); })
                  .find("<InodeSize><checked_type><is_init>1</is_init><value>0</value></checked_type></InodeSize>"),
              std::string::npos);
}

// ---- secrets ------------------------------------------------------------------------------

TEST_F(DiskModel, PasswordsNeverTravelInClear)
{
    boost::shared_ptr<View> view = MakeView();
    const std::vector<std::u16string> secrets = {view->Password, view->LoginCredentials.Password,
                                                 view->TargetIdentifier.Password,
                                                 view->TargetIdentifier.LoginCredentials.Password};
    const std::string xml = Write([&](Serializer& s) { SaveField(s, "task", view); });
    for (const std::u16string& secret : secrets)
        EXPECT_EQ(xml.find(Common::WideToUtf8(secret)), std::string::npos) << Common::WideToUtf8(secret);

    // Each field decodes to its original; user names travel as they are.
    std::vector<uint8_t> doc = Document(xml);
    const std::string value = "/XML_SERIALIZER/task/shared_ptr/raw_ptr/ptr_value/";
    struct Field {
        std::string path;
        std::u16string original;
    } fields[] = {
        {value + "Password", view->Password},
        {value + "LoginCredentials/Password", view->LoginCredentials.Password},
        {value + "TargetIdentifier/Password", view->TargetIdentifier.Password},
        {value + "TargetIdentifier/LoginCredentials/Password", view->TargetIdentifier.LoginCredentials.Password},
    };
    for (const Field& f : fields)
        EXPECT_EQ(DecodePassword(Common::Utf8ToWide(XPath(doc, "string(" + f.path + ")").value)), f.original)
            << f.path;
    EXPECT_EQ(XPath(doc, "string(" + value + "LoginCredentials/UserName)").value, "backup-operator");

    // The writers encode copies.
    EXPECT_EQ(view->Password, u"archive secret");

    // Recipients of the encryption parameters: the certificate as plain Base64, the
    // password only encoded.
    CryptoInformation crypto;
    crypto.Recipients = {CryptoRecipient{{0x30, 0x82}, u"first secret"}, CryptoRecipient{{}, u"second secret"}};
    std::vector<uint8_t> cryptoDoc = Document(Write([&](Serializer& s) { SerializeCryptoInformation(s, crypto); }));
    const std::string items = "/XML_SERIALIZER/Recipients/vector/item";
    EXPECT_EQ(XPath(cryptoDoc, "string(" + items + "[1]/Certificate)").value, "MII=");
    for (int i = 0; i < 2; ++i) {
        const std::string path = items + "[" + std::to_string(i + 1) + "]/Password";
        const std::string field = XPath(cryptoDoc, "string(" + path + ")").value;
        EXPECT_EQ(field.find("secret"), std::string::npos);
        EXPECT_EQ(DecodePassword(Common::Utf8ToWide(field)), crypto.Recipients[i].Password);
    }
}

}  // namespace
