// The conversion of a policy's archive on another machine, through real sockets: the
// target is a second host (the agent's module with the outside components' test servers)
// on a state directory and TCP port of its own, reached at 127.0.0.2 over TLS with a
// certificate that this process pins in its security manager, with a password logon
// (pam_matrix). This process applies through the minimal applier: the target's archive
// manager is asked where the archive is, and the task holds a remote launch of the
// conversion of what the target answered. Every address of this machine is local, so the
// applier's local-host test is replaced. Every wait is bounded.
#include "binding/argument.h"
#include "binding/request_script.h"
#include "clients/archive/archive_requests.h"
#include "clients/archive/testing/packets.h"
#include "common/testing/test_shell.h"
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/testing/connect_peer.h"
#include "jobs/redirect_manager.h"
#include "files/install.h"
#include "platform/testing/tcp_ports.h"
#include "policy/appliers/conversion.h"
#include "policy/appliers/testing/applier_fixture.h"
#include "policy/appliers/testing/recorded_script.h"
#include "serialization/credential_pair.h"
#include "serialization/xml/xml_packet.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/client_certificates.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/pin_check.h"
#include "tests/harness/remote_target.h"
#include "tests/outside_components/scripted_component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using ConnectTesting::Certificates;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

using ApplierTesting::PacketField;

std::string PacketOf(const Core::ScriptPtr& script) { return ApplierTesting::ReadRecorded(script).packet; }

// The arguments of a remote launch's packet, read back as the target's redirect manager
// reads them.
Core::ScriptPtr LaunchedScript(const std::string& launch, RedirectManagement::Target& target)
{
    Binding::RegisterRequestScriptFactory();
    Core::ScriptPtr script;
    try {
        auto d = Serialization::CreateXMLPacketDeserializer(reinterpret_cast<const uint8_t*>(launch.data()),
                                                            static_cast<uint32_t>(launch.size()), 0);
        Serialization::DeserializerFieldScope request(*d, "request_RedirectManager_RemoteLaunch");
        EXPECT_TRUE(Binding::Detail::ReadArgument(*d, target, "target", 0));
        EXPECT_TRUE(Binding::Detail::ReadArgument(*d, script, "script", 0));
        request.Close();
    } catch (const Common::Error& e) {
        ADD_FAILURE() << "the launched script does not read: " << Describe(e);
    }
    return script;
}

const char16_t kClientEncryptionKey[] = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Client";

const char kTarget[] = "/XML_SERIALIZER/request_RedirectManager_RemoteLaunch/target/";
const char kConvert[] = "/XML_SERIALIZER/request_MigrationManager_ConvertArchive/params/";

