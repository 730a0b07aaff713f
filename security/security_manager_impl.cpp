/*
 * Carries out the security manager's methods over a folder of trusted certificates, a table of
 * registered services and a table of pinned thumbprints. Calls that change trust or issue tickets
 * first demand an administrator in the current operational context, and changes to trusted
 * services are also refused on a bootable agent. The checks throw Common::Error; the interface
 * methods catch it and return an error of their own with the thrown one as its cause. The
 * constructor loads the registrations and installs the access point check as the binding layer's
 * default, and the destructor withdraws it. Initialize supplies the machine manager that the
 * bootable agent check consults.
 */
#include "security/security_manager_impl.h"

#include "security/certificate_use.h"
#include "security/certificates/certificate_impl.h"
#include "security/certificates/certificate_issuer.h"
#include "security/certificates/certificate_location.h"
#include "security/server_certificate.h"
#include "security/trust_locations.h"
#include "security/trusted_certificates_checker.h"
#include "security/trust_table_file.h"

#include "binding/default_certificate_check.h"
#include "common/registry.h"
#include "common/resource.h"
#include "core/dispatch/operational_context.h"
#include "core/dispatch/user_info.h"
#include "network/ssl/certificate_object_impl.h"

namespace SecurityManagement {

// What counts is that the operational context has a parameter of this name; its value is not
// looked at.
const char kLongTicketParameter[] = "{57985570-4FCE-4c1f-8EA8-00F01384D59A}";

namespace {

const uint32_t kTextAcquireTicket = 458;
const uint32_t kTextTrustedCertificate = 462;
const uint32_t kTextAddTrustedService = 463;
const uint32_t kTextBootableAgent = 467;
const uint32_t kTextNoTrustedHash = 483;
const uint32_t kTextServiceCertificate = 661;
const uint32_t kTextTrustedHashLookup = 668;
const uint32_t kTextServiceKind = 694;
const uint32_t kTextNotAdministrator = 743;
const uint32_t kTextRemoveTrustedService = 817;

// Site numbers tell apart places that report the same error code: a missing user context and a
// user who is no administrator both give kNotAdministrator, but under different sites.
enum : uint64_t {
    kSiteServiceKind = 0x00CD010400000001ull,
    kSiteNoContext = 0x00CD010400000002ull,
    kSiteNotAdministrator = 0x00CD010400000003ull,
    kSiteBootableAgent = 0x00CD010400000004ull,
    kSiteServiceCertificate = 0x00CD010400000005ull,
    kSiteGetCertificate = 0x00CD010400000006ull,
    kSiteAddTrustedService = 0x00CD010400000007ull,
    kSiteRemoveTrustedService = 0x00CD010400000008ull,
    kSiteAcquireTicket = 0x00CD010400000009ull,
    kSiteNoPublicKey = 0x00CD01040000000Aull,
    kSiteServerCertificate = 0x00CD01040000000Bull,
    kSiteAddTrustedCertificate = 0x00CD01040000000Cull,
    kSiteRemoveTrustedCertificate = 0x00CD01040000000Dull,
    kSiteNoTrustedHash = 0x00CD01040000000Eull,
    kSiteTrustedHashLookup = 0x00CD01040000000Full,
    kSiteServerKey = 0x00CD010400000011ull,
};

const int32_t kDefaultTicketDays = 1;
// As long as a caller of GetServerCertificate waits for a certificate being issued.
const int kServerCertificateWaitSeconds = 30;
// 5475 days are 15 years of 365 days.
const int32_t kDefaultLongTicketDays = 5475;
// 36500 days are 100 years of 365 days. A larger setting is not cut down to this limit but ignored
// in favour of the default.
const uint32_t kMaxTicketDays = 36500;

Common::Error Failure(uint64_t site, uint32_t code, uint32_t text, const Common::Error& cause = Common::Error())
{
    Common::Error e = Common::Error::FromCatalogue(site, code, text);
    // The default argument is a success, so callers without an underlying error get a result with
    // no cause attached.
    if (cause.IsFailure())
        e.SetCause(cause);
    return e;
}

// Throws for a name that ServiceKindFromName does not know. The constructor calls this in its
// initializer list, so an unknown behavior name means no security manager comes into being.
uint32_t KindOf(const std::u16string& behavior)
{
    uint32_t kind = 0;
    if (!ServiceKindFromName(behavior, kind))
        throw Failure(kSiteServiceKind, SecurityError::kServiceKind, kTextServiceKind);
    return kind;
}

// A value that is absent, unreadable, not a 32-bit number, 0 or above the limit gives the
// fallback. With a fallback of 1, a stored 30 gives 30 and 36500 gives 36500, while 0 and 36501
// both give 1. The limit also keeps the cast to int32_t within range.
int32_t ReadDays(const char16_t* name, int32_t fallback)
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, EncryptionServerKeyPath(), 0, name, value).IsFailure())
        return fallback;
    const uint32_t* days = boost::get<uint32_t>(&value);
    if (!days || *days == 0 || *days > kMaxTicketDays)
        return fallback;
    return static_cast<int32_t>(*days);
}

}  // namespace

