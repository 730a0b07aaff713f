#include "policy/appliers/conversion.h"

#include "binding/binding_error.h"
#include "binding/request_script.h"
#include "clients/archive/archive_manager.h"
#include "clients/archive/migration_manager.h"
#include "common/guid.h"
#include "common/installed_hook.h"
#include "common/message_catalogue.h"
#include "datasync/zul/service_connect.h"
#include "jobs/redirect_manager.h"
#include "jobs/redirect_manager_impl.h"
#include "network/adapters.h"
#include "policy/appliers/applier.h"
#include "policy/appliers/applier_error.h"
#include "security/access_point_handler.h"

#include <memory>
#include <utility>

namespace PolicyManagement {

namespace {

constexpr uint64_t kSiteNoConvertRequest = 0x00A2000B00000010ull;
constexpr uint64_t kSiteNoLaunchRequest = 0x00A2000B00000011ull;
constexpr uint64_t kSiteNoTargetPoint = 0x00AD000300000101ull;
constexpr uint64_t kSiteNoRandom = 0x00A2010300000002ull;

// The service on the target machine whose certificate the policy carries: the agent.
constexpr uint32_t kTargetService = ZUL::kAgentService;

constexpr uint32_t kConversionTaskName = 1739;
constexpr uint32_t kConversionTaskDescription = 1740;
const char kConversionCategory[] = "Archive to VM conversion";

Common::InstalledHook<LocalHostTest>& LocalHostHook()
{
    static Common::InstalledHook<LocalHostTest> hook;
    return hook;
}

bool IsLocalTarget(const std::u16string& hostName)
{
    const LocalHostTest test = LocalHostHook().Get();
    return test ? test(hostName) : Network::IsLocalHost(hostName);
}

Common::Error NoRequest(uint64_t site)
{
    return Common::Error::FromCatalogue(site, ApplierErrorCode::kInvalidRequest, ApplierText::kInvalidRequest);
}

// The machine the conversion runs on, as the remote launch names it.
RedirectManagement::Target TargetOf(const ConversionToVM& conversion)
{
    RedirectManagement::Target target;
    target.Address = conversion.TargetHost;
    target.Credentials.Set(conversion.TargetHostAccount);
    target.ServiceID = kTargetService;
    target.Certificate = conversion.TargetHostCertificate;
    return target;
}

// The access point to the target's agent with the status handler it reports to; the
// handler is released after the point.
struct TargetLink {
    std::unique_ptr<Binding::AccessPoint::StatusHandler> handler;
    ZUL::SharedAccessPoint point;
    ~TargetLink() { point.reset(); }
};

// The archive's location as the target machine's archive manager knows it.
Common::Error FindArchiveOnTarget(Applier& applier, SecurityManagement::SecurityManager* securityManager,
                                  const RedirectManagement::Target& target, const Common::Credentials& credentials,
                                  std::u16string& archiveUri)
{
    Binding::BrowseTarget address;
    try {
        // The host name through the common converter; the account; the client certificate
        // (the first entry with its key, the others its chain) under the agent's service
        // when the list holds an entry.
        address = RedirectManagement::AddressOf(target);
    } catch (const Common::Error& e) {
        return e;
    }
    auto link = std::make_shared<TargetLink>();
    link->handler = SecurityManagement::CreateAccessPointHandler(securityManager, nullptr);
    Common::Error connected;
    link->point = ZUL::ConnectToRemoteAgent(address, link->handler.get(), &connected);
    if (!link->point)
        return connected.IsFailure() ? connected
                                     : Common::Error(kSiteNoTargetPoint, Binding::ErrorCode::kConnectionNotEstablished,
                                                     "No access point to the conversion's target machine.");
    const boost::shared_ptr<Binding::AccessPoint> point(link->point.get(),
                                                        [link](Binding::AccessPoint*) mutable { link.reset(); });
    ArchiveManagement::ArchiveInfo info;
    Common::Error result;
    {
        ArchiveManagement::ArchiveManager_Proxy archives(point);
        result = archives.FindArchive(applier.GetLocationAddress(), applier.GetArchiveName(), credentials, info);
    }
    if (result.IsFailure())
        return result;
    archiveUri = info.ArchiveUri;
    return Common::Error();
}

}  // namespace

LocalHostTest SetLocalHostTest(const LocalHostTest& test) { return LocalHostHook().Exchange(test); }

Common::Error BuildConversionScript(Applier& applier, SecurityManagement::SecurityManager* securityManager,
                                    Core::ScriptPtr& script)
{
    const Policy& policy = applier.GetPolicy();
    const Common::Credentials credentials =
        policy.Destination.UsePolicyCredentials ? policy.Account : policy.Destination.Account;
    // Throws 0xAC0001 (text 762) when the policy converts nothing.
    const ConversionToVM& conversion = policy.ConversionToVM.Value();
    const bool local = IsLocalTarget(conversion.TargetHost);

    std::u16string archiveUri = applier.GetArchiveUri();
    const RedirectManagement::Target target = TargetOf(conversion);
    if (!local) {
        const Common::Error found = FindArchiveOnTarget(applier, securityManager, target, credentials, archiveUri);
        if (found.IsFailure())
            return found;
    }

    MigrationManagement::ConvertArchiveParameters params;
    params.SourceArchive.ArchiveUri = archiveUri;
    // The archive's password whatever UsePassword says: a conversion of an archive that
    // has none ignores it.
    params.SourceArchive.Password = policy.BackupOptions.ArchiveProtection.Password;
    params.SourceArchive.LoginCredentials = credentials;
    params.VM.Type = conversion.VirtualServerType;
    params.VM.Storage = conversion.VirtualServerStorage;
    params.VM.Name = applier.ExpandTokens(conversion.VirtualMachineName);
    if (conversion.MemorySize.HasValue())
        params.VM.Memory.Set(uint64_t(conversion.MemorySize.Value()));
    params.VM.Processors = conversion.CpuCount;
    params.StorageCredentials = conversion.VirtualServerStorageCreds;

    std::unique_ptr<Binding::Request> convert = MigrationManagement::MakeConvertArchiveRequest(params);
    if (!convert)
        return NoRequest(kSiteNoConvertRequest);
    Core::ScriptPtr recorded(Binding::RequestScript::FromRequest(*convert).release());
    convert.reset();

    if (!local) {
        // The task runs the remote launch, which runs the conversion on the target machine.
        std::unique_ptr<Binding::Request> launch = RedirectManagement::RequestRemoteLaunch(target, recorded);
        if (!launch)
            return NoRequest(kSiteNoLaunchRequest);
        recorded = Core::ScriptPtr(Binding::RequestScript::FromRequest(*launch).release());
    }
    script = recorded;
    return Common::Error();
}

Common::Error AddConversionTask(Applier& applier, SecurityManagement::SecurityManager* securityManager,
                                const ScheduleManagement::Schedule& triggers)
{
    Core::ScriptPtr script;
    const Common::Error built = BuildConversionScript(applier, securityManager, script);
    if (built.IsFailure())
        return built;

    const Policy& policy = applier.GetPolicy();
    TaskManagement::Task task;
    if (!Common::Guid::CreateRandom(task.ID))
        throw Common::Error(kSiteNoRandom, 1, "No random identifier could be made for the conversion task.");
    task.Name = Common::MessageCatalogue::StringOr(kConversionTaskName, u"Преобразование резервной копии в ВМ");
    task.Category = kConversionCategory;
    task.Description = Common::MessageCatalogue::StringOr(
        kConversionTaskDescription, u"Это задание преобразования резервной копии в виртуальную машину.");
    task.StartAs = policy.Account;
    task.Script = script;
    task.Schedule = triggers;
    task.CreatorID = policy.ID;
    task.InstanceID = applier.GetInstanceId();
    // Kind 7 has no validate-after switch, so the conversion starts no further task.
    return applier.AddTask(task, BackupKind::kConversion);
}

}  // namespace PolicyManagement
