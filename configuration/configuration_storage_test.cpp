// The configuration storage on a real registry store: restoring a missing configuration,
// policy and registry values laid over the stored one, the policy check of every field, the
// single values a write keeps in step, and two writers that never store a mix.
#include "configuration/configuration_storage.h"

#include "binding/testing/xml_query.h"
#include "common/testing/code_of.h"
#include "common/testing/recording_sink.h"
#include "configuration/configuration_utils.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/testing/categories.h"
#include "configuration/testing/configuration_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace ConfigurationManagement;
using namespace ConfigurationTesting;
using CommonTesting::CodeOf;

// Each number serves as the category, as the input of the key helpers and as the polyType expected
// in the packet.
const std::vector<uint32_t> kAll = {0, 1, 2, 3, 4};

template <class T>
const T& As(const ConfigurationPtr& p)
{
    // A reference cast throws std::bad_cast for a wrong type, which fails the test at once. The
    // result points into the object that p owns, so it may be used on a temporary pointer only
    // within the same expression.
    return dynamic_cast<const T&>(*p);
}

class Storage : public ConfigurationFixture {
protected:
    // Counts a message only when source, number, level and the exact text all match; each
    // comparison adds 0 or 1.
    size_t RestoreMessages(CommonTesting::RecordingSink& sink)
    {
        size_t n = 0;
        for (const auto& m : sink.Messages())
            n += m.source == 182 && m.code == 1 && m.level == 2 &&
                 m.text == u"Конфигурация восстановлена и сохранена.";
        return n;
    }
    // Gives an empty vector for text that does not decode, so a non-empty result shows that a
    // packet was stored.
    static std::vector<uint8_t> StoredPacket(uint32_t category)
    {
        return Base64Decode(TextOf(CategoryKey(category), kCurrentConfigurationValue));
    }
    // The other fields keep their starting values, so only the trace level can run into a policy
    // set by the test.
    static ConfigurationPtr General(uint32_t traceLevel)
    {
        auto g = boost::make_shared<GeneralConfiguration>();
        g->EventTrace.WindowsEventLog.TraceLevel = traceLevel;
        return g;
    }

    ConfigurationStorage m_storage{kRootKey, kAll};
};

