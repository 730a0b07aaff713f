// Component 205's behaviour: who may change trust, the trusted services with their
// certificates in the trusted folder, the pins, the service certificates and tickets, the
// server certificate, and the settings read when it is made. Calls run inside a fake
// operational context whose caller the test chooses; the machine manager is a fake.
#include "security/security_manager_impl.h"

#include "security/certificates/certificate_impl.h"
#include "security/certificates/certificate_location.h"
#include "security/trust_table_file.h"
#include "security/trust_locations.h"

#include "binding/default_certificate_check.h"
#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "core/dispatch/testing/fake_context.h"
#include "network/ssl/openssl_test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using namespace SecurityManagement;

// Each step uses files the earlier ones made, so the && chain stops at the first failure and
// returns false. The near misses "07" and "7 text" share a.pem while the exact "7" sits alone in
// b.pem. A lookup that compared numbers or prefixes could therefore stop at the wrong certificate.
bool MakeMaterial(const NetworkTest::OpenSslFiles& f)
{
    // The -RSAPublicKey_out option writes the bare PKCS#1 key structure, not the
    // SubjectPublicKeyInfo that -pubout would give. These are the bytes the ticket tests hand to
    // AcquireTicket as the caller's key.
    return f.SelfSigned("svc7", "/CN=Service 7", {"nsComment=7"}) &&
           f.SelfSigned("svc07", "/CN=Service 07", {"nsComment=07"}) &&
           f.SelfSigned("svc7text", "/CN=Service 7 text", {"nsComment=7 text"}) &&
           f.SelfSigned("peerA", "/CN=peer A") && f.SelfSigned("peerB", "/CN=peer B") &&
           f.Run("mkdir -p clients/QRV && cat svc07.key svc07.pem svc7text.key svc7text.pem > clients/QRV/a.pem && "
                 "cat svc7.key svc7.pem > clients/QRV/b.pem") &&
           f.Run("openssl genrsa -out caller.key 2048 && "
                 "openssl rsa -in caller.key -RSAPublicKey_out -outform DER -out caller.pub");
}

// The function-local static runs the openssl commands once, on the first call, and later tests in
// the process share the files. Tests must therefore treat them as read-only.
const NetworkTest::OpenSslFiles& Files()
{
    // The check runs on every call, not only the first, so broken material is reported in each
    // test that asks for it. It is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    static NetworkTest::OpenSslMaterial m("security-manager-", &MakeMaterial);
    EXPECT_TRUE(m.ok);
    return m.files;
}

using DispatchTesting::CallerContext;
using DispatchTesting::RunningFor;

// An administrator unless the test says otherwise.
class FakeUser : public DispatchTesting::FakeCaller {
public:
    FakeUser() : FakeCaller(true) {}
};

// Stands in for component 145. A test sets caps and failure directly, and the next GetMachineInfo
// call reports them; left alone they describe an ordinary machine that answers without error.
class FakeMachine : public ComponentManagement::Component, public MachineManagement::MachineManager {
public:
    FakeMachine() { Register<MachineManagement::MachineManager>(this); }
    uint32_t GetNumber() const override { return MachineManagement::kMachineManagerId; }
    std::string GetName() const override { return "MachineManager"; }
    uint64_t GetInterfaceVersion() const override { return 3; }
    Common::Error GetMachineID(Common::GUID&) const override { return Common::Error(); }
    Common::Error GetMachineInfo(MachineManagement::MachineInfo& info) const override
    {
        // The capabilities are filled in even when failure is set. The test of a failing machine
        // manager therefore sets caps to 0 first, so that only the returned error can cause the
        // refusal.
        info.OS.OSCaps = caps;
        return failure;
    }
    Common::Error SetMachineData(const MachineManagement::MachineData&) override { return Common::Error(); }
    Common::Error GetMachineData(MachineManagement::MachineData&) const override { return Common::Error(); }
    Common::Error SetStandalone() override { return Common::Error(); }
    uint32_t caps = 0;
    Common::Error failure;
};

