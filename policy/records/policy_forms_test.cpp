// The written forms of the policy member records, checked against hand-laid text and by
// xmllint, and their round trips with values other than the defaults.
#include "binding/testing/xml_query.h"
#include "policy/records/backup_plan.h"
#include "policy/records/policy_members.h"
#include "policy/records/scheme_members.h"
#include "policy/records/small_records.h"
#include "policy/records/testing/packets.h"
#include "policy/records/triggers.h"
#include "common/text.h"
#include "serialization/credential_pair.h"
#include "serialization/value_text.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace {

using namespace PolicyManagement;
using namespace PolicyTesting;
using BindingTesting::XPath;
using ScheduleTesting::Write;
using SerializationTesting::Crlf;
using SerializationTesting::Text;
using TaskManagement::Period;

template <class T>
std::vector<uint8_t> WriteRecord(const char* name, uint64_t version, const T& r, SaveFn<T> save, uint64_t flags = 0)
{
    return Write(
        [&](Serialization::Serializer& s) {
            Serialization::SerializerRecordScope scope(s, name, version);
            save(s, r);
            scope.Close();
        },
        flags);
}

std::string X(const std::vector<uint8_t>& packet, const std::string& expression)
{
    BindingTesting::XPathResult r = XPath(packet, expression);
    EXPECT_EQ(r.status, 0) << expression;
    return r.value;
}