class ConversionTarget : public ApplierTesting::ApplierFixture {
protected:
    void SetUp() override
    {
        ApplierFixture::SetUp();
        ASSERT_TRUE(m_tables.Make("conversion-pins-"));
        // The target: its own state directory is the process's while it is prepared.
        ASSERT_TRUE(m_target.StartForRemoteCallers(EndToEnd::AgentModule(), EndToEnd::OutsidePlugin(),
                                                   [this] { return PrepareTarget(); }));

        // This process: a state directory (and so network settings) of its own, the
        // connection layer's computer browser, and the pins of a security manager.
        ASSERT_TRUE(m_local.Make("conversion-local-"));
        Serialization::ReloadPasswordFieldKey();
        // Encrypted, and the target's certificate must pass the pin check.
        for (const char16_t* value : {u"ClientEncryption", u"CertificateAuthentication"})
            ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kClientEncryptionKey, 0, value,
                                              Common::RegVariant(uint32_t(2)))
                            .IsSuccess());
        FileManagement::Install();
        m_security = EndToEnd::PinManager(m_tables.Path());
        m_previousTest = PolicyManagement::SetLocalHostTest([](const std::u16string&) { return false; });

        policy.Account = Common::Credentials{u"backup", u"policy pass"};
        policy.Destination.UsePolicyCredentials = false;
        policy.Destination.Account = Common::Credentials{u"store-user", u"store pass"};
        policy.BackupOptions.ArchiveProtection.Password = u"archive pass";
        PolicyManagement::ConversionToVM conversion;
        conversion.TargetHost = TargetAddress(m_target.Port());
        conversion.TargetHostAccount = Common::Credentials{Common::Utf8ToWide(m_target.user), u"secret"};
        conversion.VirtualServerStorage = u"/var/lib/vms";
        conversion.VirtualMachineName = u"%PolicyName% on %MachineName%";
        policy.ConversionToVM.Set(conversion);
    }
    void TearDown() override
    {
        PolicyManagement::SetLocalHostTest(m_previousTest);
        m_target.StopIfStarted();
        ApplierFixture::TearDown();
    }

    // The target's settings, made while its registry is the process's.
    virtual bool PrepareTarget() { return true; }

    static std::u16string TargetAddress(uint16_t port) { return Common::Utf8ToWide("127.0.0.2:" + std::to_string(port)); }

    void Pin()
    {
        EndToEnd::AsAdministrator admin;
        const Common::Error e = m_security->AddTrustedCertificate(u"127.0.0.2", 35, Certificates::Get().Der("server"));
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    }
    void AnswerFindArchive(const std::string& fixture)
    {
        const std::string folder = m_target.State() + "/" + OutsideComponents::kFixtureFolder + "/161";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + std::to_string(ArchiveManagement::Method::kFindArchive) + ".xml") << fixture;
    }
    std::vector<std::string> Journal() const
    {
        std::ifstream in(m_target.State() + "/" + OutsideComponents::kJournalFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Adds the conversion task through the minimal applier and deploys the batch.
    Common::Error AddTask()
    {
        auto applier = MakeApplier(2024, 3, 31, 10, 0);
        applier->SetArchiveUri(u"vrl:/store/archive-1");
        applier->SetArchiveName(u"Daily on PC1");
        applier->SetLocationAddress(u"bsp://storage/store");
        applier->StartBatch(&tasks);
        const Common::Error result =
            PolicyManagement::AddConversionTask(*applier, m_security.get(), ScheduleManagement::Schedule());
        const Common::Error deployed = applier->GetDeployer()->Deploy();
        EXPECT_TRUE(deployed.IsSuccess()) << Describe(deployed);
        return result;
    }

    CommonTesting::TempDir m_tables;
    CommonTesting::StateDir m_local;
    EndToEnd::RemoteTarget m_target;
    std::unique_ptr<SecurityManagement::SecurityManagerImpl> m_security;
    PolicyManagement::LocalHostTest m_previousTest;
};

TEST_F(ConversionTarget, TheTaskLaunchesTheConversionOfTheArchiveTheTargetFound)
{
    Pin();
    ArchiveManagement::ArchiveInfo found;
    found.ArchiveUri = u"bsp://target-storage/store/archive-7";
    AnswerFindArchive("<fixture><out>" + ArchiveTesting::Written([&](Serialization::Serializer& s) {
                          Serialization::SaveField(s, "archiveInfo", found);
                      }) + "</out></fixture>");
    // Present but empty: no client certificate, the launch still carries the empty list.
    policy.ConversionToVM.Value().TargetHostCertificate.Set(PolicyManagement::CertificateList());

    const Common::Error result = AddTask();
    ASSERT_TRUE(result.IsSuccess()) << Describe(result) << "\n" << m_target.host.Errors();

    // The target's archive manager was asked for the applier's archive at its location.
    const std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    for (const char* part : {"\"component\":161", "\"name\":\"FindArchive\"", "bsp://storage/store",
                             "Daily on PC1", "store-user", "store pass"})
        EXPECT_NE(journal.front().find(part), std::string::npos) << part << "\n" << journal.front();

    ASSERT_EQ(tasks.deployed.size(), 1u);
    const TaskManagement::Task& task = tasks.deployed.front();
    EXPECT_EQ(task.Category, "Archive to VM conversion");
    ASSERT_TRUE(task.Script);
    auto* launch = dynamic_cast<const Binding::RequestScript*>(task.Script.get());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->Descriptor().ComponentId, 219u);
    EXPECT_EQ(launch->Descriptor().MethodId, 1u);
    EXPECT_EQ(launch->Descriptor().MethodName, "RemoteLaunch");
    const std::string packet = PacketOf(task.Script);
    EXPECT_EQ(TestShell::XmlLint(packet).status, 0) << packet;
    const std::string target = kTarget;
    EXPECT_EQ(PacketField(packet, target + "Address"), "127.0.0.2:" + std::to_string(m_target.Port()));
    EXPECT_EQ(PacketField(packet, target + "Credentials/optional_type/is_null"), "0");
    EXPECT_EQ(PacketField(packet, target + "Credentials/optional_type/value/UserName"), m_target.user);
    EXPECT_EQ(PacketField(packet, target + "Credentials/optional_type/value/Password"), "secret");
    EXPECT_EQ(PacketField(packet, target + "ServiceID"), "35");
    EXPECT_EQ(PacketField(packet, target + "Certificate/optional_type/is_null"), "0");
    EXPECT_EQ(PacketField(packet, target + "Certificate/optional_type/value/vector/item"), "<absent>");
    EXPECT_EQ(packet.find("secret"), std::string::npos) << "the password travels encoded only";

    // What the target runs: the conversion of the archive where the target found it.
    RedirectManagement::Target read;
    const Core::ScriptPtr inner = LaunchedScript(packet, read);
    EXPECT_EQ(read.Address, TargetAddress(m_target.Port()));
    ASSERT_TRUE(read.Credentials.HasValue());
    EXPECT_EQ(read.Credentials.Value().Password, u"secret");
    EXPECT_EQ(read.ServiceID, 35u);
    ASSERT_TRUE(read.Certificate.HasValue());
    EXPECT_TRUE(read.Certificate.Value().empty());
    ASSERT_TRUE(inner);
    auto* convert = dynamic_cast<const Binding::RequestScript*>(inner.get());
    ASSERT_TRUE(convert);
    EXPECT_EQ(convert->Descriptor().ComponentId, 189u);
    EXPECT_EQ(convert->Descriptor().MethodName, "ConvertArchive");
    const std::string params = PacketOf(inner);
    const std::string p = kConvert;
    EXPECT_EQ(PacketField(params, p + "SourceArchive/ArchiveUri"), "bsp://target-storage/store/archive-7") << params;
    EXPECT_EQ(PacketField(params, p + "SourceArchive/Password"), "archive pass");
    EXPECT_EQ(PacketField(params, p + "SourceArchive/LoginCredentials/UserName"), "store-user");
    EXPECT_EQ(PacketField(params, p + "VM/Name"), "Daily on PC1");
}