// A component manager that knows at most one component, used just long enough to run Initialize.
// It borrows the pointer and never deletes it.
class OneComponent : public ComponentManagement::ComponentManager {
public:
    explicit OneComponent(ComponentManagement::Component* component) : m_component(component) {}
    ComponentManagement::Component* GetComponent(uint32_t number) override
    {
        // A null m_component makes every lookup return null, which is how a test gets a security
        // manager without a machine manager.
        return m_component && m_component->GetNumber() == number ? m_component : nullptr;
    }
    std::vector<uint32_t> GetComponentNumbers() override { return {}; }
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component>) override {}
    void RequireComponent(uint32_t, uint32_t) override {}
    void ForEachComponent(ComponentManagement::ComponentWalker&) override {}

private:
    ComponentManagement::Component* m_component;
};

// Fills in only Data1 of the machine and the service number. Two calls with the same pair name the
// same service, and a different machine value alone is enough to make another one.
ServiceInfo Service(uint32_t machine, uint32_t number)
{
    ServiceInfo s;
    s.TargetMachine.Data1 = machine;
    s.TargetService = number;
    return s;
}

// Takes the thumbprint with the same GetHash that TrustedFolder uses, so the comparisons hold
// whichever digest GetHash computes.
std::vector<uint8_t> ThumbprintOf(const std::string& name)
{
    std::vector<uint8_t> hash;
    Network::CreateStoreCertificate(Files().Bytes(name + ".der"))->GetHash(hash);
    return hash;
}

// GoogleTest builds a new fixture for each test, so each starts with its own state directory,
// settings and administrator. Only the openssl material is shared.
class SecurityManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first, because TrustFolder() is derived from state.Path(). A fatal failure
        // here also keeps the test body from running on half-made settings.
        ASSERT_TRUE(state.Make("security-manager-state-"));
        // The value names the parent folder clients/, while the certificates lie in its subfolder
        // QRV, which has the same name as the componentsBehavior set below. Changing one without
        // the other would leave the service certificates unfound.
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Client", 0,
                                          u"Certificates",
                                          Common::RegVariant(Common::Utf8ToWide("file://" + Files().Dir() + "/clients/")))
                        .IsSuccess());
        settings.componentsBehavior = u"QRV";
        settings.trustedLocation = Common::Utf8ToWide("file://" + TrustFolder() + "/");
        settings.registrationTablePath = Common::Utf8ToWide(TrustFolder() + "/agent.sdb");
        settings.hashesTablePath = Common::Utf8ToWide(TrustFolder() + "/agent.tch");
    }
    std::string TrustFolder() const { return state.Path() + "/trust"; }
    // The certificates of the trusted folder, by thumbprint.
    std::vector<std::vector<uint8_t>> TrustedFolder() const
    {
        // Opens the folder anew from its location instead of asking the manager, so the result
        // shows what was really stored. The order is that of the enumeration; callers compare
        // lists of at most one certificate and so do not depend on it.
        std::vector<std::vector<uint8_t>> all;
        Network::Uri location(settings.trustedLocation);
        std::unique_ptr<Network::CertificateFolder> folder = Network::OpenCertificateFolder(&location, true, true);
        auto it = folder->EnumerateCertificates();
        for (; it->IsValid(); it->Next()) {
            std::vector<uint8_t> hash;
            it->Current()->GetHash(hash);
            all.push_back(hash);
        }
        return all;
    }
    // The component manager is a local that is gone when Make returns, so the manager may use it
    // only during Initialize. The machine, in contrast, is kept by pointer: tests declare it
    // before the manager so that it is destroyed after it.
    std::unique_ptr<SecurityManagerImpl> Make(FakeMachine* machine = nullptr)
    {
        std::unique_ptr<SecurityManagerImpl> m(new SecurityManagerImpl(settings));
        OneComponent components(machine);
        m->Initialize(&components);
        return m;
    }

    CommonTesting::StateDir state;
    SecurityManagerSettings settings;
    FakeUser user;
    // Holds the address of user, so it has to stay declared after it. Building it installs
    // nothing: a call counts as running for this caller only while a RunningFor exists.
    CallerContext context{&user};
};