SecurityManagerSettings SecurityManagerSettings::FromSystem()
{
    SecurityManagerSettings s;
    s.componentsBehavior = Common::Resource::ComponentsBehavior();
    s.trustedLocation = GetServerTrustedCertificatesLocation();
    s.registrationTablePath = GetRegistrationTablePath();
    s.hashesTablePath = GetTrustedHashesTablePath();
    return s;
}

// Reads the parameters of the operation now running, so it has to be called on the thread that
// serves the request. Without a context, or without the long ticket parameter, the ordinary
// setting applies: 1 day by default instead of 5475.
int32_t GetTicketValidityDays()
{
    Core::ParametersMap parameters;
    const bool longLived =
        Core::ReadCurrentContextParameters(parameters) && parameters.find(kLongTicketParameter) != parameters.end();
    if (longLived)
        return ReadDays(u"LongTicketValidityDays", kDefaultLongTicketDays);
    return ReadDays(u"TicketValidityDays", kDefaultTicketDays);
}

SecurityManagerImpl::SecurityManagerImpl(const SecurityManagerSettings& settings)
    : m_serviceKind(KindOf(settings.componentsBehavior)),
      m_trustedLocation(settings.trustedLocation),
      m_registrations(settings.registrationTablePath),
      m_hashes(settings.hashesTablePath)
{
    Register<SecurityManager>(this);
    // A damaged file leaves the table empty; the next change writes it anew.
    m_registrations.Load();
    // The check is given this object's pointer and is then shared with the binding layer, which is
    // why the destructor has to withdraw it.
    m_accessPointCheck = CreateAccessPointCheck(this);
    Binding::SetDefaultCertificateCheck(m_accessPointCheck);
}

SecurityManagerImpl::~SecurityManagerImpl()
{
    // Withdraws the default only while it is still this object's own check; one installed later by
    // somebody else stays in place.
    if (Binding::GetDefaultCertificateCheck() == m_accessPointCheck)
        Binding::SetDefaultCertificateCheck(boost::shared_ptr<Network::CheckCertificateCallback>());
}

// A null manager, or one without the machine manager component, leaves the pointer null. The
// member is read with load() by RefuseBootableAgent, possibly while another request runs, so it
// should be read the same way elsewhere.
void SecurityManagerImpl::Initialize(ComponentManagement::ComponentManager* manager)
{
    ComponentManagement::Component* machine = manager ? manager->GetComponent(MachineManagement::kMachineManagerId)
                                                      : nullptr;
    m_machineManager = machine ? machine->Find<MachineManagement::MachineManager>() : nullptr;
}

void SecurityManagerImpl::RequireAdministrator()
{
    Core::OperationalContext* context = Core::GetOperationalContextAccessor().GetOperationalContext();
    Core::UserInfo* user = context ? context->GetUserInfo() : nullptr;
    // No context and a context without a user are treated alike: the caller counts as no
    // administrator.
    if (!user)
        throw Failure(kSiteNoContext, SecurityError::kNotAdministrator, kTextNotAdministrator);
    bool administrator = false;
    Common::Error e = user->IsAdministrator(administrator);
    // A lookup that fails refuses the caller just as a plain "no" does; the difference shows in
    // the cause, which is attached only when the lookup itself failed.
    if (e.IsFailure() || !administrator)
        throw Failure(kSiteNotAdministrator, SecurityError::kNotAdministrator, kTextNotAdministrator, e);
}

