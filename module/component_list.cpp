#include "module/component_list.h"

#include "binding/component_registration.h"
#include "builder/media_builder_manager_impl.h"
#include "configuration/configuration_manager_impl.h"
#include "core/storage/protected_storage_impl.h"
#include "datasync/sync_site_impl.h"
#include "events/event_manager_impl.h"
#include "files/file_manager_impl.h"
#include "jobs/command_line_manager_impl.h"
#include "jobs/job_manager_impl.h"
#include "jobs/redirect_manager_impl.h"
#include "logs/log_view_manager_impl.h"
#include "machine/instance_manager_impl.h"
#include "machine/machine_manager_impl.h"
#include "machine/machine_manager_stub.h"
#include "machine/service_manager_impl.h"
#include "machine/sysinfo_manager.h"
#include "policy/component/policy_manager_impl.h"
#include "security/security_manager_impl.h"
#include "tasks/task_manager_impl.h"

// The module's components in the order they are served: the event manager (132), the sync
// slot (178), the job, task and machine managers (143, 144, 145), the policy manager (162),
// the instance manager (129), the log view (179), the configuration manager (182), the media
// builder (192), the command-line manager (167), the security manager (205), the service
// manager (221), the redirect manager (219), the system information (225), the protected
// storage, the file manager (146). Each joins at its place when it is built; until then its
// row is absent.
void BuildComponentList(Core::ComponentList& list)
{
    using ComponentManagement::AddComponent;

    EventManagement::AddEventManagerComponent(list);

    AddComponent<DataSynchronization::SyncSlotComponentStub, DataSynchronization::SyncSiteImpl,
                 DataSynchronization::SyncSlot, DataSynchronization::SyncSite, DataSynchronization::DumpingHandler>(
        list, std::unique_ptr<DataSynchronization::SyncSiteImpl>(new DataSynchronization::SyncSiteImpl));

    AddComponent<JobManagement::JobManagerComponentStub, JobManagement::JobManagerImpl, JobManagement::JobManager>(
        list, std::unique_ptr<JobManagement::JobManagerImpl>(new JobManagement::JobManagerImpl));

    AddComponent<TaskManagement::TaskManagerComponentStub, TaskManagement::TaskManagerImpl,
                 TaskManagement::TaskManager>(
        list, std::unique_ptr<TaskManagement::TaskManagerImpl>(new TaskManagement::TaskManagerImpl));

    AddComponent<MachineManagement::MachineManagerComponentStub, MachineManagement::MachineManagerImpl,
                 MachineManagement::MachineManager>(
        list, std::unique_ptr<MachineManagement::MachineManagerImpl>(new MachineManagement::MachineManagerImpl));

    AddComponent<PolicyManagement::PolicyManagerComponentStub, PolicyManagement::PolicyManagerImpl,
                 PolicyManagement::PolicyManager>(
        list, std::unique_ptr<PolicyManagement::PolicyManagerImpl>(new PolicyManagement::PolicyManagerImpl));

    AddComponent<InstanceManagement::InstanceManagerComponentStub, InstanceManagement::InstanceManagerImpl,
                 InstanceManagement::InstanceManagerMethods, InstanceManagement::InstanceManager>(
        list, std::unique_ptr<InstanceManagement::InstanceManagerImpl>(new InstanceManagement::InstanceManagerImpl));

    AddComponent<LogViewManagement::LogViewManagerComponentStub, LogViewManagement::LogViewManagerImpl,
                 LogViewManagement::LogViewManager>(list, LogViewManagement::CreateLogViewManager());

    AddComponent<ConfigurationManagement::ConfigurationManagerComponentStub,
                 ConfigurationManagement::ConfigurationManagerImpl, ConfigurationManagement::ConfigurationManager>(
        list, std::unique_ptr<ConfigurationManagement::ConfigurationManagerImpl>(
                  new ConfigurationManagement::ConfigurationManagerImpl(&EventManagement::CreateEventSender)));

    AddComponent<MediaBuilderManagement::MediaBuilderManagerComponentStub,
                 MediaBuilderManagement::MediaBuilderManagerImpl, MediaBuilderManagement::MediaBuilderManager>(
        list, std::unique_ptr<MediaBuilderManagement::MediaBuilderManagerImpl>(
                  new MediaBuilderManagement::MediaBuilderManagerImpl));

    AddComponent<CommandLineManagement::CommandLineManagerComponentStub, CommandLineManagement::CommandLineManagerImpl,
                 CommandLineManagement::CommandLineManager>(
        list, std::unique_ptr<CommandLineManagement::CommandLineManagerImpl>(
                  new CommandLineManagement::CommandLineManagerImpl));

    AddComponent<SecurityManagement::SecurityManagerComponentStub, SecurityManagement::SecurityManagerImpl,
                 SecurityManagement::SecurityManager>(list, SecurityManagement::CreateSecurityManager());

    AddComponent<ServiceManagement::ServiceManagerComponentStub, ServiceManagement::ServiceManagerImpl,
                 ServiceManagement::ServiceManager>(
        list, std::unique_ptr<ServiceManagement::ServiceManagerImpl>(new ServiceManagement::ServiceManagerImpl));

    AddComponent<RedirectManagement::RedirectManagerComponentStub, RedirectManagement::RedirectManagerImpl,
                 RedirectManagement::RedirectManager>(
        list, std::unique_ptr<RedirectManagement::RedirectManagerImpl>(new RedirectManagement::RedirectManagerImpl));

    AddComponent<SysinfoManagement::SysinfoManagerComponentStub, SysinfoManagement::SysinfoManagerImpl,
                 SysinfoManagement::SysinfoManager>(
        list, std::unique_ptr<SysinfoManagement::SysinfoManagerImpl>(new SysinfoManagement::SysinfoManagerImpl));

    // Reached through the component manager only: no stub, and its registry answers its
    // storage interface alone. It is initialised at once, and again with the others.
    Core::ComponentListEntry storage;
    storage.component = Core::CreateProtectedStorage();
    list.push_back(std::move(storage));

    // Its registry also answers FileInfoSource, through which the file-backup applier has a
    // centralized rule's paths resolved.
    AddComponent<FileManagement::FileManagerComponentStub, FileManagement::FileManagerImpl,
                 FileManagement::FileManager, FileManagement::FileInfoSource>(list, FileManagement::CreateFileManager());
}