TEST_F(SecurityManagerTest, TheKindComesFromTheComponentsBehaviour)
{
    struct Row {
        std::u16string behavior;
        // The match is exact: lower case and a trailing space are refused just like an unknown
        // word.
        uint32_t kind;  // 0: refused
    } rows[] = {{u"QRV", 35}, {u"ZDM", 33}, {u"KTP", 34}, {u"qrv", 0}, {u"", 0}, {u"QRV ", 0}};
    for (const Row& r : rows) {
        settings.componentsBehavior = r.behavior;
        try {
            SecurityManagerImpl m(settings);
            EXPECT_EQ(m.ServiceKind(), r.kind) << Common::WideToUtf8(r.behavior);
        } catch (const Common::Error& e) {
            // A throw for a kind that should be accepted lands here too and fails, since the row's
            // kind is then not 0.
            EXPECT_EQ(r.kind, 0u) << Common::WideToUtf8(r.behavior);
            EXPECT_EQ(e.Code(), SecurityError::kServiceKind);
        }
    }
    settings.componentsBehavior = u"QRV";
    auto m = Make();
    EXPECT_EQ(m->GetNumber(), 205u);
    // Access points whose handler names no check fall back on this manager's pin check,
    // for as long as the manager lives.
    boost::shared_ptr<Network::CheckCertificateCallback> fallback = Binding::GetDefaultCertificateCheck();
    // Fatal on null, because the next line dereferences the pointer.
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->IsMandatory());
    // Gives up the test's own strong reference. If it were kept, the check object would outlive
    // the manager, and the last expectation would no longer show what the manager's end does to
    // the slot.
    fallback.reset();
    EXPECT_EQ(m->GetName(), "SecurityManager");
    EXPECT_EQ(m->Find<SecurityManager>(), static_cast<SecurityManager*>(m.get()));
    m.reset();
    EXPECT_FALSE(Binding::GetDefaultCertificateCheck()) << "a gone manager's check is not handed out";
}

