// The conversion of a policy's archive into a virtual machine on this machine: the recorded
// "ConvertArchive" request read back as XML (xmllint, and XPath over the tree with the
// password fields decoded), the task that carries it, and the refusals that leave no task.
// A conversion on another machine reaches that machine's agent: tests/conversion_target_test.cpp.
#include "policy/appliers/conversion.h"

#include "common/testing/test_shell.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "policy/appliers/testing/recorded_script.h"
#include "serialization/credential_pair.h"
#include "serialization/serializer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace PolicyManagement {
namespace {

using ApplierTesting::ApplierFixture;

using Recorded = ApplierTesting::RecordedCall;

Recorded Read(const Core::ScriptPtr& script) { return ApplierTesting::ReadRecorded(script); }

const char kParams[] = "/XML_SERIALIZER/request_MigrationManager_ConvertArchive/params/";

class ConversionTest : public ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        Serialization::ReloadPasswordFieldKey();
        policy.Account = Common::Credentials{u"backup", u"policy pass"};
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"store-user", u"store pass"};
        policy.BackupOptions.ArchiveProtection.Password = u"archive pass";
        ConversionToVM conversion;
        conversion.TargetHost = u"vm-host";
        conversion.TargetHostAccount = Common::Credentials{u"vm-admin", u"vm pass"};
        conversion.VirtualServerStorage = u"/var/lib/vms";
        conversion.VirtualMachineName = u"%PolicyName% on %MachineName%";
        policy.ConversionToVM.Set(conversion);
        instances.instances.front().Parameters.emplace(u"Site", u"north");
        previousTest = SetLocalHostTest([this](const std::u16string& host) {
            askedHosts.push_back(host);
            return local;
        });
    }
    void TearDown() override
    {
        SetLocalHostTest(previousTest);
        ApplierFixture::TearDown();
    }

    ConversionToVM& Conversion() { return policy.ConversionToVM.Value(); }

    std::unique_ptr<ApplierTesting::MinimalApplier> Applier()
    {
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        applier->SetArchiveUri(u"vrl:/store/archive-1");
        applier->SetLocationAddress(u"bsp://storage/store");
        return applier;
    }

    bool local = true;
    std::vector<std::u16string> askedHosts;
    LocalHostTest previousTest;
};

struct FieldRow {
    const char* what;
    std::function<void(Policy&, ConversionToVM&)> change;
    std::vector<std::pair<std::string, std::string>> fields;  // path under "params", text
};

