// The instance record and its containers: the field order and version marks laid out by
// hand, what each version lets a reader leave out, and the values that must come back
// unchanged.
#include "core/records/instance.h"

#include "common/testing/code_of.h"
#include "serialization/testing/packet_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace InstanceManagement;
using CommonTesting::CodeOf;
using SerializationTesting::ReadIn;
using SerializationTesting::WriteIn;

const char kId[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const char kHost[] = "11111111-2222-3333-4444-555555555555";

Common::GUID Guid(const char* text) { return Common::Guid::ParseOrThrow(text); }

// The filled record that Fields spells out as text; a value changed here must change there too.
// The parameters go in as b, a and are expected as a, b, which shows the ordering by name.
Instance Sample()
{
    Instance i;
    i.ID = Guid(kId);
    i.Type = 7;
    i.HostID = Guid(kHost);
    i.FullPath = u"db\\sales";
    i.Parameters.emplace(u"b", u"2");
    i.Parameters.emplace(u"a", u"1");
    i.LastBackup = 1700000000;
    i.BackupStatus = 3;
    i.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kAtTime;
    i.NextBackupTime.Time.Set(1700003600);
    return i;
}

// Builds the expected text by hand instead of through the writer, so a changed order or form shows
// up. `id` is a parameter because the archive's spelling of a GUID is taken from IdText, and
// `nextVersion` is either empty or a whole attribute with its leading space.
std::string Fields(const std::string& id, const std::string& nextVersion)
{
    return "<ID>" + id + "</ID><Type>7</Type><HostID>" + std::string(kHost) +
           "</HostID><FullPath>db\\sales</FullPath><Parameters><multimap>"
           "<item><first>a</first><second>1</second></item><item><first>b</first><second>2</second></item>"
           "</multimap></Parameters><LastBackup>1700000000</LastBackup><BackupStatus>3</BackupStatus>"
           "<NextBackupTime" + nextVersion + "><Trigger>3</Trigger><Time><optional_type><is_null>0</is_null>"
           "<value>1700003600</value></optional_type></Time></NextBackupTime>";
}

// `flags` stands for the version word already in force around the record, which decides whether
// nested marks are written.
std::string WriteRecord(const Instance& i, uint64_t flags = 0)
{
    return WriteIn([&](Serialization::Serializer& s) { SaveInstance(s, i); }, flags);
}

// Gives 0 on success and the error's code otherwise. `out` is filled in place, so a caller can
// preset fields and see which ones a tolerated failure left alone.
uint32_t ReadRecord(const std::string& inner, uint64_t version, Instance& out)
{
    return CodeOf([&] { ReadIn(inner, version, [&](Serialization::Deserializer& d) { LoadInstance(d, out); }); });
}

// The GUID text the archive writes.
std::string IdText()
{
    const std::string fields = WriteRecord(Sample());
    // The 4 is the length of "<ID>", so this works only while the identifier is the first field
    // written.
    return fields.substr(4, fields.find("</ID>") - 4);
}

TEST(InstanceRecord, FieldsInOrderWithTheNextStartUnderVersionThree)
{
    EXPECT_EQ(WriteRecord(Sample()), Fields(IdText(), " version=\"3\""));
    // Under a word of 3 already, the next start carries no mark of its own.
    EXPECT_EQ(WriteRecord(Sample(), 3), Fields(IdText(), ""));
}

// Each case edits a fresh Sample; the first leaves it as it is. The complete record must come back
// equal at every version from 0 to 2, since versions only govern what may be missing.
TEST(InstanceRecord, RoundTrips)
{
    struct Case {
        const char* name;
        void (*edit)(Instance&);
    };
    const Case cases[] = {
        {"kind 3 with a time", [](Instance&) {}},
        {"kind 1 without a time",
         [](Instance& i) {
             i.NextBackupTime.Trigger = TaskManagement::NextStartTrigger::kNotScheduled;
             i.NextBackupTime.Time.Reset();
         }},
        {"repeated names keep their order",
         [](Instance& i) {
             i.Parameters.clear();
             i.Parameters.emplace(u"disk", u"z");
             i.Parameters.emplace(u"disk", u"a");
             // "Disk" sorts before "disk" because upper-case letters have lower codes. The
             // expected order is therefore Disk=m, disk=z, disk=a, disk=b: sorted by name, but not
             // by value.
             i.Parameters.emplace(u"Disk", u"m");
             i.Parameters.emplace(u"disk", u"b");
         }},
        {"largest type, negative last backup",
         [](Instance& i) {
             // The largest u32 would come back changed if the type passed through a signed or
             // narrower number. The -86400 below is one day before 1970, so the sign has to
             // survive as well.
             i.Type = 0xFFFFFFFFu;
             i.LastBackup = -86400;
         }},
        {"empty multimap and path", [](Instance& i) {
             i.Parameters.clear();
             i.FullPath.clear();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance written = Sample();
        c.edit(written);
        for (uint64_t version : {0, 1, 2}) {
            Instance back;
            ASSERT_EQ(ReadRecord(WriteRecord(written), version, back), 0u);
            EXPECT_EQ(back, written);
            // Comparing the instances already covers the order of the parameters; this text lets a
            // failure show which pair moved.
            auto order = [](const Instance& i) {
                std::u16string all;
                for (const auto& p : i.Parameters)
                    all += p.first + u"=" + p.second + u";";
                return all;
            };
            EXPECT_EQ(order(back), order(written));
        }
    }
}

TEST(InstanceRecord, RepeatedNamesReadInTheirWrittenOrder)
{
    const std::string inner = "<multimap><item><first>k</first><second>2</second></item>"
                              "<item><first>a</first><second>0</second></item>"
                              "<item><first>k</first><second>1</second></item></multimap>";
    // The old entry must be gone after the read, since parameters are replaced and not merged.
    // Input k=2, a=0, k=1 becomes a=0, k=2, k=1: "a" moves to the front, while the two "k" entries
    // stay as written.
    InstanceParameters p{{u"old", u"x"}};
    ReadIn(inner, 0, [&](Serialization::Deserializer& d) { DeserializeParameters(d, p); });
    const InstanceParameters::value_type expected[] = {{u"a", u"0"}, {u"k", u"2"}, {u"k", u"1"}};
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), expected));
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SerializeParameters(s, {}); }), "<multimap/>");
}