TEST_F(Storage, TheKeysOfEachCategory)
{
    // The right-hand sides come from the test helpers, so the storage's keys are checked against a
    // second construction of them.
    for (uint32_t c : kAll) {
        EXPECT_EQ(m_storage.CategoryKey(c), CategoryKey(c));
        EXPECT_EQ(m_storage.PolicyKey(c), PolicyKey(c));
    }
    // The repeated 3 collapses, and the numbers come back in ascending order rather than as
    // listed.
    EXPECT_EQ(ConfigurationStorage(kRootKey, {3, 1, 3}).Categories(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(CodeOf([] { ConfigurationStorage(kRootKey, {1, 9}); }), ErrorCode::kNoCategoryHelper);
}

TEST_F(Storage, TheFirstReadStoresTheDefaultsAndLogsOnce)
{
    CommonTesting::ScopedSink sink(Common::Trace::kDebug);
    for (uint32_t c : kAll) {
        ConfigurationPtr read = m_storage.ReadCategory(c, false);
        ASSERT_TRUE(read);
        EXPECT_TRUE(ConfigurationEqual(read.get(), CreateCategoryObject(c).get())) << c;
        const std::vector<uint8_t> packet = StoredPacket(c);
        // An assertion that ends the test, because begin() + 3 on a shorter packet would run past
        // its end.
        ASSERT_GE(packet.size(), 3u);
        EXPECT_EQ(std::string(packet.begin(), packet.begin() + 3), "\xEF\xBB\xBF") << "byte-order mark first";
        EXPECT_EQ(BindingTesting::XPath(packet, "string(/*/SerializedConfig/ConfigurationBase/polyType)").value,
                  std::to_string(c));
    }
    // One message per category, five in all; the same sink stays in place for the second round, so
    // an additional restore would raise the count.
    EXPECT_EQ(RestoreMessages(*sink), kAll.size());
    for (uint32_t c : kAll)
        m_storage.ReadCategory(c, false);
    EXPECT_EQ(RestoreMessages(*sink), kAll.size()) << "the next reads restore nothing";
}

TEST_F(Storage, AStoredTextThatDoesNotDecodeCountsAsMissing)
{
    // Three texts that yield no bytes: characters outside the alphabet, no text at all, and YQ=,
    // which lacks the second padding sign of YQ== (the letter a).
    struct Row {
        const char* what;
        std::u16string text;
    } rows[] = {{"no base64", u"not base64!"}, {"empty", u""}, {"padding broken", u"YQ="}};
    for (const Row& row : rows) {
        // Replaces the packet that the previous row restored, so every row starts from a broken
        // text again.
        SetText(CategoryKey(1), kCurrentConfigurationValue, row.text);
        // A new sink for each row keeps the expected count at one.
        CommonTesting::ScopedSink sink(Common::Trace::kDebug);
        ConfigurationPtr read = m_storage.ReadCategory(1, false);
        EXPECT_TRUE(ConfigurationEqual(read.get(), CreateCategoryObject(1).get())) << row.what;
        EXPECT_EQ(RestoreMessages(*sink), 1u) << row.what;
        EXPECT_FALSE(StoredPacket(1).empty()) << row.what;
    }
    // A value of another type is no stored configuration either.
    SetNumber(CategoryKey(2), kCurrentConfigurationValue, 7);
    // The number is reported as a type mismatch, which LoadStoredBytes treats like a missing
    // value; the restore then replaces it with text.
    EXPECT_TRUE(ConfigurationEqual(m_storage.ReadCategory(2, false).get(), CreateCategoryObject(2).get()));
    EXPECT_FALSE(StoredPacket(2).empty());
}

TEST_F(Storage, DefaultsAreReturnedWithoutTouchingTheRegistry)
{
    // Makes a wrong lookup visible: if the defaults were read through the policy, category 1 would
    // come back with trace level 4 and differ from a new object.
    SetText(PolicyKey(1) + u"\\EventTrace\\WindowsEventLog", u"TraceLevel", u"4");
    for (uint32_t c : kAll) {
        ConfigurationPtr read = m_storage.ReadCategory(c, true);
        EXPECT_TRUE(ConfigurationEqual(read.get(), CreateCategoryObject(c).get())) << c;
        // The key itself must be absent, since storing anything would have created it.
        EXPECT_FALSE(KeyExists(CategoryKey(c))) << c;
    }
}

TEST_F(Storage, APolicyValueWinsOnReadAndRefusesAnotherValueOnWrite)
{
    const std::u16string traceKey = PolicyKey(1) + u"\\EventTrace\\WindowsEventLog";
    SetText(traceKey, u"TraceLevel", u"4");
    EXPECT_EQ(As<GeneralConfiguration>(m_storage.ReadCategory(1, false)).EventTrace.WindowsEventLog.TraceLevel, 4u);
    // Holds the defaults restored by the read above. The policy's 4 is not in this text, because
    // restoring serializes a new object without the overlays.
    const std::u16string before = TextOf(CategoryKey(1), kCurrentConfigurationValue);

    Common::Error refused;
    // Caught by hand, since the site and the reason are checked as well as the code.
    try {
        m_storage.WriteCategory(General(3));
    } catch (const Common::Error& e) {
        refused = e;
    }
    EXPECT_EQ(refused.Code(), ErrorCode::kPolicyConflict);
    EXPECT_EQ(refused.Site(), 0x6400c1869564b43dull);
    EXPECT_EQ(refused.Reason().Code(), Serialization::ErrorCode::kInconsistentSerialize);
    EXPECT_EQ(TextOf(CategoryKey(1), kCurrentConfigurationValue), before) << "nothing was written";

    EXPECT_EQ(CodeOf([&] { m_storage.WriteCategory(General(4)); }), 0u);
    // The stored defaults have another trace level, so accepting 4 must change the text.
    EXPECT_NE(TextOf(CategoryKey(1), kCurrentConfigurationValue), before);
    // The policy value also wins over what was just stored.
    EXPECT_EQ(As<GeneralConfiguration>(m_storage.ReadCategory(1, false)).EventTrace.WindowsEventLog.TraceLevel, 4u);
}

// A policy value of a field that is no override path is compared too: a write that reports
// success must be read back as written.
TEST_F(Storage, APolicyValueOfAnyFieldIsCompared)
{
    // Each row sets one policy value, then writes an object that differs from it and the same
    // object once it matches: level 2 and then 9 against 9, true and then false against 0.
    struct Row {
        uint32_t category;
        std::u16string key, name, policy;
        std::function<void(ConfigurationBase&)> differ, match;
    } rows[] = {
        {0, u"\\Backup\\CompressionLevel", u"Level", u"9",
         [](ConfigurationBase& c) { static_cast<ProtectionConfiguration&>(c).Backup.CompressionLevel.Level = 2; },
         [](ConfigurationBase& c) { static_cast<ProtectionConfiguration&>(c).Backup.CompressionLevel.Level = 9; }},
        {2, u"\\CustomerExperience", u"ParticipateInVCEP", u"0",
         [](ConfigurationBase& c) {
             static_cast<CentralizedConfiguration&>(c).CustomerExperience.ParticipateInVCEP = true;
         },
         [](ConfigurationBase& c) {
             static_cast<CentralizedConfiguration&>(c).CustomerExperience.ParticipateInVCEP = false;
         }},
    };
    for (const Row& row : rows) {
        // The value stays for the rest of the test but does not affect the next row, which uses
        // another category.
        SetText(PolicyKey(row.category) + row.key, row.name, row.policy);
        ConfigurationPtr object(CreateCategoryObject(row.category).release());
        row.differ(*object);
        EXPECT_EQ(CodeOf([&] { m_storage.WriteCategory(object); }), ErrorCode::kPolicyConflict) << row.category;
        row.match(*object);
        EXPECT_EQ(CodeOf([&] { m_storage.WriteCategory(object); }), 0u) << row.category;
        EXPECT_TRUE(ConfigurationEqual(m_storage.ReadCategory(row.category, false).get(), object.get()));
    }
}

TEST_F(Storage, ARegistryValueIsLaidOverAndKeptInStepButNeverCreated)
{
    const std::u16string cleanup = CategoryKey(1) + u"\\LogCleanupRules";
    SetText(cleanup, u"MaxSize", u"77");
    // A number this time, so both the text and the numeric form of a registry value are laid over
    // the defaults.
    SetNumber(CategoryKey(4), u"BackupQueueLimit", 5);
    EXPECT_EQ(As<GeneralConfiguration>(m_storage.ReadCategory(1, false)).LogCleanup.MaxSize, 77u);
    EXPECT_EQ(As<StorageServerConfiguration>(m_storage.ReadCategory(4, false)).BackupQueueLimit, 5u);

    auto g = boost::make_shared<GeneralConfiguration>();
    g->LogCleanup.MaxSize = 99;
    // This field has no registry value of its own, unlike MaxSize. The write must leave it absent,
    // and the 50 read back further down can only come from the stored packet.
    g->LogCleanup.PercentageToKeep = 50;
    m_storage.WriteCategory(g);
    EXPECT_EQ(TextOf(cleanup, u"MaxSize"), u"99");
    EXPECT_FALSE(Exists(cleanup, u"PercentageToKeep"));
    // Held in a variable because the reference taken next points into this object.
    const ConfigurationPtr read = m_storage.ReadCategory(1, false);
    const auto& back = As<GeneralConfiguration>(read);
    EXPECT_EQ(back.LogCleanup.MaxSize, 99u);
    EXPECT_EQ(back.LogCleanup.PercentageToKeep, 50u);

    // A number value stays a number.
    auto s = boost::make_shared<StorageServerConfiguration>();
    s->BackupQueueLimit = 12;
    s->DatabasePath = u"C:\\Data base\\x.db";
    m_storage.WriteCategory(s);
    Common::RegVariant v;
    ASSERT_TRUE(Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, CategoryKey(4), 0, u"BackupQueueLimit", v)
                    .IsSuccess());
    // The pointer form of boost::get returns null when the variant holds another type, so this
    // check also guards the dereference that follows.
    ASSERT_TRUE(boost::get<uint32_t>(&v));
    EXPECT_EQ(*boost::get<uint32_t>(&v), 12u);
    // The path has no single value and must not gain one; the next read takes it from the packet,
    // with its space and backslashes unchanged.
    EXPECT_FALSE(Exists(CategoryKey(4), u"DatabasePath"));
    EXPECT_EQ(As<StorageServerConfiguration>(m_storage.ReadCategory(4, false)).DatabasePath, u"C:\\Data base\\x.db");
}

TEST_F(Storage, EmptyPointersAndUnsupportedCategories)
{
    // Category 2 has a helper but is not in this list, so the refusals below come from the list
    // and not from a missing helper.
    ConfigurationStorage some(kRootKey, {1});
    EXPECT_EQ(CodeOf([&] { some.WriteCategory(ConfigurationPtr()); }), 0u);
    EXPECT_FALSE(KeyExists(CategoryKey(1)));
    // Both modes must refuse, because the category is checked before the defaults are considered.
    for (bool getDefault : {false, true}) {
        Common::Error e;
        try {
            some.ReadCategory(2, getDefault);
        } catch (const Common::Error& thrown) {
            e = thrown;
        }
        EXPECT_EQ(e.Code(), ErrorCode::kCategoryNotSupported);
        EXPECT_EQ(e.Site(), 0x6400c1869564b476ull);
    }
    EXPECT_EQ(CodeOf([&] { some.WriteCategory(boost::make_shared<ProtectionConfiguration>()); }),
              ErrorCode::kCategoryNotSupported);
    // ProtectionConfiguration is category 0; the refusal must come before any key is created.
    EXPECT_FALSE(KeyExists(CategoryKey(0)));
}

TEST_F(Storage, FilledObjectsComeBackAsWritten)
{
    for (uint32_t c : kAll) {
        ConfigurationPtr filled(FilledCategory(c).release());
        // Nothing has been read before, so the write itself has to create the category key.
        m_storage.WriteCategory(filled);
        EXPECT_TRUE(ConfigurationEqual(m_storage.ReadCategory(c, false).get(), filled.get())) << c;
        EXPECT_EQ(Common::WideToUtf8(TextOf(CategoryKey(c), kCurrentConfigurationValue)).find("clear-pw"),
                  std::string::npos);
    }
}

// With single values in step, an unserialised pair of writers could leave one writer's
// single values over the other's stored text.
TEST_F(Storage, TwoWritersOfOneCategoryNeverStoreAMix)
{
    const std::u16string cleanup = CategoryKey(1) + u"\\LogCleanupRules";
    // Both single values must exist beforehand: a write updates existing ones but creates none,
    // and without them the writers would compete only for the packet text.
    SetText(cleanup, u"MaxSize", u"1");
    SetText(cleanup, u"PercentageToKeep", u"1");
    auto a = boost::make_shared<GeneralConfiguration>();
    // The objects differ in fields with single registry values (1000 and 10 against 2000 and 20)
    // and in the address, which here comes from the packet. A mix, such as 1000 and 10 with
    // address b, therefore equals neither object.
    a->LogCleanup = {1000, 10};
    a->EventTrace.Snmp.Address = u"a";
    auto b = boost::make_shared<GeneralConfiguration>();
    b->LogCleanup = {2000, 20};
    b->EventTrace.Snmp.Address = u"b";
    auto writer = [&](const ConfigurationPtr& object) {
        // Forty rounds per thread give 80 writes, and so many chances for the two to interleave.
        for (int i = 0; i < 40; ++i)
            m_storage.WriteCategory(object);
    };
    std::thread first(writer, a), second(writer, b);
    // Both threads must have ended before the read, so that it sees the final state.
    first.join();
    second.join();
    ConfigurationPtr read = m_storage.ReadCategory(1, false);
    // Which writer comes last is left open, so either object is accepted as long as it is whole.
    EXPECT_TRUE(ConfigurationEqual(read.get(), a.get()) || ConfigurationEqual(read.get(), b.get()));
}

}  // namespace
