// The policy member records: which fields each reader tolerates at which version, the
// written forms, round trips, and the tables of the backup plans.
#include "binding/testing/xml_query.h"
#include "common/testing/recording_sink.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy_error.h"
#include "policy/records/policy_members.h"
#include "policy/records/scheme_members.h"
#include "policy/records/small_records.h"
#include "policy/records/testing/packets.h"
#include "policy/records/triggers.h"
#include "serialization/serializer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace PolicyManagement;
using namespace PolicyTesting;
using BindingTesting::XPath;
using ScheduleTesting::Write;
using SerializationTesting::Crlf;
using SerializationTesting::Text;
using TaskManagement::Period;

// The code a load returns when a field is absent at a version that requires it.
const uint32_t kMissing = Serialization::ErrorCode::kInconsistentDeserialize;

// The default record written at `flags`, without the element `removed`, read at `version`
// into a default record; `check` sees the result.
template <class T>
std::function<uint32_t()> Removed(SaveFn<T> save, LoadFn<T> load, uint64_t flags, std::vector<std::string> removed,
                                  uint64_t version, std::function<bool(const T&)> check)
{
    // Nothing is written or read here; that happens when the row is run. The captures are by value
    // because the arguments are gone by then.
    return [=] {
        std::string inner = Inner(T(), save, flags);
        // The text is made from a default record first and then loses the named elements, so what
        // remains keeps the order in which the writer laid it out.
        for (const std::string& name : removed)
            inner = Without(inner, name);
        T r;
        uint32_t code = LoadFrom(inner, version, r, load);
        // A load that succeeds but fails its check gives 0xFFFFFFFF, which matches neither 0 nor
        // the error codes expected by the rows. After a failed load the check is not run, so rows
        // that expect an error can pass one that returns true.
        return code == 0 && !check(r) ? 0xFFFFFFFFu : code;
    };
}

// A hand-laid body read at `version` into a default record.
template <class T>
std::function<uint32_t()> Body(const std::string& body, LoadFn<T> load, uint64_t version,
                               std::function<bool(const T&)> check, const std::string& holder = "R")
{
    // The holder is the element put around the body. One backup plan row passes an item with
    // version 3 as its holder while the reader is at version 0: the mark on the element then
    // decides, and the missing fields become an error.
    return [=] {
        T r;
        uint32_t code = LoadFrom(body, version, r, load, holder);
        return code == 0 && !check(r) ? 0xFFFFFFFFu : code;
    };
}

// Compares with a freshly made schedule instead of fixed numbers, so a change of the schedule's
// defaults does not break the rows that use it. The two lists have to be empty.
bool DefaultSchedule(const ScheduleManagement::Schedule& s)
{
    const ScheduleManagement::Schedule d;
    return s.Alarms.empty() && s.Conditions.empty() && s.MaxDelayPeriod == d.MaxDelayPeriod &&
           s.WaitActionType == d.WaitActionType && s.RetryPeriod == d.RetryPeriod && s.MaxRetries == d.MaxRetries &&
           s.Unique == d.Unique;
}

// True when none of the six triggers is set. It serves the conversion rows and the validation rows
// alike, since both records are accepted as TriggerFlags.
bool NoFlags(const TriggerFlags& f)
{
    return !f.AfterFullBackup && !f.AfterIncrementalBackup && !f.AfterDifferentialBackup &&
           !f.AfterTransactionLogsBackup && !f.AfterApplyingRetentionRules && !f.OnSchedule;
}