// The target takes this machine by its client certificate: it requires encryption and
// certificate authentication, and trusts the certificate that the policy names for it. The
// policy's password for the target is wrong, so that only the certificate lets it in.
class CertifiedConversionTarget : public ConversionTarget {
protected:
    bool PrepareTarget() override
    {
        const char16_t server[] = u"SOFTWARE\\Policies\\Vornite\\Encryption\\Server";
        return EndToEnd::ClientCertificates::Get().TrustedHere() &&
               Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, server, 0, u"ServerEncryption",
                                     Common::RegVariant(uint32_t(2)))
                   .IsSuccess() &&
               Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, server, 0, u"CertificateAuthentication",
                                     Common::RegVariant(uint32_t(2)))
                   .IsSuccess();
    }
};

TEST_F(CertifiedConversionTarget, TheTargetIsReachedWithThePolicysClientCertificate)
{
    Pin();
    ArchiveManagement::ArchiveInfo found;
    found.ArchiveUri = u"bsp://target-storage/store/archive-9";
    AnswerFindArchive("<fixture><out>" + ArchiveTesting::Written([&](Serialization::Serializer& s) {
                          Serialization::SaveField(s, "archiveInfo", found);
                      }) + "</out></fixture>");
    PolicyManagement::ConversionToVM& conversion = policy.ConversionToVM.Value();
    conversion.TargetHostAccount.Password = u"not the password";
    const PolicyManagement::CertificateList items = EndToEnd::ClientCertificates::Get().Items("leaf", {"inter"});
    conversion.TargetHostCertificate.Set(items);

    const Common::Error result = AddTask();
    ASSERT_TRUE(result.IsSuccess()) << Describe(result) << "\n" << m_target.host.Errors();
    ASSERT_EQ(Journal().size(), 1u);

    // The launch carries the certificate and its chain for the target's agent service.
    ASSERT_EQ(tasks.deployed.size(), 1u);
    RedirectManagement::Target read;
    const Core::ScriptPtr inner = LaunchedScript(PacketOf(tasks.deployed.front().Script), read);
    ASSERT_TRUE(inner);
    EXPECT_EQ(read.ServiceID, 35u);
    ASSERT_TRUE(read.Certificate.HasValue());
    ASSERT_EQ(read.Certificate.Value().size(), 2u);
    EXPECT_EQ(read.Certificate.Value()[0].Body, items[0].Body);
    EXPECT_EQ(read.Certificate.Value()[0].Key, items[0].Key);
    EXPECT_EQ(read.Certificate.Value()[1].Body, items[1].Body);
    EXPECT_EQ(PacketField(PacketOf(inner), std::string(kConvert) + "SourceArchive/ArchiveUri"),
              "bsp://target-storage/store/archive-9");
}