void SecurityManagerImpl::RefuseBootableAgent()
{
    MachineManagement::MachineManager* machine = m_machineManager.load();
    // Without a machine manager there is no machine information to judge by, and the call goes on.
    if (!machine)
        return;
    MachineManagement::MachineInfo info;
    Common::Error e = machine->GetMachineInfo(info);
    // Failing to get the machine information stops the operation, since the capability bit below
    // would then be unknown.
    if (e.IsFailure())
        throw e;
    if (info.OS.OSCaps & MachineManagement::kOSCapsBootableAgent)
        throw Failure(kSiteBootableAgent, SecurityError::kBootableAgent, kTextBootableAgent);
}

// Turns both ways of finding nothing into the same error code. A lookup that throws is kept as the
// cause; a lookup that returns null has no cause, so the error names the service number instead.
// On success the certificate is never null, and callers use it without a further test.
Common::Error SecurityManagerImpl::GetServiceCertificate(uint32_t serviceID,
                                                         std::unique_ptr<Network::CertificateObject>& certificate)
{
    try {
        certificate = FindClientCertificateForService(serviceID, m_serviceKind);
    } catch (const Common::Error& e) {
        return Failure(kSiteServiceCertificate, SecurityError::kServiceCertificate, kTextServiceCertificate, e);
    }
    if (!certificate) {
        Common::Error e =
            Failure(kSiteServiceCertificate, SecurityError::kServiceCertificate, kTextServiceCertificate);
        return e.SetParameter("service", static_cast<int64_t>(serviceID));
    }
    return Common::Error();
}

std::unique_ptr<Network::CertificateFolder> SecurityManagerImpl::OpenTrustedFolder()
{
    std::unique_ptr<Network::Uri> location = Network::Uri::Create(m_trustedLocation);
    return Network::OpenCertificateFolder(location.get(), true, false);
}

Common::Error SecurityManagerImpl::GetCertificate(uint32_t serviceID, std::vector<uint8_t>& certificate)
{
    std::unique_ptr<Network::CertificateObject> found;
    Common::Error e = GetServiceCertificate(serviceID, found);
    if (e.IsFailure())
        return e;
    try {
        found->GetEncoded(certificate);
    } catch (const Common::Error& cause) {
        return Failure(kSiteGetCertificate, SecurityError::kServiceCertificate, kTextServiceCertificate, cause);
    }
    return Common::Error();
}

// Order matters here: the checks come first, then the old registration goes, then the certificate
// enters the folder, and the new registration is stored after that. If adding the certificate
// throws, no registration is written that would refer to it.
Common::Error SecurityManagerImpl::AddTrustedService(const ServiceInfo& info, const std::vector<uint8_t>& certificate)
{
    try {
        RefuseBootableAgent();
        RequireAdministrator();
        // A service registered before leaves first, with its certificate unless another
        // service holds that one too.
        RemoveTrustedServiceChecked(info);
        std::vector<uint8_t> oldHash;
        ServiceRegistration old;
        // Removal reports failure by its return value and does not throw, so the old registration
        // can still be present here. Its hash is remembered for the clean-up after the new
        // registration is stored.
        if (m_registrations.Find(info.TargetMachine, info.TargetService, old))
            oldHash = old.certificateHash;

        ServiceRegistration registration;
        registration.targetMachine = info.TargetMachine;
        registration.targetService = info.TargetService;
        Network::CreateStoreCertificate(certificate)->GetHash(registration.certificateHash);

        std::unique_ptr<Network::CertificateFolder> folder = OpenTrustedFolder();
        // Certificates are shared by hash: when another registered service already uses this one,
        // it is in the folder and is not added a second time.
        if (!m_registrations.IsHashInUse(registration.certificateHash))
            folder->AddCertificate(certificate, nullptr, nullptr);
        Common::Error e = m_registrations.Register(registration);
        if (e.IsFailure())
            throw e;
        // The old certificate goes only if it differs from the new one and no registration uses it
        // any longer. The test has to follow Register, because until then the table may still hold
        // the old entry.
        if (!oldHash.empty() && oldHash != registration.certificateHash && !m_registrations.IsHashInUse(oldHash))
            folder->DeleteCertificate(oldHash);
    } catch (const Common::Error& e) {
        return Failure(kSiteAddTrustedService, SecurityError::kAddTrustedService, kTextAddTrustedService, e);
    }
    return Common::Error();
}

