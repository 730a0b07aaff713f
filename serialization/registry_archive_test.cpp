#include "serialization/registry_archive.h"

#include "common/bytes.h"
#include "common/registry.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "common/text.h"
#include "common/windows_registry.h"
#include "serialization/generic_forms.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

namespace {

using namespace Serialization;
using namespace SerializationTesting;
using CommonTesting::CodeOf;

const std::u16string kBase = u"SOFTWARE\\Vornite\\Test\\Configuration\\General";
const std::u16string kPolicy = u"SOFTWARE\\Policies\\Vornite\\Test\\Configuration\\General";
const char kPrefix[] = "SerializedConfig.ConfigurationBase.impl.";

// Takes the path of a field below the stored object's own fields.
class PrefixTransformer : public PathTransformer {
public:
    std::string Transform(const std::string& path) const override
    {
        const std::string prefix = kPrefix;
        return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    }
};

// A settings record as the configuration keeps them.
struct Settings {
    uint32_t TraceState = 0;
    uint32_t TraceLevel = 0;
    std::u16string Address;
    uint64_t MaxSize = 0;
    bool Enabled = false;
    int32_t Offset = 0;
    std::vector<uint8_t> Data;

    void Save(Serializer& s) const
    {
        SerializerFieldScope outer(s, "SerializedConfig");
        SerializerFieldScope base(s, "ConfigurationBase");
        SerializerFieldScope impl(s, "impl");
        {
            SerializerFieldScope trace(s, "EventTrace");
            {
                SerializerFieldScope log(s, "WindowsEventLog");
                s.Write("TraceState", TraceState);
                s.Write("TraceLevel", TraceLevel);
            }
            SerializerFieldScope snmp(s, "Snmp");
            s.Write("Address", Address);
        }
        SerializerFieldScope rules(s, "LogCleanupRules");
        s.Write("MaxSize", MaxSize);
        s.Write("Enabled", Enabled);
        s.Write("Offset", Offset);
        s.Write("Data", Data);
    }
    void Load(Deserializer& d)
    {
        DeserializerFieldScope outer(d, "SerializedConfig");
        DeserializerFieldScope base(d, "ConfigurationBase");
        DeserializerFieldScope impl(d, "impl");
        {
            DeserializerFieldScope trace(d, "EventTrace");
            {
                DeserializerFieldScope log(d, "WindowsEventLog");
                d.Read("TraceState", TraceState);
                d.Read("TraceLevel", TraceLevel);
            }
            DeserializerFieldScope snmp(d, "Snmp");
            d.Read("Address", Address);
        }
        DeserializerFieldScope rules(d, "LogCleanupRules");
        d.Read("MaxSize", MaxSize);
        d.Read("Enabled", Enabled);
        d.Read("Offset", Offset);
        d.Read("Data", Data);
    }
};

Settings Stored()
{
    Settings s;
    s.TraceState = 1;
    s.TraceLevel = 2;
    s.Address = u"stored";
    s.MaxSize = 10;
    s.Enabled = false;
    s.Offset = 7;
    s.Data = {1, 2};
    return s;
}

std::vector<uint8_t> Pack(const Settings& s)
{
    auto w = CreateXMLPacketSerializer(kXmlDeclaration);
    s.Save(*w);
    return w->GetOutput();
}

class RegistryArchive : public StateFixture {
protected:
    void Put(const std::u16string& key, const std::u16string& name, uint32_t type, const std::vector<uint8_t>& data)
    {
        Windows::Registry::Location hklm(0);
        ASSERT_TRUE(Windows::Registry::WriteValue(hklm, key, name, data.data(), static_cast<uint32_t>(data.size()), type));
    }
    void PutString(const std::u16string& key, const std::u16string& name, const std::u16string& text,
                   uint32_t type = Common::REG_SZ)
    {
        Put(key, name, type, Common::EncodeRegString(text));
    }
    void PutDword(const std::u16string& key, const std::u16string& name, uint32_t v)
    {
        std::vector<uint8_t> b;
        Common::PutU32(b, v);
        Put(key, name, Common::REG_DWORD, b);
    }
    void PutQword(const std::u16string& key, const std::u16string& name, uint64_t v)
    {
        std::vector<uint8_t> b;
        Common::PutU64(b, v);
        Put(key, name, Common::REG_QWORD, b);
    }
    // The type and bytes of a value; false when it does not exist.
    bool Get(const std::u16string& key, const std::u16string& name, uint32_t& type, std::vector<uint8_t>& data)
    {
        Windows::Registry::Location hklm(0);
        return Windows::Registry::ReadValueBuffer(hklm, key, name, data, type);
    }