struct FailureRow {
    const char* what;
    bool pinned;
    bool reachable;
    const char* fixture;  // the FindArchive answer
    bool asked;           // whether the target's archive manager was asked
    uint32_t code;        // the result's code
    uint32_t cause;       // a cause it holds, 0: none looked for
};

void PrintTo(const FailureRow& r, std::ostream* os) { *os << r.what; }

class ConversionTargetFailure : public ConversionTarget, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ConversionTargetFailure, FailsWithTheErrorOfTheConnectionOrTheLookUpAndAddsNoTask)
{
    const FailureRow& r = GetParam();
    if (r.pinned)
        Pin();
    AnswerFindArchive(r.fixture);
    if (!r.reachable)
        policy.ConversionToVM.Value().TargetHost = TargetAddress(PlatformTesting::FreeTcpPort());

    const Common::Error result = AddTask();
    EXPECT_TRUE(result.IsFailure());
    EXPECT_EQ(result.Code(), r.code) << Describe(result);
    if (r.cause != 0) {
        EXPECT_EQ(result.FindCause(r.cause).Code(), r.cause) << Describe(result);
    }
    EXPECT_TRUE(tasks.deployed.empty());
    EXPECT_EQ(Journal().size(), r.asked ? 1u : 0u);
}

const char kFound[] = "<fixture><out><archiveInfo><ArchiveUri>bsp://x</ArchiveUri></archiveInfo></out></fixture>";

INSTANTIATE_TEST_SUITE_P(
    Rows, ConversionTargetFailure,
    ::testing::Values(
        // The connection's error, the failed handshake under it.
        FailureRow{"CertificateNotPinned", false, true, kFound, false, 0x00AD0003u, 0x00030002u},
        FailureRow{"NothingListens", true, false, kFound, false, 0x00AD0003u, 0},
        // The target's own answer.
        FailureRow{"ArchiveNotFound", true, true,
                   "<fixture><result code=\"0x00A10005\" text=\"no such archive\"/></fixture>", true, 0x00A10005u,
                   0}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.what); });

}  // namespace
