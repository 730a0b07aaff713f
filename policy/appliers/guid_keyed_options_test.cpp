/*
 * Checks the error-handling rule on a bare map and on a backup request, then the filling of the
 * block from options and the main-task mark. The rule is compared against complete maps, so an
 * extra parameter fails a test as surely as a missing one. Table rows carry a text that is printed
 * on failure to show which case broke.
 */
#include "policy/appliers/guid_keyed_options.h"

#include "clients/archive/file_backup_manager.h"

#include <gtest/gtest.h>

#include <cstring>

namespace PolicyManagement {
namespace {

// The names are spelled out again instead of being taken from kErrorHandlingParameterNames, so a
// changed or swapped entry in that table makes these tests fail.
const char kSilent[] = "{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}";
const char kSpare[] = "{94ECBE7E-EE59-41da-B23C-500E6E8830F7}";
const char kReattempt[] = "{F04C5B58-A900-4747-BAB8-856B3B46344D}";
const char kCount[] = "{88A38697-C629-46b4-8B73-A22A6B0B47B0}";
const char kFrameType[] = "{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}";
const char kFrameValue[] = "{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}";

// The block's values stand in index order; the expected entries may be listed in any order, since
// the map sorts them by name.
struct Case {
    const char* what;
    ErrorHandlingBlock block;
    Serialization::ParametersMap expected;
};

// The rule of the file and the disk backup tasks alike.
TEST(GuidKeyedOptions, TheOneRuleWritesTheNamesOfTheBlock)
{
    // The third value decides the fate of the last three: {1, 0, 0, 7, 4, 9} drops 7, 4 and 9,
    // while {0, 0, 1, 0, 0, 0} sends its zeros. 4294967295 is the largest uint32_t, so a signed
    // conversion would show up as a wrong text.
    const Case cases[] = {
        {"the documented example",
         {5, 0, 7, 0, 4, 0},
         {{kSilent, u"5"}, {kReattempt, u"7"}, {kCount, u"0"}, {kFrameType, u"4"}, {kFrameValue, u"0"}}},
        {"reset block: nothing", {0, 0, 0, 0, 4, 0}, {}},
        {"silent only: the reattempt values stay out", {1, 0, 0, 7, 4, 9}, {{kSilent, u"1"}}},
        {"reattempt with zeros kept",
         {0, 0, 1, 0, 0, 0},
         {{kReattempt, u"1"}, {kCount, u"0"}, {kFrameType, u"0"}, {kFrameValue, u"0"}}},
        {"a spare that is set is sent", {0, 5, 0, 5, 2, 30}, {{kSpare, u"5"}}},
        {"every value set",
         {1, 2, 1, 5, 1, 30},
         {{kSilent, u"1"}, {kSpare, u"2"}, {kReattempt, u"1"}, {kCount, u"5"}, {kFrameType, u"1"},
          {kFrameValue, u"30"}}},
        {"the widest value in plain digits",
         {4294967295u, 0, 1, 4294967295u, 10, 100},
         {{kSilent, u"4294967295"}, {kReattempt, u"1"}, {kCount, u"4294967295"}, {kFrameType, u"10"},
          {kFrameValue, u"100"}}},
    };
    for (const Case& c : cases) {
        Serialization::ParametersMap written;
        WriteGuidKeyedOptions(c.block, written);
        EXPECT_EQ(written, c.expected) << c.what;
        // The same block again changes nothing.
        WriteGuidKeyedOptions(c.block, written);
        EXPECT_EQ(written, c.expected) << c.what << ", written twice";
    }
}

TEST(GuidKeyedOptions, NamesLeftOutAreErasedAndOthersKept)
{
    Serialization::ParametersMap parameters{{kSilent, u"1"},    {kSpare, u"8"},      {kReattempt, u"1"}, {kCount, u"3"},
                                            {kFrameType, u"1"}, {kFrameValue, u"5"}, {"other", u"x"}};
    // The reset block holds 4 as its TimeFrameType, yet nothing is written, because Reattempt is
    // 0.
    WriteGuidKeyedOptions(kErrorHandlingReset, parameters);
    EXPECT_EQ(parameters, (Serialization::ParametersMap{{"other", u"x"}}));

    // Reattempt 0 erases the four whatever the other three hold; values set replace what
    // stood under their names.
    parameters = {{kSilent, u"9"}, {kReattempt, u"1"}, {kCount, u"99"}, {"other", u"x"}};
    // SilentMode goes from 9 to 3; the 2, 1 and 6 are ignored behind the 0 for Reattempt, and the
    // stored count of 99 is erased.
    WriteGuidKeyedOptions({3, 0, 0, 2, 1, 6}, parameters);
    EXPECT_EQ(parameters, (Serialization::ParametersMap{{kSilent, u"3"}, {"other", u"x"}}));
}

TEST(GuidKeyedOptions, RequestGetsTheParametersReplacingEarlierValues)
{
    std::unique_ptr<Binding::Request> request =
        FileBackupManagement::MakeBackupRequest(u"vrl:/a", FileManagement::FileBackupParams());
    ASSERT_TRUE(request);
    // One name from the table is set beforehand to prove replacement, and one outside it to prove
    // that unrelated properties survive.
    request->SetProperty(kCount, u"old");
    request->SetProperty("{A9559D30-2BED-462a-9005-DE1DCA7E847D}", u"instance");
    SetGuidKeyedOptions(*request, {1, 0, 1, 3, 2, 15});
    auto* base = dynamic_cast<Binding::Detail::RequestBase*>(request.get());
    ASSERT_NE(base, nullptr);
    // The whole property map is compared, so this also relies on MakeBackupRequest setting no
    // property of its own for these arguments.
    EXPECT_EQ(base->Properties(),
              (Serialization::ParametersMap{{"{A9559D30-2BED-462a-9005-DE1DCA7E847D}", u"instance"},
                                            {kSilent, u"1"},
                                            {kReattempt, u"1"},
                                            {kCount, u"3"},
                                            {kFrameType, u"2"},
                                            {kFrameValue, u"15"}}));
}

TEST(ErrorHandlingBlock, SwitchesThatAreOffKeepTheValues)
{
    struct BlockCase {
        const char* what;
        bool silent;
        bool reattempt;
        ErrorHandlingBlock before;
        ErrorHandlingBlock after;
    };
    // The options hold count 6, unit 2 and value 45 in every row, so the rows with reattempt off
    // prove that these are not copied: {1, 3, 1, 9, 2, 8} comes back unchanged.
    const BlockCase cases[] = {
        {"both off keep the reset values", false, false, {0, 0, 0, 0, 4, 0}, {0, 0, 0, 0, 4, 0}},
        {"both off keep what stood", false, false, {1, 3, 1, 9, 2, 8}, {1, 3, 1, 9, 2, 8}},
        {"silent only", true, false, {0, 0, 0, 0, 4, 0}, {1, 0, 0, 0, 4, 0}},
        {"reattempt: count, unit and value", false, true, {0, 0, 0, 0, 4, 0}, {0, 0, 1, 6, 2, 45}},
        {"both, spare untouched", true, true, {0, 7, 0, 0, 4, 0}, {1, 7, 1, 6, 2, 45}},
    };
    for (const BlockCase& c : cases) {
        ConfigurationManagement::BackupOptions options;
        auto& handling = options.ErrorHandling.CommonErrorHandling;
        handling.SilentMode = c.silent;
        handling.ReattemptOnError = c.reattempt;
        handling.ReattemptsCount = 6;
        handling.ReattemptTimeFrame = TaskManagement::Period(2, 45);
        ErrorHandlingBlock block;
        // Arrays cannot be assigned, hence the byte copy; the fill changes its block in place, and
        // the row is const.
        std::memcpy(block, c.before, sizeof block);
        FillErrorHandlingBlock(options, block);
        // Qualified because the plain kCount in this file is a GUID text.
        for (size_t i = 0; i < ErrorHandlingValue::kCount; ++i)
            EXPECT_EQ(block[i], c.after[i]) << c.what << ", value " << i;
    }
}

TEST(MainTaskMark, AddedEmptyAndAnExistingValueKept)
{
    TaskManagement::Task task;
    MarkMainTask(task);
    EXPECT_EQ(task.Attributes, (TaskManagement::TaskAttributes{{u"Main", u""}}));
    task.Attributes[u"Main"] = u"kept";
    MarkMainTask(task);
    EXPECT_EQ(task.Attributes.at(u"Main"), u"kept");
}

}  // namespace
}  // namespace PolicyManagement