// Two different values, so that an ID read into Policy or the other way round would show. They are
// compared as text with the result of GuidToString and therefore use its spelling: upper case,
// without braces.
const char kGuid[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";
const char kOtherGuid[] = "00000001-0002-0003-0405-060708090A0B";

// Pairs of rows fix a threshold from both sides: the same field is missing once at a version that
// tolerates it and once at the first version tried that does not. Moving a threshold in a reader
// should make one row of the pair fail.
TEST(PolicyRecords, MissingFieldsAreToleratedBelowEachThreshold)
{
    // One load to try and the code it has to give.
    struct Row {
        const char* what;
        std::function<uint32_t()> run;
        uint32_t code;  // 0: loaded and the check held
    };
    // The table only builds the functions. Bodies written by hand have to follow the reader's
    // field order, because a look-up uses up the next element whatever its name is.
    const Row rows[] = {
        {"retention rules at 0 with only Enabled",
         Body<RetentionRules>("<Enabled>1</Enabled>", LoadRetentionRules, 0,
                              [](const RetentionRules& r) {
                                  // The first look-up takes Enabled and the later ones find
                                  // nothing. The two periods have a default of Period(4, 0), so a
                                  // reader that cleared a field it could not find would be noticed
                                  // here.
                                  return r.Enabled && !r.BeforeBackup && !r.AfterBackup && !r.OnSchedule &&
                                         DefaultSchedule(r.RetentionSchedule) &&
                                         r.DeleteOlderBackupsTimePeriod == Period(4, 0) &&
                                         r.DeleteYoungerBackupsTimePeriod == Period(4, 0) &&
                                         r.BackupUpperLimitSize == 0 && !r.ConsolidateBackup;
                              }),
         0},
        {"retention rules at 3 without ConsolidateBackup",
         Removed<RetentionRules>(SaveRetentionRules, LoadRetentionRules, 3, {"ConsolidateBackup"}, 3,
                                 [](const RetentionRules&) { return true; }),
         kMissing},
        {"rotation at 2 without MachineWake and Distribution",
         Removed<BackupSchemeParams>(SaveBackupSchemeParams, LoadBackupSchemeParams, 2, {"MachineWake", "Distribution"},
                                     2,
                                     [](const BackupSchemeParams& r) {
                                         // The text comes from a default record, so 2 sets and the
                                         // day mask 127 look the same whether they were read or
                                         // left alone. What the row proves is that version 2
                                         // accepts the absence of both elements; the next row
                                         // shows version 3 refusing it.
                                         return !r.MachineWake && r.Distribution == ScheduleManagement::Distribution() &&
                                                r.NumberOfSets == 2 && r.BackupDays == 127;
                                     }),
         0},
        {"rotation at 3 without MachineWake and Distribution",
         Removed<BackupSchemeParams>(SaveBackupSchemeParams, LoadBackupSchemeParams, 3, {"MachineWake", "Distribution"},
                                     3, [](const BackupSchemeParams&) { return true; }),
         kMissing},
        {"rotation at 1 without NumberOfSets",
         Removed<BackupSchemeParams>(SaveBackupSchemeParams, LoadBackupSchemeParams, 1, {"NumberOfSets"}, 1,
                                     [](const BackupSchemeParams&) { return true; }),
         kMissing},
        // The look-ups of the first two flags take the two elements there are.
        {"conversion triggers at 1 with only OnSchedule and Schedule",
         Body<ConversionSchedule>("<OnSchedule>1</OnSchedule><Schedule></Schedule>", LoadConversionSchedule, 1,
                                  [](const ConversionSchedule& r) { return NoFlags(r) && DefaultSchedule(r.Schedule); }),
         0},
        {"conversion triggers at 3 without AfterApplyingRetentionRules",
         Removed<ConversionSchedule>(SaveConversionSchedule, LoadConversionSchedule, 3, {"AfterApplyingRetentionRules"},
                                     3, [](const ConversionSchedule&) { return true; }),
         kMissing},
        {"validation at 0 without ValidationScope",
         Removed<ArchiveValidation>(SaveArchiveValidation, LoadArchiveValidation, 0, {"ValidationScope"}, 0,
                                    [](const ArchiveValidation& r) { return NoFlags(r) && r.ValidationScope == 0; }),
         0},
        {"validation at 1 without ValidationScope",
         Removed<ArchiveValidation>(SaveArchiveValidation, LoadArchiveValidation, 1, {"ValidationScope"}, 1,
                                    [](const ArchiveValidation&) { return true; }),
         kMissing},
        {"destination at 0, empty",
         Body<PolicyDestination>("", LoadPolicyDestination, 0,
                                 [](const PolicyDestination& r) {
                                     // With an empty body every look-up fails.
                                     // UsePolicyCredentials starts as true, so it also shows that
                                     // a failed read does not turn the flag off.
                                     return r.UsePolicyCredentials && r.Account.UserName.empty() &&
                                            r.LocationUriType == 0 && r.LocationUri.empty();
                                 }),
         0},
        {"destination at 1 without ArchiveComments",
         Removed<PolicyDestination>(SavePolicyDestination, LoadPolicyDestination, 1, {"ArchiveComments"}, 1,
                                    [](const PolicyDestination&) { return true; }),
         kMissing},
        {"status at 0, empty",
         Body<PolicyStatus>("", LoadPolicyStatus, 0,
                            [](const PolicyStatus& r) {
                                // Status 3 and State 16 are the starting numbers of the record,
                                // and being nonzero they would reveal a field that was reset by
                                // its failed read.
                                return r.Status == 3 && r.State == 16 && r.IsApplied && !r.IsInherited &&
                                       r.LastRunTime == 0;
                            }),
         0},
        {"status at 1 without LastRunTime",
         Removed<PolicyStatus>(SavePolicyStatus, LoadPolicyStatus, 1, {"LastRunTime"}, 1,
                               [](const PolicyStatus&) { return true; }),
         kMissing},
        {"volume at 0 without VolumeSize",
         Body<SourceVolume>("<DiskDeviceName>D</DiskDeviceName><VolumeDeviceName>V</VolumeDeviceName>",
                            LoadSourceVolume, 0,
                            [](const SourceVolume& r) {
                                // The missing field is the last one, so the two names before it
                                // still meet their own elements and are read.
                                return r.DiskDeviceName == u"D" && r.VolumeDeviceName == u"V" && r.VolumeSize == 0;
                            }),
         0},
        {"file item at 1 without Type",
         Body<SourceFileItem>("<Path>C:\\x</Path><Size>7</Size>", LoadSourceFileItem, 1,
                              [](const SourceFileItem&) { return true; }),
         kMissing},
        // "Type" takes the "Path" element and "Path" the "Size" element.
        {"file item at 0 without Type",
         Body<SourceFileItem>("<Path>C:\\x</Path><Size>7</Size>", LoadSourceFileItem, 0,
                              [](const SourceFileItem& r) { return r.Type == 0 && r.Path.empty() && r.Size == 0; }),
         0},
        {"list filter at 0, empty",
         Body<GetPolicyListFilter>("", LoadGetPolicyListFilter, 0,
                                   [](const GetPolicyListFilter& r) { return !r.OnlyNames; }),
         0},
        {"list filter at 1, empty",
         Body<GetPolicyListFilter>("", LoadGetPolicyListFilter, 1, [](const GetPolicyListFilter&) { return true; }),
         kMissing},
        {"backup plan at 0 with only ID and Policy",
         Body<InstancePolicyInfo>(std::string("<ID>") + kGuid + "</ID><Policy>" + kOtherGuid + "</Policy>",
                                  LoadInstancePolicyInfo, 0,
                                  [](const InstancePolicyInfo& r) {
                                      // ID and Policy come first in the record, so both are found
                                      // before the text runs out. Instance stays the zero GUID and
                                      // the numbers stay at their defaults.
                                      return Common::GuidToString(r.ID) == kGuid &&
                                             Common::GuidToString(r.Policy) == kOtherGuid &&
                                             r.Instance == Common::GUID() && r.Status == 3 && r.State == 16 &&
                                             r.CreationTime == 0 && r.LastRunTime == 0 && r.LastBackupTime == 0;
                                  }),
         0},
        {"backup plan as an item of version 3 with only ID and Policy",
         Body<InstancePolicyInfo>(std::string("<ID>") + kGuid + "</ID><Policy>" + kOtherGuid + "</Policy>",
                                  LoadInstancePolicyInfo, 0, [](const InstancePolicyInfo&) { return true; },
                                  "item version=\"3\""),
         kMissing},
        {"backup plan at 1 with a GUID that does not parse",
         Body<InstancePolicyInfo>(std::string("<ID>{") + kGuid + "}</ID>", LoadInstancePolicyInfo, 1,
                                  [](const InstancePolicyInfo&) { return true; }),
         Serialization::ErrorCode::kNoData},
        {"backup plan at 0 with a GUID that does not parse",
         Body<InstancePolicyInfo>(std::string("<ID>x</ID><Policy>") + kGuid + "</Policy>", LoadInstancePolicyInfo, 0,
                                  [](const InstancePolicyInfo& r) {
                                      // The look-up of ID does find its element, and only the text
                                      // is bad. The element is used up all the same, so Policy is
                                      // read from the next one, while ID stays zero. At version 1
                                      // a bad text gives kNoData and not the code for a missing
                                      // field.
                                      return r.ID == Common::GUID() && Common::GuidToString(r.Policy) == kGuid;
                                  }),
         0},
    };
    // EXPECT lets the remaining rows run after one fails, and the row's text in the message tells
    // which one it was.
    for (const Row& row : rows)
        EXPECT_EQ(row.run(), row.code) << row.what;
}

}  // namespace