// Changes of trust are refused to every caller but an administrator, and on a machine
// booted into the bootable agent, each wrapped in the method's own code.
TEST_F(SecurityManagerTest, OnlyAnAdministratorChangesTrust)
{
    const std::vector<uint8_t> der = Files().Bytes("peerA.der");
    // Declared before the manager, which keeps a pointer to it, and changed from row to row
    // through that same object.
    FakeMachine machine;
    auto m = Make(&machine);
    // Each row spoils one condition and leaves the others favourable. The first has an
    // administrator but no running request; the third has the administrator flag set while the
    // question itself fails, which must count as a no.
    struct Row {
        const char* what;
        bool withContext;
        bool administrator;
        Common::Error failure;
        uint32_t caps;
        uint32_t reason;
    } rows[] = {
        {"no operational context", false, true, Common::Error(), 0, SecurityError::kNotAdministrator},
        {"not an administrator", true, false, Common::Error(), 0, SecurityError::kNotAdministrator},
        {"the question fails", true, true, Common::Error(1, 0xAF0002), 0, SecurityError::kNotAdministrator},
        {"booted into the bootable agent", true, true, Common::Error(), 1, SecurityError::kBootableAgent},
    };
    for (const Row& r : rows) {
        user.administrator = r.administrator;
        user.administratorFailure = r.failure;
        machine.caps = r.caps;
        // Installs the context for this pass only. The guard is destroyed at the end of the loop
        // body, so no row inherits the caller of the one before.
        std::unique_ptr<RunningFor> running(r.withContext ? new RunningFor(&context) : nullptr);
        Common::Error e = m->AddTrustedService(Service(1, 1), der);
        EXPECT_EQ(e.Code(), SecurityError::kAddTrustedService) << r.what;
        EXPECT_EQ(e.Reason().Code(), r.reason) << r.what;
        e = m->RemoveTrustedService(Service(1, 1));
        EXPECT_EQ(e.Code(), SecurityError::kRemoveTrustedService) << r.what;
        EXPECT_EQ(e.Reason().Code(), r.reason) << r.what;
        // Pins and tickets are left out of the bootable row, because only the administrator test
        // applies to them. There AddTrustedCertificate would go through and write agent.tch, which
        // must not exist after the loop.
        if (r.reason == SecurityError::kNotAdministrator) {
            e = m->AddTrustedCertificate(u"host", 35, der);
            EXPECT_EQ(e.Code(), SecurityError::kTrustedCertificate) << r.what;
            EXPECT_EQ(e.Reason().Code(), r.reason) << r.what;
            e = m->RemoveTrustedCertificate(u"host", 35);
            EXPECT_EQ(e.Code(), SecurityError::kTrustedCertificate) << r.what;
            EXPECT_EQ(e.Reason().Code(), r.reason) << r.what;
            Ticket ticket;
            e = m->AcquireTicket(7, Files().Bytes("caller.pub"), ticket);
            EXPECT_EQ(e.Code(), SecurityError::kAcquireTicket) << r.what;
            EXPECT_EQ(e.Reason().Code(), r.reason) << r.what;
        }
    }
    // No RunningFor is alive here, yet the call succeeds: reading the list asks for no
    // administrator, unlike changing it.
    std::vector<ServiceInfo> services;
    EXPECT_TRUE(m->GetTrustedServices(services).IsSuccess());
    EXPECT_TRUE(services.empty());
    // The refusals have to come before any table is written, so neither file may have appeared,
    // not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(TrustFolder() + "/agent.sdb"));
    EXPECT_FALSE(std::filesystem::exists(TrustFolder() + "/agent.tch"));
    // A machine manager that cannot answer refuses too.
    RunningFor running(&context);
    user.administrator = true;
    user.administratorFailure = Common::Error();
    // The last row left caps at 1. Without this reset the refusal could come from the bootable
    // test instead of from the failing machine manager.
    machine.caps = 0;
    machine.failure = Common::Error(1, 0x910001);
    // The machine manager's own code arrives as the reason. This differs from a failed
    // administrator question, whose 0xAF0002 is replaced by kNotAdministrator.
    EXPECT_EQ(m->AddTrustedService(Service(1, 1), der).Reason().Code(), 0x910001u);
}