    Settings ReadThrough(const std::vector<uint8_t>& packet)
    {
        auto inner = MakeDualDeserializer(
            CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0),
            std::unique_ptr<Source>(new RegistrySource(kBase, std::unique_ptr<PathTransformer>(new PrefixTransformer))));
        auto outer = MakeDualDeserializer(
            std::move(inner),
            std::unique_ptr<Source>(new RegistrySource(kPolicy, std::unique_ptr<PathTransformer>(new PrefixTransformer))));
        Settings s;
        s.Load(*outer);
        return s;
    }

    std::unique_ptr<DualSerializer> Writer(const std::u16string& base, uint32_t mode, const std::set<std::string>& paths)
    {
        return MakeDualSerializer(CreateXMLPacketSerializer(kXmlDeclaration),
                                  std::unique_ptr<Destination>(new RegistryDestination(
                                      base, mode, std::unique_ptr<PathTransformer>(new PrefixTransformer), paths)));
    }
};

TEST(RegistryPlace, DottedPaths)
{
    struct Case {
        std::u16string base;
        std::string path;
        bool ok;
        std::u16string key;
        std::u16string name;
    } cases[] = {
        {u"K", "EventTrace.WindowsEventLog.TraceState", true, u"K\\EventTrace\\WindowsEventLog", u"TraceState"},
        {u"K", "EventTrace.Snmp.Address", true, u"K\\EventTrace\\Snmp", u"Address"},
        {u"K", "MaxSize", true, u"K", u"MaxSize"},
        {u"K\\", "A.B", true, u"K\\A", u"B"},
        {u"", "A.B", true, u"A", u"B"},
        {u"K", "", false, u"", u""},
        {u"K", "A..B", false, u"", u""},
        {u"K", "A.", false, u"", u""},
        {u"K", ".A", false, u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string key, name;
        EXPECT_EQ(RegistryPlaceOf(c.base, c.path, key, name), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.path;
            EXPECT_EQ(name, c.name) << c.path;
        }
    }
}

TEST_F(RegistryArchive, SourcesOverrideTheStoredRecordInOrder)
{
    PutString(kBase + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"4");
    PutString(kPolicy + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"5");  // the policy wins
    Put(kBase + u"\\EventTrace\\WindowsEventLog", u"TraceState", Common::REG_BINARY, {9});  // no text: not found
    PutString(kBase + u"\\EventTrace\\Snmp", u"Address", u"host", Common::REG_EXPAND_SZ);
    PutQword(kBase + u"\\LogCleanupRules", u"MaxSize", 1ull << 40);
    PutDword(kBase + u"\\LogCleanupRules", u"Enabled", 1);
    Put(kBase + u"\\LogCleanupRules", u"Data", Common::REG_SZ, Common::EncodeRegString(u"AQI="));  // blobs never
    PutString(kBase + u"\\LogCleanupRules", u"Offset", u"-3");

    Settings s = ReadThrough(Pack(Stored()));
    EXPECT_EQ(s.TraceState, 1u);
    EXPECT_EQ(s.TraceLevel, 5u);
    EXPECT_EQ(s.Address, u"host");
    EXPECT_EQ(s.MaxSize, 1ull << 40);
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.Offset, -3);
    EXPECT_EQ(s.Data, (std::vector<uint8_t>{1, 2}));
}

TEST_F(RegistryArchive, SourceValuesThatDoNotFitAreLeftAside)
{
    PutString(kBase + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"high");
    PutString(kBase + u"\\LogCleanupRules", u"Enabled", u"2");
    PutString(kBase + u"\\LogCleanupRules", u"Offset", u"99999999999");
    CommonTesting::ScopedSink sink;
    Settings s = ReadThrough(Pack(Stored()));
    EXPECT_EQ(s.TraceLevel, 2u);
    EXPECT_FALSE(s.Enabled);
    EXPECT_EQ(s.Offset, 7);
    EXPECT_EQ(sink->Count(3, 0x9c0004), 3u);
}