// What a reader may miss depends on the version in force around the record.
TEST(InstanceRecord, MissingFieldsByVersion)
{
    // Cuts one whole element out of the text. The start is searched without ">" because a tag may
    // carry a version attribute. The 3 covers "</" and ">": for "Type" the closing tag is 4 + 3 =
    // 7 characters.
    auto without = [](const std::string& field) {
        std::string text = Fields(IdText(), " version=\"3\"");
        const size_t from = text.find("<" + field);
        const size_t to = text.find("</" + field + ">") + field.size() + 3;
        return text.erase(from, to - from);
    };
    struct Case {
        const char* field;
        uint64_t version;
        bool fails;
    };
    // "BackupStatus" becomes mandatory at version 1 and "NextBackupTime" at 2, so the rows at
    // version 1 tell the two thresholds apart.
    const Case cases[] = {
        {"BackupStatus", 0, false}, {"BackupStatus", 1, true},    {"BackupStatus", 2, true},
        {"NextBackupTime", 0, false}, {"NextBackupTime", 1, false}, {"NextBackupTime", 2, true},
        {"Type", 0, false},          {"Parameters", 0, false},     {"Parameters", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " at version " + std::to_string(c.version));
        Instance back;
        const uint32_t code = ReadRecord(without(c.field), c.version, back);
        // Only success or failure is compared, so the test does not depend on a particular error
        // code.
        EXPECT_EQ(code != 0, c.fails);
        if (c.fails)
            continue;
        // The fields around the missing one still read; the missing one keeps its default.
        EXPECT_EQ(back.ID, Guid(kId));
        // "HostID" directly follows "Type", so in the row without "Type" this shows that the
        // skipped read did not consume its neighbour.
        EXPECT_EQ(back.HostID, Guid(kHost));
        EXPECT_EQ(back.BackupStatus, std::string(c.field) == "BackupStatus" ? 0u : 3u);
        EXPECT_EQ(back.LastBackup, 1700000000);
        if (std::string(c.field) == "NextBackupTime") {
            // Trigger 0 and a null time are what a fresh Instance holds, so nothing was written to
            // the field.
            EXPECT_EQ(back.NextBackupTime.Trigger, 0u);
            EXPECT_TRUE(back.NextBackupTime.Time.IsNull());
        }
    }
}

TEST(InstanceRecord, UnreadableFieldKeepsItsPreviousValueAtVersionZero)
{
    std::string text = Fields(IdText(), " version=\"3\"");
    // The 22 characters are "<LastBackup>" (12) and the ten digits. The closing tag stays, so the
    // text is still well formed and only the number is unreadable.
    text.replace(text.find("<LastBackup>1700000000"), 22, "<LastBackup>soon");
    Instance back;
    // A preset of 42 tells a kept value from one reset to the default 0.
    back.LastBackup = 42;
    ASSERT_EQ(ReadRecord(text, 0, back), 0u);
    EXPECT_EQ(back.LastBackup, 42);
    // The field after the unreadable one must still be read.
    EXPECT_EQ(back.BackupStatus, 3u);
    EXPECT_NE(ReadRecord(text, 1, back), 0u);
}