TEST_F(SecurityManagerTest, TrustedServicesKeepTheirCertificatesInTheTrustedFolder)
{
    RunningFor running(&context);
    FakeMachine machine;
    auto m = Make(&machine);
    const std::vector<uint8_t> a = Files().Bytes("peerA.der"), b = Files().Bytes("peerB.der");
    const std::vector<uint8_t> hashA = ThumbprintOf("peerA"), hashB = ThumbprintOf("peerB");
    typedef std::vector<std::vector<uint8_t>> Hashes;

    // The same service twice: one registration, one certificate.
    ASSERT_TRUE(m->AddTrustedService(Service(1, 7), a).IsSuccess());
    // Repeating the call must succeed and leave one copy in the folder.
    ASSERT_TRUE(m->AddTrustedService(Service(1, 7), a).IsSuccess());
    EXPECT_EQ(TrustedFolder(), Hashes{hashA});
    // A new certificate replaces the old one, which leaves the folder.
    ASSERT_TRUE(m->AddTrustedService(Service(1, 7), b).IsSuccess());
    // Certificate A goes because its only registration, service (1, 7), now points to B.
    EXPECT_EQ(TrustedFolder(), Hashes{hashB});
    // Two services share a certificate until both are gone.
    ASSERT_TRUE(m->AddTrustedService(Service(2, 7), b).IsSuccess());
    EXPECT_EQ(TrustedFolder(), Hashes{hashB});
    ASSERT_TRUE(m->RemoveTrustedService(Service(1, 7)).IsSuccess());
    // B stays after (1, 7) is removed because (2, 7) still refers to it; removing that one as well
    // empties the folder.
    EXPECT_EQ(TrustedFolder(), Hashes{hashB});
    // Starts with one blank entry to show that the method appends. One registration is left, so
    // the size becomes 1 + 1 = 2 and the real entry is at index 1.
    std::vector<ServiceInfo> services(1);
    ASSERT_TRUE(m->GetTrustedServices(services).IsSuccess());
    ASSERT_EQ(services.size(), 2u) << "appended after what it held";
    EXPECT_EQ(services[1].TargetMachine.Data1, 2u);
    ASSERT_TRUE(m->RemoveTrustedService(Service(2, 7)).IsSuccess());
    EXPECT_TRUE(TrustedFolder().empty());
    // Removing a service that is not there changes nothing and is no error.
    EXPECT_TRUE(m->RemoveTrustedService(Service(3, 7)).IsSuccess());
    // Bytes that are no certificate.
    Common::Error e = m->AddTrustedService(Service(4, 7), {1, 2, 3});
    // The outer code names the method that failed, and the reason carries the certificate parser's
    // complaint.
    EXPECT_EQ(e.Code(), SecurityError::kAddTrustedService);
    EXPECT_EQ(e.Reason().Code(), Network::CertificateError::kNotACertificate);
}

TEST_F(SecurityManagerTest, WithoutAMachineManagerTheBootableTestIsSkipped)
{
    RunningFor running(&context);
    // With no machine given, the lookup of component 145 returns null. Adding a service must still
    // work, as there is nothing to ask about the boot state.
    auto m = Make();
    EXPECT_TRUE(m->AddTrustedService(Service(1, 7), Files().Bytes("peerA.der")).IsSuccess());
}

TEST_F(SecurityManagerTest, PinsAreFoundWhateverTheCaseOfTheAddress)
{
    RunningFor running(&context);
    auto m = Make();
    ASSERT_TRUE(m->AddTrustedCertificate(u"Peer.Example", 35, Files().Bytes("peerA.der")).IsSuccess());
    std::vector<uint8_t> hash;
    ASSERT_TRUE(m->GetTrustedHash(u"PEER.example", 35, hash).IsSuccess());
    EXPECT_EQ(hash, ThumbprintOf("peerA"));
    // A marker value shows that a failed lookup leaves the output alone. The address is pinned for
    // service 35, so asking for 36 fails: a pin belongs to the pair of address and service.
    std::vector<uint8_t> untouched = {7};
    EXPECT_EQ(m->GetTrustedHash(u"peer.example", 36, untouched).Code(), SecurityError::kNoTrustedHash);
    EXPECT_EQ(untouched, std::vector<uint8_t>{7});
    ASSERT_TRUE(m->RemoveTrustedCertificate(u"peer.EXAMPLE", 35).IsSuccess());
    EXPECT_EQ(m->GetTrustedHash(u"peer.example", 35, hash).Code(), SecurityError::kNoTrustedHash);
    EXPECT_EQ(m->AddTrustedCertificate(u"x", 1, {}).Code(), SecurityError::kTrustedCertificate);
}