TEST_F(RegistryArchive, ASourceValueStandsWhenTheStoredFieldIsMissing)
{
    // A stored record without "TraceLevel": the registry value is the result, and the
    // fields after it are still read in step.
    const std::string packet = "<XML_SERIALIZER><SerializedConfig><ConfigurationBase><impl><EventTrace>"
                               "<WindowsEventLog><TraceState>1</TraceState></WindowsEventLog>"
                               "<Snmp><Address>a</Address></Snmp></EventTrace><LogCleanupRules><MaxSize>3</MaxSize>"
                               "<Enabled>1</Enabled><Offset>0</Offset><Data/></LogCleanupRules></impl>"
                               "</ConfigurationBase></SerializedConfig></XML_SERIALIZER>";
    PutDword(kBase + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", 6);
    Settings s = ReadThrough(std::vector<uint8_t>(packet.begin(), packet.end()));
    EXPECT_EQ(s.TraceState, 1u);
    EXPECT_EQ(s.TraceLevel, 6u);
    EXPECT_EQ(s.Address, u"a");
    EXPECT_EQ(s.MaxSize, 3u);
}

const std::set<std::string> kOverrides = {
    "EventTrace.WindowsEventLog.TraceLevel", "EventTrace.Snmp.Address", "LogCleanupRules.MaxSize",
    "LogCleanupRules.Enabled",               "LogCleanupRules.Offset",  "LogCleanupRules.Data",
    "LogCleanupRules.Missing",
};

TEST_F(RegistryArchive, WritingKeepsExistingValuesInStepWithTheirTypes)
{
    const std::u16string log = kBase + u"\\EventTrace\\WindowsEventLog";
    const std::u16string rules = kBase + u"\\LogCleanupRules";
    PutString(log, u"TraceLevel", u"4");
    PutString(log, u"TraceState", u"9");  // not an override path
    PutString(kBase + u"\\EventTrace\\Snmp", u"Address", u"%HOST%", Common::REG_EXPAND_SZ);
    PutQword(rules, u"MaxSize", 1);
    PutDword(rules, u"Enabled", 1);
    PutDword(rules, u"Offset", 0);
    Put(rules, u"Data", Common::REG_BINARY, {7});

    Settings s = Stored();
    s.TraceLevel = 3;
    s.Address = u"new";
    s.MaxSize = 1ull << 33;
    s.Offset = -2;
    auto w = Writer(kBase, RegistryDestination::kWrite, kOverrides);
    s.Save(*w);
    // The primary's output is the record's packet.
    EXPECT_EQ(w->GetOutput(), Pack(s));

    struct Expect {
        std::u16string key;
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    } expected[] = {
        {log, u"TraceLevel", Common::REG_SZ, Common::EncodeRegString(u"3")},
        {log, u"TraceState", Common::REG_SZ, Common::EncodeRegString(u"9")},
        {kBase + u"\\EventTrace\\Snmp", u"Address", Common::REG_EXPAND_SZ, Common::EncodeRegString(u"new")},
        {rules, u"MaxSize", Common::REG_QWORD, {0, 0, 0, 0, 2, 0, 0, 0}},
        {rules, u"Enabled", Common::REG_DWORD, {0, 0, 0, 0}},
        {rules, u"Offset", Common::REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}},
        {rules, u"Data", Common::REG_BINARY, {7}},
    };
    for (const Expect& e : expected) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        ASSERT_TRUE(Get(e.key, e.name, type, data)) << Common::WideToUtf8(e.name);
        EXPECT_EQ(type, e.type) << Common::WideToUtf8(e.name);
        EXPECT_EQ(data, e.data) << Common::WideToUtf8(e.name);
    }
    // Nothing is created.
    uint32_t type;
    std::vector<uint8_t> data;
    EXPECT_FALSE(Get(rules, u"Missing", type, data));

    // A typed reader still finds the number it expects.
    EXPECT_EQ(Windows::Registry::ReadDwordValue(Windows::Registry::Location(0), rules, u"Enabled", 5), 0u);
}