// Makes the checks and leaves the work to RemoveTrustedServiceChecked, which AddTrustedService
// calls directly because it has made the same checks already.
Common::Error SecurityManagerImpl::RemoveTrustedService(const ServiceInfo& info)
{
    try {
        RefuseBootableAgent();
        RequireAdministrator();
    } catch (const Common::Error& e) {
        return Failure(kSiteRemoveTrustedService, SecurityError::kRemoveTrustedService, kTextRemoveTrustedService, e);
    }
    return RemoveTrustedServiceChecked(info);
}

Common::Error SecurityManagerImpl::RemoveTrustedServiceChecked(const ServiceInfo& info)
{
    try {
        ServiceRegistration registration;
        // Removing a service that is not registered is a success, so a repeated removal does no
        // harm.
        if (!m_registrations.Find(info.TargetMachine, info.TargetService, registration))
            return Common::Error();
        Common::Error e = m_registrations.Unregister(info.TargetMachine, info.TargetService);
        if (e.IsFailure())
            throw e;
        // The entry must be gone before this test, or it would count as a user of its own
        // certificate. If services A and B share a certificate, removing A finds the hash still in
        // use and keeps it; removing B afterwards deletes it from the folder.
        if (m_registrations.IsHashInUse(registration.certificateHash))
            return Common::Error();
        OpenTrustedFolder()->DeleteCertificate(registration.certificateHash);
    } catch (const Common::Error& e) {
        return Failure(kSiteRemoveTrustedService, SecurityError::kRemoveTrustedService, kTextRemoveTrustedService, e);
    }
    return Common::Error();
}

// Gives out machine and service number of each registration without the certificate hash; entries
// already in the list stay.
Common::Error SecurityManagerImpl::GetTrustedServices(std::vector<ServiceInfo>& services)
{
    std::vector<ServiceRegistration> registrations;
    m_registrations.List(registrations);
    for (const ServiceRegistration& r : registrations) {
        ServiceInfo info;
        info.TargetMachine = r.targetMachine;
        info.TargetService = r.targetService;
        services.push_back(info);
    }
    return Common::Error();
}

// Issues a certificate for the caller's public key, signed by the certificate of the requested
// service. Everything is built in local variables and newTicket is filled at the end, so a failure
// leaves it as it was; TargetService is not set here.
Common::Error SecurityManagerImpl::AcquireTicket(uint32_t serviceID, const std::vector<uint8_t>& publicKey,
                                                 Ticket& newTicket)
{
    try {
        RequireAdministrator();
        std::unique_ptr<Network::CertificateObject> authority;
        Common::Error e = GetServiceCertificate(serviceID, authority);
        if (e.IsFailure())
            throw e;
        std::unique_ptr<Network::KeyData> key = Network::CreateKeyData(publicKey);
        if (!key)
            throw Common::Error(kSiteNoPublicKey, SecurityError::kAcquireTicket, "no public key");
        const Network::SubjectEntries subject = {{"CN", "Security ticket"}};
        // The service number travels inside the ticket certificate as decimal text: service 205
        // becomes "205".
        const Network::ExtensionList extensions = {{"nsComment", std::to_string(serviceID)}};
        std::vector<uint8_t> body;
        e = IssueCaSignedCertificate(body, *authority, *key, subject, extensions, GetTicketValidityDays(),
                                     RandomCertificateSerial());
        if (e.IsFailure())
            throw e;
        int64_t notBefore = 0, notAfter = 0;
        // The expiry is read back from the issued certificate instead of being computed from the
        // days, so the ticket states what the certificate itself says. It must be read before body
        // is moved away.
        Network::CreateStoreCertificate(body)->GetValidity(notBefore, notAfter);
        newTicket.Body = std::move(body);
        newTicket.ExpirationDate = notAfter;
    } catch (const Common::Error& e) {
        return Failure(kSiteAcquireTicket, SecurityError::kAcquireTicket, kTextAcquireTicket, e);
    }
    return Common::Error();
}