TEST_F(SecurityManagerTest, TheServiceCertificateIsTheOneWhoseCommentIsExactlyTheNumber)
{
    // No context is installed in this test, so fetching a service certificate must work without an
    // administrator.
    auto m = Make();
    std::vector<uint8_t> der;
    ASSERT_TRUE(m->GetCertificate(7, der).IsSuccess());
    EXPECT_EQ(der, Files().Bytes("svc7.der")) << "not \"07\" nor \"7 text\"";
    Common::Error e = m->GetCertificate(8, der);
    EXPECT_EQ(e.Code(), SecurityError::kServiceCertificate);
    // A search that finds nothing has no underlying failure to report, so the reason is empty. The
    // unusable location further down gives the same code but with a reason, which lets a caller
    // tell the two apart.
    EXPECT_FALSE(e.Reason().IsFailure());
    // A client location that is no folder.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Client", 0,
                                      u"Certificates", Common::RegVariant(std::u16string(u"ftp://host/")))
                    .IsSuccess());
    // The same manager that succeeded before now fails, so the client location is read on each
    // call and not kept from construction.
    e = m->GetCertificate(7, der);
    EXPECT_EQ(e.Code(), SecurityError::kServiceCertificate);
    EXPECT_TRUE(e.Reason().IsFailure());
}

TEST_F(SecurityManagerTest, TicketsAreIssuedByTheServiceCertificate)
{
    auto m = Make();
    const std::vector<uint8_t> key = Files().Bytes("caller.pub");
    Ticket ticket;
    {
        // The block ends the administrator's context right after the ticket is issued, so the
        // later call without a context really has none.
        RunningFor running(&context);
        ASSERT_TRUE(m->AcquireTicket(7, key, ticket).IsSuccess());
    }
    auto certificate = Network::CreateStoreCertificate(ticket.Body);
    int64_t notBefore = 0, notAfter = 0;
    certificate->GetValidity(notBefore, notAfter);
    EXPECT_EQ(ticket.ExpirationDate, notAfter);
    // Times are in milliseconds. With the default validity of 1 day the span is 2 * 24 * 3600 *
    // 1000 = 172800000, and the tolerance of 120000 allows two minutes.
    EXPECT_NEAR(static_cast<double>(notAfter - notBefore), 2.0 * 24 * 3600 * 1000, 120000.0)
        << "from a day before to a day after";
    Network::ExtensionList extensions;
    ASSERT_TRUE(certificate->GetExtensions(extensions));
    // Looks for the exact pair of name and value, so the ticket must carry the bare service
    // number, as the issuing certificate does.
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), std::make_pair(std::string("nsComment"), std::string("7"))),
              extensions.end());

    // Without an operational context nobody is an administrator.
    Ticket none;
    EXPECT_EQ(m->AcquireTicket(7, key, none).Reason().Code(), SecurityError::kNotAdministrator);
    RunningFor running(&context);
    EXPECT_EQ(m->AcquireTicket(7, {}, none).Code(), SecurityError::kAcquireTicket);
    // No certificate carries the comment 9, so the error of the certificate lookup becomes the
    // reason of the ticket's error.
    EXPECT_EQ(m->AcquireTicket(9, key, none).Reason().Code(), SecurityError::kServiceCertificate);
    // The same ticket went through all three failing calls, so none of them may leave a partial
    // body behind.
    EXPECT_TRUE(none.Body.empty());
}

TEST_F(SecurityManagerTest, TicketValidityFollowsTheParameterAndTheSettings)
{
    FakeUser admin;
    // The two contexts with a parameter differ in the letter case of its name. The second must get
    // the short validity, so the name is compared case by case.
    CallerContext plain(&admin), longLived(&admin, {{kLongTicketParameter, u""}}),
        otherCase(&admin, {{"{57985570-4fce-4c1f-8ea8-00f01384d59a}", u"1"}});
    struct Row {
        const char* what;
        Core::OperationalContext* context;
        // Since 0 already means unset, 0xFFFFFFFF stands for writing a real 0. The last row uses
        // it: the stored 0 is outside 1 to 36500, so the default of 1 day applies.
        uint32_t shortSetting, longSetting;  // 0: unset
        int32_t days;
    } rows[] = {
        {"no context", nullptr, 0, 0, 1},
        {"no parameter", &plain, 0, 0, 1},
        {"the parameter", &longLived, 0, 0, 5475},
        {"the parameter in other letter case", &otherCase, 0, 0, 1},
        {"both settings", &longLived, 3, 30, 30},
        {"the short setting", &plain, 3, 30, 3},
        {"a setting of 0", &plain, 0xFFFFFFFF, 0, 1},
    };
    for (const Row& r : rows) {
        // Both values are written or deleted for each row, so a setting from one row cannot reach
        // the next. With 3 and 30 stored, the parameter alone decides between them.
        for (auto v : {std::make_pair(u"TicketValidityDays", r.shortSetting),
                       std::make_pair(u"LongTicketValidityDays", r.longSetting)}) {
            if (v.second == 0)
                Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0, v.first);
            else
                ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server",
                                                  0, v.first, Common::RegVariant(v.second == 0xFFFFFFFF ? 0u : v.second))
                                .IsSuccess());
        }
        std::unique_ptr<RunningFor> running(r.context ? new RunningFor(r.context) : nullptr);
        EXPECT_EQ(GetTicketValidityDays(), r.days) << r.what;
    }
}