TEST_F(ConversionTest, ALocalTargetRecordsTheConversionAloneWithTheFieldsOfThePolicy)
{
    const FieldRow rows[] = {
        {"Defaults",
         [](Policy&, ConversionToVM&) {},
         {{"SourceArchive/ID", "0"},
          {"SourceArchive/ArchiveUri", "vrl:/store/archive-1"},
          {"SourceArchive/Password", "archive pass"},
          {"SourceArchive/LoginCredentials/UserName", "store-user"},
          {"SourceArchive/LoginCredentials/Password", "store pass"},
          {"VM/Type", "8"},
          {"VM/Storage", "/var/lib/vms"},
          {"VM/Name", "Daily on PC1"},
          {"VM/Memory/optional_type/is_null", "1"},
          {"VM/Memory/optional_type/value", "<absent>"},
          {"VM/Processors/optional_type/is_null", "1"},
          {"VM/Processors/optional_type/value", "<absent>"},
          {"VM/Disks/vector/item", "<absent>"},
          {"VM/TargetUri", ""},
          {"Flags", "0"},
          {"StorageCredentials/optional_type/is_null", "1"},
          {"StorageCredentials/optional_type/value", "<absent>"}}},
        {"EveryOptionalPresent",
         [](Policy&, ConversionToVM& c) {
             c.VirtualServerType = 3;
             c.CpuCount.Set(4);
             // The largest size survives the widening to 64 bits.
             c.MemorySize.Set(4294967295u);
             c.VirtualServerStorageCreds.Set(Common::Credentials{u"storage", u"storage pass"});
         },
         {{"VM/Type", "3"},
          {"VM/Memory/optional_type/is_null", "0"},
          {"VM/Memory/optional_type/value", "4294967295"},
          {"VM/Processors/optional_type/is_null", "0"},
          {"VM/Processors/optional_type/value", "4"},
          {"StorageCredentials/optional_type/is_null", "0"},
          {"StorageCredentials/optional_type/value/UserName", "storage"},
          {"StorageCredentials/optional_type/value/Password", "storage pass"}}},
        {"ZeroIsAPresentValue",
         [](Policy&, ConversionToVM& c) {
             c.CpuCount.Set(0);
             c.MemorySize.Set(0);
         },
         {{"VM/Memory/optional_type/is_null", "0"},
          {"VM/Memory/optional_type/value", "0"},
          {"VM/Processors/optional_type/is_null", "0"},
          {"VM/Processors/optional_type/value", "0"}}},
        {"NameTokensOfPolicyMachineAndInstance",
         [](Policy&, ConversionToVM& c) { c.VirtualMachineName = u"[Site]/%MachineName%:%PolicyName%?"; },
         {{"VM/Name", "north_PC1_Daily_"}}},
        {"PolicyCredentialsForTheLocation",
         [](Policy& p, ConversionToVM&) { p.Destination.UsePolicyCredentials = true; },
         {{"SourceArchive/LoginCredentials/UserName", "backup"},
          {"SourceArchive/LoginCredentials/Password", "policy pass"}}},
        {"ArchivePasswordWhateverUsePasswordSays",
         [](Policy& p, ConversionToVM&) { p.BackupOptions.ArchiveProtection.UsePassword = false; },
         {{"SourceArchive/Password", "archive pass"}}},
    };
    const Policy base = policy;
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.what);
        policy = base;
        row.change(policy, Conversion());
        askedHosts.clear();
        auto applier = Applier();
        Core::ScriptPtr script;
        const Common::Error result = BuildConversionScript(*applier, nullptr, script);
        ASSERT_TRUE(result.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(result));
        const Recorded r = Read(script);
        EXPECT_EQ(r.component, 189u);
        EXPECT_EQ(r.method, 12u);
        EXPECT_EQ(r.methodName, "ConvertArchive");
        EXPECT_EQ(TestShell::XmlLint(r.packet).status, 0) << r.packet;
        for (const auto& field : row.fields)
            EXPECT_EQ(r.At(kParams + field.first), field.second) << field.first << "\n" << r.packet;
        // The secrets travel in the password-field form only.
        for (const char* secret : {"archive pass", "store pass", "policy pass", "storage pass", "vm pass"})
            EXPECT_EQ(r.packet.find(secret), std::string::npos) << secret;
        // The target was asked about by its name as the policy gives it; nothing was sent.
        EXPECT_EQ(askedHosts, std::vector<std::u16string>{u"vm-host"});
        EXPECT_TRUE(point->sent.empty());
    }
}

TEST_F(ConversionTest, TheTaskCarriesTheConversionWithTheTriggersGivenAndStartsNoValidation)
{
    // Every validate-after switch on: the conversion's kind has none of them.
    policy.ArchiveValidation.AfterFullBackup = true;
    policy.ArchiveValidation.AfterIncrementalBackup = true;
    policy.ArchiveValidation.AfterDifferentialBackup = true;
    policy.ArchiveValidation.AfterTransactionLogsBackup = true;
    policy.ArchiveValidation.AfterApplyingRetentionRules = true;
    policy.BackupOptions.Additional.RebootAfterOperation = true;
    auto applier = Applier();
    applier->StartBatch(&tasks);
    ScheduleManagement::Schedule triggers;
    auto finished = boost::make_shared<ScheduleManagement::TimeSinceTaskFinishedAlarm>();
    Common::Guid::CreateRandom(finished->TID);
    triggers.Alarms.push_back(finished);
    triggers.Conditions.push_back(boost::make_shared<ScheduleManagement::AllUsersIdleCondition>());

    const Common::Error result = AddConversionTask(*applier, nullptr, triggers);
    ASSERT_TRUE(result.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(result));
    EXPECT_TRUE(applier->GetValidationAlarms().empty());
    ASSERT_TRUE(applier->GetDeployer()->Deploy().IsSuccess());
    ASSERT_EQ(tasks.deployed.size(), 1u);
    const TaskManagement::Task& task = tasks.deployed.front();
    EXPECT_FALSE(task.ID.IsNull());
    EXPECT_EQ(task.Name, u"Преобразование резервной копии в ВМ");
    EXPECT_EQ(task.Category, "Archive to VM conversion");
    EXPECT_EQ(task.Description, u"Это задание преобразования резервной копии в виртуальную машину.");
    EXPECT_EQ(task.StartAs.UserName, u"backup");
    EXPECT_EQ(task.StartAs.Password, u"policy pass");
    EXPECT_EQ(Common::GuidToString(task.CreatorID), Common::GuidToString(policy.ID));
    EXPECT_EQ(Common::GuidToString(task.InstanceID), Common::GuidToString(instanceId));
    ASSERT_EQ(task.Schedule.Alarms.size(), 1u);
    EXPECT_EQ(task.Schedule.Alarms.front(), finished);
    EXPECT_EQ(task.Schedule.Conditions.size(), 1u);
    // A new task's options: the reboot of the backup options is not the conversion's.
    EXPECT_EQ(task.Options.FinalizeAction, TaskManagement::TaskOptions().FinalizeAction);
    const Recorded r = Read(task.Script);
    EXPECT_EQ(r.methodName, "ConvertArchive");
    EXPECT_EQ(r.At(std::string(kParams) + "SourceArchive/ArchiveUri"), "vrl:/store/archive-1");
}