// The item's mark of 2 and the next start's mark of 3 are independent: with 2 in force the first
// disappears and the second remains.
TEST(InstanceList, ItemsUnderVersionTwo)
{
    const InstanceList list{Sample()};
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SerializeInstanceList(s, list); }),
              "<list><item version=\"2\">" + Fields(IdText(), " version=\"3\"") + "</item></list>");
    // With 2 already in force the items carry no mark.
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SerializeInstanceList(s, list); }, 2),
              "<list><item>" + Fields(IdText(), " version=\"3\"") + "</item></list>");
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SerializeInstanceList(s, {}); }), "<list/>");
}

TEST(InstanceList, ReadsBackAndEmptiesTheTarget)
{
    InstanceList two{Sample(), Sample()};
    // Types 7 and 9 make the two items differ, so a swapped order would be noticed.
    two.back().Type = 9;
    const std::string text = WriteIn([&](Serialization::Serializer& s) { SerializeInstanceList(s, two); });
    // The target starts with one default instance, which must not survive the read.
    InstanceList back{Instance()};
    ReadIn(text, 0, [&](Serialization::Deserializer& d) { DeserializeInstanceList(d, back); });
    EXPECT_EQ(back, two);
    // An empty list also has to empty the target, which holds two items at this point.
    ReadIn("<list></list>", 0, [&](Serialization::Deserializer& d) { DeserializeInstanceList(d, back); });
    EXPECT_TRUE(back.empty());
}

// The same record text is read twice. Inside an item marked 2 the missing "BackupStatus" is an
// error; on its own at version 0 it is passed over, and the status keeps its default of 0.
TEST(InstanceList, ItemWithoutBackupStatusFailsButTheUnmarkedRecordReads)
{
    std::string record = Fields(IdText(), " version=\"3\"");
    record.erase(record.find("<BackupStatus>"), std::string("<BackupStatus>3</BackupStatus>").size());
    InstanceList list;
    EXPECT_NE(CodeOf([&] {
                  ReadIn("<list><item version=\"2\">" + record + "</item></list>", 0,
                         [&](Serialization::Deserializer& d) { DeserializeInstanceList(d, list); });
              }),
              0u);
    Instance argument;
    EXPECT_EQ(ReadRecord(record, 0, argument), 0u);
    EXPECT_EQ(argument.BackupStatus, 0u);
    EXPECT_EQ(argument.FullPath, u"db\\sales");
}

TEST(InstanceForms, ObjectAndIdentifierElements)
{
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveInstanceObject(s, Sample()); }),
              "<InstanceObject version=\"2\">" + Fields(IdText(), " version=\"3\"") + "</InstanceObject>");
    EXPECT_EQ(WriteIn([&](Serialization::Serializer& s) { SaveInstanceId(s, Guid(kId)); }),
              "<Instance>" + IdText() + "</Instance>");

    Events::InstanceUpdate update;
    // The next start carries no mark of its own here, and the record must still come back equal to
    // Sample. Loading goes through Serialization::Load, so the Form specialisation is exercised
    // too.
    ReadIn("<InstanceObject version=\"2\">" + Fields(IdText(), "") + "</InstanceObject>", 0,
           [&](Serialization::Deserializer& d) { Serialization::Load(d, update); });
    EXPECT_EQ(update.Object, Sample());

    // A missing identifier keeps the previous one at version 0 and fails from 1 on.
    Events::InstanceRemoved removed;
    removed.ID = Guid(kHost);
    ReadIn("<Other>1</Other>", 0, [&](Serialization::Deserializer& d) { Serialization::Load(d, removed); });
    EXPECT_EQ(removed.ID, Guid(kHost));
    EXPECT_NE(CodeOf([&] {
                  ReadIn("<Other>1</Other>", 1,
                         [&](Serialization::Deserializer& d) { Serialization::Load(d, removed); });
              }),
              0u);
    // With the element present, version 1 reads it and replaces the host's GUID that the earlier
    // reads left in place.
    ReadIn("<Instance>" + IdText() + "</Instance>", 1,
           [&](Serialization::Deserializer& d) { Serialization::Load(d, removed); });
    EXPECT_EQ(removed.ID, Guid(kId));
}

}  // namespace