TEST_F(SecurityManagerTest, TheServerCertificateIsTheOneUseCertificateNames)
{
    auto m = Make();
    std::vector<uint8_t> der;
    // This test has not written UseCertificate yet, and the call must report that as a location
    // error instead of returning an empty certificate as a success.
    Common::Error e = m->GetServerCertificate(der);
    EXPECT_EQ(e.Code(), SecurityError::kTrustedCertificate);
    EXPECT_EQ(e.Reason().Code(), Network::CertificateError::kLocation);
    // Returns a bool so that each use can be wrapped in ASSERT_TRUE. The manager is made only
    // once, so a change through this helper must take effect on the next call.
    auto use = [](const std::string& path) {
        return Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                     u"UseCertificate", Common::RegVariant(Common::Utf8ToWide("file://" + path)))
            .IsSuccess();
    };
    // The certificate the SSL layer would present: it needs its key.
    ASSERT_TRUE(use(Files().Path("svc7.pem")));
    // svc7.pem holds only the certificate, as its key is in svc7.key. The call is refused although
    // only the public part would be returned.
    e = m->GetServerCertificate(der);
    EXPECT_EQ(e.Code(), SecurityError::kTrustedCertificate);
    EXPECT_EQ(e.Reason().Code(), Network::CertificateError::kNoPrivateKey);
    // b.pem is the key followed by the certificate, so the same certificate is now accepted. The
    // result must equal svc7.der, which shows that the key is not handed out with it.
    ASSERT_TRUE(use(Files().Path("clients/QRV/b.pem")));
    ASSERT_TRUE(m->GetServerCertificate(der).IsSuccess());
    EXPECT_EQ(der, Files().Bytes("svc7.der"));
}

TEST_F(SecurityManagerTest, ADamagedRegistrationTableStartsEmptyAndIsReplaced)
{
    // SetUp only names the trust folder, so it must exist before the damaged file can be written.
    // The file is in place before the manager is made, so the manager meets it on its first read.
    std::filesystem::create_directories(TrustFolder());
    CommonTesting::WriteFile(TrustFolder() + "/agent.sdb", "<RegistrationTable><Regis");
    RunningFor running(&context);
    auto m = Make();
    std::vector<ServiceInfo> services;
    ASSERT_TRUE(m->GetTrustedServices(services).IsSuccess());
    EXPECT_TRUE(services.empty());
    ASSERT_TRUE(m->AddTrustedService(Service(1, 7), Files().Bytes("peerA.der")).IsSuccess());
    // Destroys the first manager before the second is made, so the registration can only come back
    // from the file. This shows that the damaged table was replaced by a readable one.
    m.reset();
    m = Make();
    ASSERT_TRUE(m->GetTrustedServices(services).IsSuccess());
    // The vector was still empty from the earlier check. As the method appends, a count of 1 is
    // exactly the one stored registration.
    EXPECT_EQ(services.size(), 1u);
}

}  // namespace