TEST_F(ConversionTest, ACertificateThatCannotBeMadeFailsBeforeAnyConnectionAndAddsNoTask)
{
    local = false;
    SecurityManagement::CertificateWithKey broken;
    broken.Body = {0x30, 0x03, 0x02, 0x01, 0x01};
    broken.Key = {0x01, 0x02, 0x03};
    Conversion().TargetHostCertificate.Set(CertificateList{broken});
    auto applier = Applier();
    applier->StartBatch(&tasks);
    Core::ScriptPtr script;
    const Common::Error built = BuildConversionScript(*applier, nullptr, script);
    EXPECT_TRUE(built.IsFailure());
    EXPECT_EQ(built.Code(), 0x30002u) << Common::WideToUtf8(Common::ErrorLongText(built));
    EXPECT_FALSE(script);

    const Common::Error added = AddConversionTask(*applier, nullptr, ScheduleManagement::Schedule());
    EXPECT_EQ(added.Code(), 0x30002u);
    ASSERT_TRUE(applier->GetDeployer()->Deploy().IsSuccess());
    EXPECT_TRUE(tasks.deployed.empty());
}

TEST_F(ConversionTest, APolicyWithoutConversionIsRefusedWithTheNullOptionalError)
{
    policy.ConversionToVM = Core::Optional<ConversionToVM>();
    auto applier = Applier();
    applier->StartBatch(&tasks);
    Core::ScriptPtr script;
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                BuildConversionScript(*applier, nullptr, script);
            else
                AddConversionTask(*applier, nullptr, ScheduleManagement::Schedule());
            ADD_FAILURE() << "call " << call << " did not throw";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), Serialization::ErrorCode::kOptionalIsNull) << call;
            uint32_t text = 0;
            EXPECT_TRUE(e.CatalogueNumber(text));
            EXPECT_EQ(text, 762u);
        }
    }
    EXPECT_FALSE(script);
    EXPECT_TRUE(askedHosts.empty());
    ASSERT_TRUE(applier->GetDeployer()->Deploy().IsSuccess());
    EXPECT_TRUE(tasks.deployed.empty());
}

TEST_F(ConversionTest, TheInstalledTestIsHandedBackAndTheDefaultKnowsTheLoopbackNames)
{
    const LocalHostTest mine = SetLocalHostTest(LocalHostTest());
    ASSERT_TRUE(mine);
    EXPECT_TRUE(mine(u"anything"));
    // The network layer's test: loopback names are this machine, so nothing is connected.
    for (const char16_t* host : {u"localhost", u"127.0.0.1"}) {
        Conversion().TargetHost = host;
        auto applier = Applier();
        Core::ScriptPtr script;
        const Common::Error result = BuildConversionScript(*applier, nullptr, script);
        ASSERT_TRUE(result.IsSuccess()) << Common::WideToUtf8(host) << ": "
                                        << Common::WideToUtf8(Common::ErrorLongText(result));
        EXPECT_EQ(Read(script).methodName, "ConvertArchive") << Common::WideToUtf8(host);
    }
    EXPECT_FALSE(SetLocalHostTest(mine));
}

}  // namespace
}  // namespace PolicyManagement