TEST_F(RegistryArchive, WritingTextThatIsNoNumberIntoANumberFails)
{
    PutDword(kBase + u"\\EventTrace\\Snmp", u"Address", 1);
    Settings s = Stored();
    auto w = Writer(kBase, RegistryDestination::kWrite, kOverrides);
    Common::Error failure;
    try {
        s.Save(*w);
    } catch (const Common::Error& e) {
        failure = e;
    }
    EXPECT_EQ(failure.Code(), 0x9c0002u);
    uint32_t number = 0;
    EXPECT_TRUE(failure.CatalogueNumber(number));
    EXPECT_EQ(number, 394u);
    std::u16string name;
    EXPECT_TRUE(failure.GetStringParameter("name", name));
    EXPECT_EQ(name, u"Address");
}

TEST_F(RegistryArchive, CompareModeAgainstPolicyValues)
{
    PutString(kPolicy + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"4");
    PutDword(kPolicy + u"\\LogCleanupRules", u"MaxSize", 10);
    PutString(kPolicy + u"\\EventTrace\\WindowsEventLog", u"TraceState", u"5");  // no override path

    Settings s = Stored();
    s.TraceLevel = 4;
    auto same = Writer(kPolicy, RegistryDestination::kCompare, kOverrides);
    EXPECT_EQ(CodeOf([&] { s.Save(*same); }), 0u);

    s.TraceLevel = 3;
    auto differs = Writer(kPolicy, RegistryDestination::kCompare, kOverrides);
    Common::Error failure;
    try {
        s.Save(*differs);
    } catch (const Common::Error& e) {
        failure = e;
    }
    EXPECT_EQ(failure.Code(), 0x9c0001u);
    uint32_t number = 0;
    EXPECT_TRUE(failure.CatalogueNumber(number));
    EXPECT_EQ(number, 395u);

    // Comparing changes nothing.
    uint32_t type;
    std::vector<uint8_t> data;
    ASSERT_TRUE(Get(kPolicy + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", type, data));
    EXPECT_EQ(data, Common::EncodeRegString(u"4"));
}

TEST_F(RegistryArchive, DualArchivesNeedBothParties)
{
    EXPECT_NE(CodeOf([] { MakeDualSerializer(CreateXMLPacketSerializer(0), nullptr); }), 0u);
    EXPECT_NE(CodeOf([] {
                  MakeDualDeserializer(nullptr, std::unique_ptr<Source>(new RegistrySource(
                                                    kBase, std::unique_ptr<PathTransformer>())));
              }),
              0u);
}

// The paths that a dual serializer hands on.
class PathRecorder : public Destination {
public:
    explicit PathRecorder(std::vector<std::string>& paths) : m_paths(paths) {}
    void Put(const std::string& path, ValueKind, const std::u16string& text) override
    {
        m_paths.push_back(path + "=" + Common::WideToUtf8(text));
    }

private:
    std::vector<std::string>& m_paths;
};

TEST(DualSerializer, DottedPathsOfEveryTypedWrite)
{
    std::vector<std::string> paths;
    auto w = MakeDualSerializer(CreateXMLPacketSerializer(kXmlNoIndent),
                                std::unique_ptr<Destination>(new PathRecorder(paths)));
    w->Write("Top", true);
    {
        SerializerFieldScope a(*w, "A");
        SerializerFieldScope unnamed(*w, FieldInfo());
        w->Write("B", static_cast<int16_t>(-1));
        SerializeUnnamedULong(*w, 5);
        SaveField(*w, "C", std::vector<std::u16string>{u"x"});
    }
    w->Write("D", Common::GUID());
    EXPECT_EQ(paths, (std::vector<std::string>{"Top=1", "A.B=-1", "A=5", "A.C.vector.item=x",
                                               "D=00000000-0000-0000-0000-000000000000"}));
    w->SetFlags(4);
    EXPECT_EQ(w->GetFlags(), 4u);
}

}  // namespace