// The impersonation context lives until the end of the try block, so the wait, the opening and the
// reading all run as the service. The deadline is taken from the steady clock, so a change of the
// system time does not stretch or shorten the 30 seconds.
Common::Error SecurityManagerImpl::GetServerCertificate(std::vector<uint8_t>& certificate)
{
    try {
        // The certificate's files are the service's, not the caller's.
        std::unique_ptr<Core::ImpersonationContext> asService = Core::ServiceImpersonationContextImpl::Create();
        // A first start issues it beside the service's start: answered once it is there.
        AwaitServerCertificate(std::chrono::steady_clock::now() + std::chrono::seconds(kServerCertificateWaitSeconds));
        std::unique_ptr<Network::Uri> location = ServerCertificateLocation();
        std::unique_ptr<Network::CertificateObject> server = Network::OpenCertificateStore(location.get());
        // Without its key the SSL layer presents no certificate (connection_trust.h): say so.
        if (!server->HasPrivateKey())
            throw Common::Error(kSiteServerKey, Network::CertificateError::kNoPrivateKey,
                                "the server certificate has no private key");
        server->GetEncoded(certificate);
    } catch (const Common::Error& e) {
        return Failure(kSiteServerCertificate, SecurityError::kTrustedCertificate, kTextTrustedCertificate, e);
    }
    return Common::Error();
}

// Stores two digests of one certificate: the thumbprint that GetTrustedHash returns and the
// SHA-256 that PinnedSha256 returns. The second is taken over the encoding the parsed certificate
// gives back, not over the bytes passed in. The table is changed last, so an input that fails to
// parse leaves it alone.
Common::Error SecurityManagerImpl::AddTrustedCertificate(const std::u16string& address, uint32_t serviceID,
                                                         const std::vector<uint8_t>& certificate)
{
    try {
        RequireAdministrator();
        std::vector<uint8_t> thumbprint, der;
        std::unique_ptr<Network::CertificateObject> pinned = Network::CreateStoreCertificate(certificate);
        pinned->GetHash(thumbprint);
        pinned->GetEncoded(der);
        m_hashes.Add(address, serviceID, thumbprint, Sha256Digest(der));
    } catch (const Common::Error& e) {
        return Failure(kSiteAddTrustedCertificate, SecurityError::kTrustedCertificate, kTextTrustedCertificate, e);
    }
    return Common::Error();
}

Common::Error SecurityManagerImpl::RemoveTrustedCertificate(const std::u16string& address, uint32_t serviceID)
{
    try {
        RequireAdministrator();
        m_hashes.Remove(address, serviceID);
    } catch (const Common::Error& e) {
        return Failure(kSiteRemoveTrustedCertificate, SecurityError::kTrustedCertificate, kTextTrustedCertificate,
                       e);
    }
    return Common::Error();
}

// True means that digest holds a pinned value. An entry without a SHA-256 digest and a lookup that
// throws both give false, so a caller cannot tell them from an address that was never pinned.
bool SecurityManagerImpl::PinnedSha256(const std::u16string& address, uint32_t service, std::vector<uint8_t>& digest)
{
    try {
        std::vector<uint8_t> hash;
        return m_hashes.Find(address, service, hash, &digest) && !digest.empty();
    } catch (const Common::Error&) {
        return false;
    }
}

Common::Error SecurityManagerImpl::GetTrustedHash(const std::u16string& address, uint32_t serviceID,
                                                  std::vector<uint8_t>& hash)
{
    try {
        // Having no pin and failing to look it up are reported under different codes, so a caller
        // can tell an unknown address from a table that could not be read.
        if (!m_hashes.Find(address, serviceID, hash))
            return Failure(kSiteNoTrustedHash, SecurityError::kNoTrustedHash, kTextNoTrustedHash);
    } catch (const Common::Error& e) {
        return Failure(kSiteTrustedHashLookup, SecurityError::kTrustedHashLookup, kTextTrustedHashLookup, e);
    }
    return Common::Error();
}

std::unique_ptr<SecurityManagerImpl> CreateSecurityManager()
{
    return std::unique_ptr<SecurityManagerImpl>(new SecurityManagerImpl());
}

}  // namespace SecurityManagement