TEST(PolicyForms, DefaultRotationParametersInsideAPointerValue)
{
    std::vector<uint8_t> packet = WriteRecord("ptr_value", 3, BackupSchemeParams(), SaveBackupSchemeParams);
    EXPECT_EQ(Text(packet), Crlf(R"(<XML_SERIALIZER>
  <ptr_value version="3">
    <BackupTimeOfDay version="1">
      <Second>0</Second>
      <Minute>0</Minute>
      <Hour>0</Hour>
    </BackupTimeOfDay>
    <BackupDays>127</BackupDays>
    <WeeklyBackupDays>127</WeeklyBackupDays>
    <MonthlyBackupDays>127</MonthlyBackupDays>
    <DailyRotation version="1">
      <PeriodType>4</PeriodType>
      <Value>0</Value>
    </DailyRotation>
    <WeeklyRotation version="1">
      <PeriodType>4</PeriodType>
      <Value>0</Value>
    </WeeklyRotation>
    <MonthlyRotation version="1">
      <PeriodType>4</PeriodType>
      <Value>0</Value>
    </MonthlyRotation>
    <NumberOfSets>2</NumberOfSets>
    <HanoiAlarm>
      <Alarm/>
    </HanoiAlarm>
    <MachineWake>0</MachineWake>
    <Distribution version="1">
      <Enabled>0</Enabled>
      <Interval>0</Interval>
      <Method>0</Method>
    </Distribution>
  </ptr_value>
</XML_SERIALIZER>
)"));
    const std::string p = "/XML_SERIALIZER/ptr_value/";
    EXPECT_EQ(X(packet, "count(" + p + "*[@version=\"1\"])"), "5");
    EXPECT_EQ(X(packet, "count(" + p + "HanoiAlarm/@version)"), "0");
    EXPECT_EQ(X(packet, "count(" + p + "HanoiAlarm/Alarm/*)"), "0");
    EXPECT_EQ(X(packet, "sum(" + p + "*[contains(name(), \"BackupDays\")])"), "381");
    EXPECT_EQ(X(packet, "string(" + p + "NumberOfSets)"), "2");
}

TEST(PolicyForms, EachBackupTypeScheduleCarriesVersionOne)
{
    std::vector<uint8_t> packet = WriteRecord("Schedule", 3, BackupTypeSchedules(), SaveBackupTypeSchedules);
    EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/Schedule/@version)"), "3");
    for (const char* name : {"Full", "Incremental", "Differential", "TransactionLogs"})
        EXPECT_EQ(X(packet, std::string("string(/XML_SERIALIZER/Schedule/") + name + "/@version)"), "1") << name;
    EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/Schedule/*)"), "4");
    // In a holder of version 1 no schedule carries a version.
    packet = WriteRecord("Schedule", 1, BackupTypeSchedules(), SaveBackupTypeSchedules, 1);
    EXPECT_EQ(X(packet, "count(//@version)"), "0");
}

TEST(PolicyForms, DefaultDestinationAndStatus)
{
    std::vector<uint8_t> packet = Write([](Serialization::Serializer& s) {
        {
            Serialization::SerializerRecordScope d(s, "Destination", 3);
            SavePolicyDestination(s, PolicyDestination());
            d.Close();
        }
        Serialization::SerializerRecordScope t(s, "Statistics", 3);
        SavePolicyStatus(s, PolicyStatus());
        t.Close();
    });
    // The empty password stands in its field form, which deciphers to the empty text.
    const std::string password = X(packet, "string(//Account/Password)");
    EXPECT_EQ(Serialization::DecodePassword(Common::Utf8ToWide(password)), u"");
    std::string text = Text(packet);
    const size_t at = text.find(password);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, password.size(), "PASSWORD");
    EXPECT_EQ(text, Crlf(R"(<XML_SERIALIZER>
  <Destination version="3">
    <UsePolicyCredentials>1</UsePolicyCredentials>
    <Account>
      <UserName/>
      <Password>PASSWORD</Password>
    </Account>
    <LocationUri/>
    <LocationUriType>0</LocationUriType>
    <ArchiveName/>
    <ArchiveComments/>
  </Destination>
  <Statistics version="3">
    <Status>3</Status>
    <State>16</State>
    <IsApplied>1</IsApplied>
    <IsInherited>0</IsInherited>
    <LastRunTime>0</LastRunTime>
  </Statistics>
</XML_SERIALIZER>
)"));
}

TEST(PolicyForms, DefaultBackupPlanAndValidation)
{
    std::vector<uint8_t> packet = WriteRecord("item", 3, InstancePolicyInfo(), SaveInstancePolicyInfo);
    EXPECT_EQ(Text(packet), Crlf(R"(<XML_SERIALIZER>
  <item version="3">
    <ID>00000000-0000-0000-0000-000000000000</ID>
    <Policy>00000000-0000-0000-0000-000000000000</Policy>
    <Instance>00000000-0000-0000-0000-000000000000</Instance>
    <Status>3</Status>
    <State>16</State>
    <CreationTime>0</CreationTime>
    <LastRunTime>0</LastRunTime>
    <LastBackupTime>0</LastBackupTime>
  </item>
</XML_SERIALIZER>
)"));
    packet = WriteRecord("ArchiveValidation", 3, ArchiveValidation(), SaveArchiveValidation);
    const std::string v = "/XML_SERIALIZER/ArchiveValidation/";
    EXPECT_EQ(X(packet, "count(" + v + "*[starts-with(name(), \"After\") or name() = \"OnSchedule\"][. = \"0\"])"), "6");
    EXPECT_EQ(X(packet, "string(" + v + "ValidationSchedule/@version)"), "1");
    EXPECT_EQ(X(packet, "count(" + v + "ValidationSchedule/Alarms/list/item)"), "0");
    EXPECT_EQ(X(packet, "string(" + v + "ValidationScope)"), "0");
    EXPECT_EQ(X(packet, "name(" + v + "*[last()])"), "ValidationScope");
}

// Writes the record, reads it back into a default record at the written version and writes
// that again: the two texts must agree.
template <class T>
T RoundTrip(const T& r, SaveFn<T> save, LoadFn<T> load, uint64_t flags = 3)
{
    const std::string inner = Inner(r, save, flags);
    T back;
    EXPECT_EQ(LoadFrom(inner, flags, back, load), 0u) << inner;
    EXPECT_EQ(Inner(back, save, flags), inner);
    return back;
}

ScheduleManagement::Schedule SomeSchedule(uint32_t retries)
{
    ScheduleManagement::Schedule s;
    auto alarm = boost::make_shared<ScheduleManagement::TimeAlarm>();
    alarm->StartTime = {5, 30, 22};
    alarm->OnceADayFlag = true;
    s.Alarms.push_back(alarm);
    s.Conditions.push_back(boost::make_shared<ScheduleManagement::OnceADayCondition>());
    s.MaxRetries = retries;
    s.Unique = true;
    return s;
}

TEST(PolicyForms, SchemeMembersReadBack)
{
    BackupTypeSchedules schedules;
    schedules.Full = SomeSchedule(1);
    schedules.TransactionLogs = SomeSchedule(4);
    BackupTypeSchedules s = RoundTrip(schedules, SaveBackupTypeSchedules, LoadBackupTypeSchedules);
    EXPECT_EQ(s.Full.MaxRetries, 1u);
    EXPECT_TRUE(s.Incremental.Alarms.empty());
    ASSERT_EQ(s.TransactionLogs.Alarms.size(), 1u);
    EXPECT_EQ(s.TransactionLogs.Alarms.front()->GetType(), ScheduleManagement::TimeAlarm::kType);

    RetentionRules rules;
    rules.Enabled = rules.AfterBackup = rules.ConsolidateBackup = true;
    rules.RetentionSchedule = SomeSchedule(2);
    rules.DeleteOlderBackupsTimePeriod = Period(5, 7);  // no unit of time: kept as it is
    rules.DeleteYoungerBackupsTimePeriod = Period(2, 90);
    rules.BackupUpperLimitSize = 0xFFFFFFFFFFFFFFFFull;
    for (uint64_t flags : {0, 1, 3}) {
        RetentionRules r = RoundTrip(rules, SaveRetentionRules, LoadRetentionRules, flags);
        EXPECT_EQ(r.DeleteOlderBackupsTimePeriod, Period(5, 7));
        EXPECT_EQ(r.BackupUpperLimitSize, 0xFFFFFFFFFFFFFFFFull);
        EXPECT_TRUE(r.ConsolidateBackup && !r.BeforeBackup);
    }

    BackupSchemeParams params;
    params.BackupTimeOfDay = {1, 2, 3};
    params.BackupDays = 0x41;
    params.WeeklyBackupDays = 0;
    params.MonthlyBackupDays = 255;
    params.DailyRotation = Period(1, 1);
    params.WeeklyRotation = Period(3, 2);
    params.MonthlyRotation = Period(9, 3);
    params.NumberOfSets = 7;
    params.HanoiAlarm = boost::make_shared<ScheduleManagement::StartupAlarm>();
    params.MachineWake = true;
    params.Distribution = {true, 600, 2};
    BackupSchemeParams p = RoundTrip(params, SaveBackupSchemeParams, LoadBackupSchemeParams);
    ASSERT_TRUE(p.HanoiAlarm);
    EXPECT_EQ(p.HanoiAlarm->GetType(), ScheduleManagement::StartupAlarm::kType);
    EXPECT_EQ(p.MonthlyRotation, Period(9, 3));
    EXPECT_EQ(p.Distribution, (ScheduleManagement::Distribution{true, 600, 2}));

    // A copy shares the Hanoi alarm with its source.
    BackupSchemeParams copy = params;
    EXPECT_EQ(copy.HanoiAlarm.get(), params.HanoiAlarm.get());
    copy.HanoiAlarm->OnceADayFlag = true;
    EXPECT_TRUE(params.HanoiAlarm->OnceADayFlag);

    std::unique_ptr<BackupSchemeParams> made = CreateDefaultBackupSchemeParams();
    EXPECT_EQ(Inner(*made, SaveBackupSchemeParams, 3), Inner(BackupSchemeParams(), SaveBackupSchemeParams, 3));
}

TEST(PolicyForms, TriggersDestinationStatusAndPlansReadBack)
{
    ConversionSchedule conversion;
    conversion.AfterDifferentialBackup = conversion.OnSchedule = true;
    conversion.Schedule = SomeSchedule(3);
    ConversionSchedule c = RoundTrip(conversion, SaveConversionSchedule, LoadConversionSchedule);
    EXPECT_TRUE(c.AfterDifferentialBackup && c.OnSchedule && !c.AfterFullBackup);

    ArchiveValidation validation;
    validation.AfterTransactionLogsBackup = validation.AfterApplyingRetentionRules = true;
    validation.ValidationSchedule = SomeSchedule(5);
    validation.ValidationScope = 4294967295u;
    ArchiveValidation v = RoundTrip(validation, SaveArchiveValidation, LoadArchiveValidation);
    EXPECT_EQ(v.ValidationScope, 4294967295u);
    EXPECT_EQ(v.ValidationSchedule.MaxRetries, 5u);

    PolicyDestination destination;
    destination.UsePolicyCredentials = false;
    destination.Account.UserName = u"backup";
    destination.Account.Password = u"s3cret";
    destination.LocationUri = u"not a location ::\\//";
    destination.LocationUriType = 7;
    destination.ArchiveName = u"Архив";
    destination.ArchiveComments = u"<&>";
    const std::string inner = Inner(destination, SavePolicyDestination, 3);
    EXPECT_NE(inner.find("<LocationUriType>7</LocationUriType>"), std::string::npos) << inner;
    EXPECT_EQ(inner.find("s3cret"), std::string::npos) << "the password is written in its field form";
    PolicyDestination d = RoundTrip(destination, SavePolicyDestination, LoadPolicyDestination);
    EXPECT_EQ(d.LocationUri, destination.LocationUri);
    EXPECT_EQ(d.LocationUriType, 7u);
    EXPECT_EQ(d.Account.Password, u"s3cret");
    EXPECT_EQ(d.ArchiveName, u"Архив");
    EXPECT_FALSE(d.UsePolicyCredentials);

    PolicyStatus status;
    status.Status = 1;
    status.State = 20;
    status.IsApplied = false;
    status.IsInherited = true;
    status.LastRunTime = -5;
    PolicyStatus st = RoundTrip(status, SavePolicyStatus, LoadPolicyStatus);
    EXPECT_EQ(st.State, 20u);
    EXPECT_EQ(st.LastRunTime, -5);

    InstancePolicyInfo plan;
    plan.ID = ScheduleTesting::TheGuid();
    plan.Policy = ScheduleTesting::OtherGuid();
    plan.Instance = ScheduleTesting::TheGuid();
    plan.Status = 2;
    plan.State = 19;
    plan.CreationTime = 1798761600;
    plan.LastRunTime = INT64_MAX;
    plan.LastBackupTime = INT64_MIN;
    InstancePolicyInfo b = RoundTrip(plan, SaveInstancePolicyInfo, LoadInstancePolicyInfo);
    EXPECT_EQ(b.Policy, plan.Policy);
    EXPECT_EQ(b.LastBackupTime, INT64_MIN);
}

TEST(PolicyForms, SmallRecordsReadBack)
{
    SourceVolume volume{u"\\\\.\\PhysicalDrive0", u"\\\\?\\Volume{1}", 1ull << 40};
    SourceVolume vb = RoundTrip(volume, SaveSourceVolume, LoadSourceVolume);
    EXPECT_EQ(vb.VolumeSize, 1ull << 40);
    EXPECT_EQ(vb.VolumeDeviceName, volume.VolumeDeviceName);
    SourceFileItem file{2, u"C:\\data", 99};
    EXPECT_EQ(RoundTrip(file, SaveSourceFileItem, LoadSourceFileItem).Path, u"C:\\data");
    EXPECT_EQ(RoundTrip(CentralizedDiskRule{u"disk 1"}, SaveCentralizedDiskRule, LoadCentralizedDiskRule).Rule,
              u"disk 1");
    EXPECT_EQ(RoundTrip(VmPropertyRule{u"name", u"web*"}, SaveVmPropertyRule, LoadVmPropertyRule).VmPropertyValue,
              u"web*");
    EXPECT_EQ(RoundTrip(CentralizedFileRule{u"C:", u"*.doc"}, SaveCentralizedFileRule, LoadCentralizedFileRule)
                  .FilePartRule,
              u"*.doc");
    EXPECT_TRUE(RoundTrip(SyntheticBackupOptions{true}, SaveSyntheticBackupOptions, LoadSyntheticBackupOptions).Enabled);

    GetPolicyListFilter filter;
    EXPECT_EQ(LoadFrom("<OnlyNames>1</OnlyNames>", 1, filter, LoadGetPolicyListFilter), 0u);
    EXPECT_TRUE(filter.OnlyNames);

    Events::BackupPlanRemoved removed{ScheduleTesting::TheGuid()};
    EXPECT_EQ(Inner(removed, SaveBackupPlanRemoved, 0),
              std::string("<BackupPlanID>") + ScheduleTesting::kGuidText + "</BackupPlanID>");
}

TEST(PolicyForms, CardConfirmationCarriesTheErrorWithItsCause)
{
    CardConfirmation confirmation;
    confirmation.ObjectID = ScheduleTesting::OtherGuid();
    confirmation.Operation = 3;
    confirmation.HandleResult = Common::Error(0x1234, 0xA20001, "handling failed");
    confirmation.HandleResult.SetCause(Common::Error(0x5678, 0x9C0002, "no such field"));
    std::vector<uint8_t> packet = WriteRecord("PackedObject", 0, confirmation, SaveCardConfirmation);
    const std::string r = "/XML_SERIALIZER/PackedObject/";
    EXPECT_EQ(X(packet, "string(" + r + "ObjectID)"), ScheduleTesting::kOtherGuidText);
    EXPECT_EQ(X(packet, "string(" + r + "Operation)"), "3");
    EXPECT_EQ(X(packet, "name(" + r + "*[3])"), "HandleResult");

    // The field is the error's byte form as a blob: the blob and the error readers agree.
    auto d = ScheduleTesting::Reader(packet);
    Serialization::DeserializerFieldScope field(*d, "PackedObject");
    Common::GUID id;
    uint32_t operation = 0;
    Common::Error result;
    d->Read("ObjectID", id);
    d->Read("Operation", operation);
    d->Read("HandleResult", result);
    field.Close();
    EXPECT_EQ(result.Code(), 0xA20001u);
    ASSERT_TRUE(result.HasReason());
    EXPECT_EQ(result.Reason().Code(), 0x9C0002u);
    EXPECT_EQ(result.Reason().NarrowText(), "no such field");
    std::vector<uint8_t> bytes;
    confirmation.HandleResult.Serialize(bytes);
    EXPECT_EQ(X(packet, "string(" + r + "HandleResult)"), Common::WideToUtf8(Serialization::ValueText::FromBlob(bytes)));
}

}  // namespace

namespace {

TEST(PolicyForms, CertificateListItemsCarryVersionTwoAndAnEncipheredKey)
{
    CertificateList list(2);
    list[0].Body = {0x30, 0x82, 0x01};
    list[0].Key = {1, 2, 3, 4};
    list[1].Body = {0x30};
    list[1].Key = {};
    for (uint64_t flags : {0, 3}) {
        std::vector<uint8_t> packet = Write(
            [&](Serialization::Serializer& s) {
                Serialization::SerializerFieldScope value(s, "value");
                SaveCertificateList(s, list);
                value.Close();
            },
            flags);
        EXPECT_EQ(X(packet, "count(/XML_SERIALIZER/value/vector/item[@version=\"2\"])"), "2") << flags;
        EXPECT_EQ(X(packet, "string(/XML_SERIALIZER/value/vector/item[1]/Body)"),
                  Common::WideToUtf8(Serialization::ValueText::FromBlob(list[0].Body)));
        const std::string key = X(packet, "string(/XML_SERIALIZER/value/vector/item[1]/Key)");
        EXPECT_NE(key, Common::WideToUtf8(Serialization::ValueText::FromBlob(list[0].Key)));
        EXPECT_FALSE(key.empty());

        CertificateList back(1);  // emptied first
        auto d = ScheduleTesting::Reader(packet, flags);
        Serialization::DeserializerFieldScope value(*d, "value");
        LoadCertificateList(*d, back);
        value.Close();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].Key, list[0].Key);
        EXPECT_EQ(back[0].Body, list[0].Body);
        EXPECT_EQ(back[1].Body, list[1].Body);
        EXPECT_TRUE(back[1].Key.empty());
    }
    // Where version 2 is in force the items carry none; an empty list is an empty "vector".
    std::vector<uint8_t> packet = Write([&](Serialization::Serializer& s) { SaveCertificateList(s, list); }, 2);
    EXPECT_EQ(X(packet, "count(//@version)"), "0");
    packet = Write([&](Serialization::Serializer& s) { SaveCertificateList(s, CertificateList()); });
    EXPECT_EQ(Text(packet), Crlf("<XML_SERIALIZER>\n  <vector/>\n</XML_SERIALIZER>\n"));
}

}  // namespace
