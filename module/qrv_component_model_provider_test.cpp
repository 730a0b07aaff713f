// The component-model provider: the module's rows in their order with their interface keys,
// the component plugin in its forms (no exports, both, a throwing initialisation, one built
// by another compiler, an untrusted file or folder), and a failing row of the list.
#include "module/qrv_component_model_provider.h"

#include "binding/component_registration.h"
#include "builder/media_builder_manager_impl.h"
#include "common/resource.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "configuration/configuration_manager_impl.h"
#include "datasync/sync_site_impl.h"
#include "core/storage/protected_storage.h"
#include "events/event_manager_impl.h"
#include "files/file_manager_impl.h"
#include "jobs/command_line_manager_impl.h"
#include "jobs/job_manager_impl.h"
#include "jobs/redirect_manager_impl.h"
#include "machine/instance_manager_impl.h"
#include "machine/machine_manager_impl.h"
#include "policy/component/policy_manager_impl.h"
#include "platform/system_error.h"
#include "security/security_manager_impl.h"
#include "tasks/task_manager_impl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kPlugins = AGENT_TEST_PLUGIN_DIR;
constexpr uint32_t kSecurityManagerId = 205;

// The security manager reads the module's kind from the resource file, and keeps its
// tables in the state directory.
class Provider : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("provider-state-"));
        ASSERT_TRUE(m_folder.Make("provider-plugin-"));
        const std::string resource = "<resource><value key=\"components_behavior\">QRV</value></resource>";
        ASSERT_TRUE(
            Common::Resource::Load(reinterpret_cast<const uint8_t*>(resource.data()), resource.size()).IsSuccess());
    }
    void TearDown() override { Common::Resource::Reset(); }

    // The test plugin of that form, as the module's plugin in the plugin folder.
    void Install(const std::string& kind, mode_t mode = 0644)
    {
        const std::string target = Folder() + "/libHullBundleEx.so";
        std::filesystem::copy_file(kPlugins + "/libtest_plugin_" + kind + ".so", target,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    }
    std::string Folder() const { return m_folder.Path(); }
    std::u16string WideFolder() const { return Common::Utf8ToWide(Folder()); }

    // The errors logged at level 4: the components' own notices at lower levels (a fresh
    // state directory's first reads) are not the plugin's concern.
    static std::vector<CommonTesting::RecordingSink::Entry> Level4(CommonTesting::RecordingSink& log)
    {
        std::vector<CommonTesting::RecordingSink::Entry> errors;
        for (const auto& e : log.Errors())
            if (e.level == Common::Trace::kError)
                errors.push_back(e);
        return errors;
    }

    static std::vector<uint32_t> Numbers(const Core::ComponentList& list)
    {
        std::vector<uint32_t> numbers;
        for (const Core::ComponentListEntry& e : list)
            numbers.push_back(e.component->GetNumber());
        return numbers;
    }

    CommonTesting::StateDir m_state;
    CommonTesting::TempDir m_folder;
};

const std::vector<uint32_t> kModuleRows = {132, 178, 143, 144, 145, 162, 129, 179, 182, 192, 167, kSecurityManagerId,
                                           221, 219, 225, 201, 146};

TEST_F(Provider, TheModulesRowsComeInTheTablesOrderWithTheirKeys)
{
    CommonTesting::ScopedSink log;
    QRVComponentModelProvider provider(&QRVComponentModelProvider::BuildModuleComponents, WideFolder());
    std::unique_ptr<Core::ComponentList> list;
    provider.GetComponents(list);
    ASSERT_TRUE(list);
    ASSERT_EQ(Numbers(*list), kModuleRows);
    // The row of a component number, wherever the table puts it.
    auto row = [&](uint32_t number) -> const Core::ComponentListEntry& {
        const std::vector<uint32_t> numbers = Numbers(*list);
        return (*list)[std::find(numbers.begin(), numbers.end(), number) - numbers.begin()];
    };

    const Core::ComponentListEntry& events = row(132);
    ASSERT_TRUE(events.stub);
    EXPECT_EQ(events.stub->GetComponentInfo().GetComponentId(), 132u);
    auto* eventManager = events.component->Find<EventManagement::EventManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(eventManager), events.component.get());
    EXPECT_EQ(events.component->Find<EventManagement::EventManager>(),
              static_cast<EventManagement::EventManager*>(eventManager));

    const Core::ComponentListEntry& jobs = row(143);
    ASSERT_TRUE(jobs.stub);
    EXPECT_EQ(jobs.stub->GetComponentInfo().GetComponentId(), 143u);
    auto* jobManager = jobs.component->Find<JobManagement::JobManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(jobManager), jobs.component.get());
    EXPECT_EQ(jobs.component->Find<JobManagement::JobManager>(), static_cast<JobManagement::JobManager*>(jobManager));

    const Core::ComponentListEntry& tasks = row(144);
    ASSERT_TRUE(tasks.stub);
    EXPECT_EQ(tasks.stub->GetComponentInfo().GetComponentId(), 144u);
    auto* taskManager = tasks.component->Find<TaskManagement::TaskManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(taskManager), tasks.component.get());
    EXPECT_EQ(tasks.component->Find<TaskManagement::TaskManager>(),
              static_cast<TaskManagement::TaskManager*>(taskManager));

    const Core::ComponentListEntry& machine = row(145);
    ASSERT_TRUE(machine.stub);
    EXPECT_EQ(machine.stub->GetComponentInfo().GetComponentId(), 145u);
    auto* machineManager = machine.component->Find<MachineManagement::MachineManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(machineManager), machine.component.get());
    EXPECT_TRUE(machine.component->Find<MachineManagement::MachineManager>());
    const Core::ComponentListEntry& instances = row(129);
    ASSERT_TRUE(instances.stub);
    EXPECT_EQ(instances.stub->GetComponentInfo().GetComponentId(), 129u);
    auto* instanceManager = instances.component->Find<InstanceManagement::InstanceManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(instanceManager), instances.component.get());
    EXPECT_EQ(instances.component->Find<InstanceManagement::InstanceManager>(),
              static_cast<InstanceManagement::InstanceManager*>(instanceManager));

    const Core::ComponentListEntry& policies = row(162);
    ASSERT_TRUE(policies.stub);
    EXPECT_EQ(policies.stub->GetComponentInfo().GetComponentId(), 162u);
    auto* policyManager = policies.component->Find<PolicyManagement::PolicyManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(policyManager), policies.component.get());
    EXPECT_EQ(policies.component->Find<PolicyManagement::PolicyManager>(),
              static_cast<PolicyManagement::PolicyManager*>(policyManager));
    const Core::ComponentListEntry& site = row(178);
    ASSERT_TRUE(site.stub);
    EXPECT_EQ(site.stub->GetComponentInfo().GetComponentId(), 178u);
    auto* siteImpl = site.component->Find<DataSynchronization::SyncSiteImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(siteImpl), site.component.get());
    EXPECT_EQ(site.component->Find<DataSynchronization::SyncSlot>(), static_cast<DataSynchronization::SyncSlot*>(siteImpl));
    EXPECT_EQ(site.component->Find<DataSynchronization::SyncSite>(), static_cast<DataSynchronization::SyncSite*>(siteImpl));
    EXPECT_TRUE(site.component->Find<DataSynchronization::DumpingHandler>());

    for (uint32_t number : {221u, 225u}) {
        ASSERT_TRUE(row(number).stub);
        EXPECT_EQ(row(number).stub->GetComponentInfo().GetComponentId(), number);
    }

    const Core::ComponentListEntry& configuration = row(182);
    ASSERT_TRUE(configuration.stub);
    EXPECT_EQ(configuration.stub->GetComponentInfo().GetComponentId(), 182u);
    EXPECT_TRUE(configuration.component->Find<ConfigurationManagement::ConfigurationManager>());
    EXPECT_TRUE(configuration.component->Find<ConfigurationManagement::ConfigurationManagerImpl>());

    const Core::ComponentListEntry& builder = row(192);
    ASSERT_TRUE(builder.stub);
    EXPECT_EQ(builder.stub->GetComponentInfo().GetComponentId(), 192u);
    auto* media = builder.component->Find<MediaBuilderManagement::MediaBuilderManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(media), builder.component.get());
    EXPECT_EQ(builder.component->Find<MediaBuilderManagement::MediaBuilderManager>(),
              static_cast<MediaBuilderManagement::MediaBuilderManager*>(media));

    const Core::ComponentListEntry& commands = row(167);
    ASSERT_TRUE(commands.stub);
    EXPECT_EQ(commands.stub->GetComponentInfo().GetComponentId(), 167u);
    auto* commandLines = commands.component->Find<CommandLineManagement::CommandLineManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(commandLines), commands.component.get());
    EXPECT_EQ(commands.component->Find<CommandLineManagement::CommandLineManager>(),
              static_cast<CommandLineManagement::CommandLineManager*>(commandLines));

    const Core::ComponentListEntry& redirect = row(219);
    ASSERT_TRUE(redirect.stub);
    EXPECT_EQ(redirect.stub->GetComponentInfo().GetComponentId(), 219u);
    auto* redirectManager = redirect.component->Find<RedirectManagement::RedirectManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(redirectManager), redirect.component.get());
    EXPECT_EQ(redirect.component->Find<RedirectManagement::RedirectManager>(),
              static_cast<RedirectManagement::RedirectManager*>(redirectManager));

    const Core::ComponentListEntry& security = row(kSecurityManagerId);
    ASSERT_TRUE(security.stub);
    EXPECT_EQ(security.stub->GetComponentInfo().GetComponentId(), kSecurityManagerId);
    auto* manager = security.component->Find<SecurityManagement::SecurityManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(manager), security.component.get());
    EXPECT_TRUE(security.component->Find<SecurityManagement::SecurityManager>());

    // The protected storage: no stub, and no Component key.
    const Core::ComponentListEntry& storage = row(201);
    EXPECT_FALSE(storage.stub);
    EXPECT_TRUE(storage.component->Find<Core::ProtectedStorage>());
    EXPECT_TRUE(storage.component->Find<Common::DynamicCaster>());
    EXPECT_FALSE(storage.component->Find<ComponentManagement::Component>());

    const Core::ComponentListEntry& files = row(146);
    ASSERT_TRUE(files.stub);
    EXPECT_EQ(files.stub->GetComponentInfo().GetComponentId(), 146u);
    auto* fileManager = files.component->Find<FileManagement::FileManagerImpl>();
    EXPECT_EQ(static_cast<ComponentManagement::Component*>(fileManager), files.component.get());
    EXPECT_TRUE(files.component->Find<FileManagement::FileManager>());
    // What the file-backup applier asks of it in process.
    EXPECT_EQ(files.component->Find<FileManagement::FileInfoSource>(),
              static_cast<FileManagement::FileInfoSource*>(fileManager));

    for (const Core::ComponentListEntry& e : *list) {
        if (e.stub) {
            EXPECT_EQ(e.component->Find<ComponentManagement::Component>(), e.component.get())
                << e.component->GetNumber();
        }
    }

    // No plugin in the folder: one error, logged at level 4; nothing kept.
    EXPECT_EQ(log->Count(Common::Trace::kError, Common::ErrorCode::kLibraryLoad), 1u);
    EXPECT_TRUE(provider.Plugins().empty());
}

TEST_F(Provider, ThePluginsEntriesFollowTheModulesRows)
{
    const struct {
        const char* kind;
        std::vector<uint32_t> added;
        uint32_t version;
        size_t errors;  // at level 4
    } cases[] = {
        {"none", {}, 0xFFFFFFFFu, 0},
        {"both", {901}, 7, 0},
        // What it appended before it threw stays.
        {"throws", {902}, 7, 1},
        // Built by clang++: the sixteen served rows answer the Component key, and the
        // security manager's interface key is found too.
        {"finds", {9161}, 7, 0},
    };
    for (const auto& c : cases) {
        Install(c.kind);
        CommonTesting::ScopedSink log;
        QRVComponentModelProvider provider(&QRVComponentModelProvider::BuildModuleComponents, WideFolder());
        std::unique_ptr<Core::ComponentList> list;
        provider.GetComponents(list);
        ASSERT_TRUE(list) << c.kind;
        std::vector<uint32_t> expected = kModuleRows;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(Numbers(*list), expected) << c.kind;
        ASSERT_EQ(provider.Plugins().size(), 1u) << c.kind;
        EXPECT_EQ(provider.Plugins().front()->GetVersion(), c.version) << c.kind;
        EXPECT_EQ(Level4(*log).size(), c.errors) << c.kind;
        if (c.errors) {
            EXPECT_EQ(log->Count(Common::Trace::kError, 0x00EE0123), 1u) << c.kind;
        }
        // The plugin's components go before the plugin is unloaded.
        list.reset();
    }
}

TEST_F(Provider, AWithoutExportsPluginAnswersItsFixedValues)
{
    Install("none");
    Core::ComponentPluginList plugins;
    boost::shared_ptr<Core::ComponentPlugin> first = Core::LoadComponentPlugin(plugins, u"HullBundleEx.dll", WideFolder());
    boost::shared_ptr<Core::ComponentPlugin> second = Core::LoadComponentPlugin(plugins, u"HullBundleEx.dll", WideFolder());
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetVersion(), 0xFFFFFFFFu);
    EXPECT_EQ(first->Initialize(nullptr), 0);
}

TEST_F(Provider, EachCallLoadsThePluginOnceMore)
{
    Install("both");
    QRVComponentModelProvider provider(&QRVComponentModelProvider::BuildModuleComponents, WideFolder());
    for (size_t call = 1; call <= 2; ++call) {
        std::unique_ptr<Core::ComponentList> list;
        provider.GetComponents(list);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->back().component->GetNumber(), 901u);
        EXPECT_EQ(provider.Plugins().size(), call);
    }
}

TEST_F(Provider, AnUntrustedPluginIsRefusedAndTheModulesRowsAreServed)
{
    const struct {
        const char* what;
        mode_t file, folder;
    } cases[] = {
        {"a group-writable folder", 0644, 0775},
        {"a folder writable by others", 0644, 0703},
        {"a group-writable file", 0664, 0700},
    };
    for (const auto& c : cases) {
        Install("both", c.file);
        ASSERT_EQ(::chmod(Folder().c_str(), c.folder), 0);
        CommonTesting::ScopedSink log;
        QRVComponentModelProvider provider(&QRVComponentModelProvider::BuildModuleComponents, WideFolder());
        std::unique_ptr<Core::ComponentList> list;
        provider.GetComponents(list);
        ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
        ASSERT_TRUE(list) << c.what;
        EXPECT_EQ(Numbers(*list), kModuleRows) << c.what;
        EXPECT_TRUE(provider.Plugins().empty()) << c.what;
        ASSERT_EQ(Level4(*log).size(), 1u) << c.what;
        const Common::Error refused = Level4(*log).front().error;
        EXPECT_EQ(refused.Code(), Common::ErrorCode::kLibraryLoad) << c.what;
        EXPECT_EQ(refused.Reason().Code(), Common::ErrorCode::kSystem) << c.what;
        int64_t system = 0;
        EXPECT_TRUE(refused.Reason().GetIntParameter("code", system));
        EXPECT_EQ(static_cast<uint32_t>(system), Common::HResultFromWin32(Platform::kErrorAccessDenied)) << c.what;
    }
}

// Test rows standing in for components not built yet: each counts its living objects, so
// that what a failed build leaves behind shows.
int g_living = 0;

class RowInterface {
public:
    virtual ~RowInterface() = default;
};
class SecondInterface {
public:
    virtual ~SecondInterface() = default;
};

class RowComponent : public RowInterface, public SecondInterface, public ComponentManagement::Component {
public:
    explicit RowComponent(uint32_t number) : m_number(number) { ++g_living; }
    ~RowComponent() override { --g_living; }
    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return "Row"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

private:
    uint32_t m_number;
};

class RowStub : public Core::ComponentStub {
public:
    explicit RowStub(RowInterface* served) : served(served) { ++g_living; }
    ~RowStub() override { --g_living; }
    const Core::ComponentInfo& GetComponentInfo() override { return Core::ComponentInfoImpl<17>::Instance(); }
    void CreateRoutine(std::unique_ptr<Core::Routine>&, uint32_t, const uint8_t*, uint64_t, uint64_t,
                       const boost::weak_ptr<Core::CompletionHandler>&) override
    {
    }
    RowInterface* served;
};

// The row that fails, counted from 1; 0 for none.
size_t g_failingRow = 0;

void BuildTestRows(Core::ComponentList& list)
{
    const uint32_t rows[] = {132, 178, 143, 144, 145};
    for (size_t k = 1; k <= 5; ++k) {
        std::unique_ptr<RowComponent> component(new RowComponent(rows[k - 1]));
        if (k == g_failingRow)
            throw Common::Error(0x00EE013100000001ull, 0x00EE0131, "the row cannot be built");
        if (k == 2) {
            // As the sync component: two interfaces in the three places.
            ComponentManagement::AddComponent<RowStub, RowComponent, RowInterface, SecondInterface, RowInterface>(
                list, std::move(component));
        } else {
            ComponentManagement::AddComponent<RowStub, RowComponent, RowInterface>(list, std::move(component));
        }
    }
}

TEST_F(Provider, TheFactoryRegistersTheKeysOfEveryRow)
{
    g_failingRow = 0;
    QRVComponentModelProvider provider(&BuildTestRows, WideFolder());
    std::unique_ptr<Core::ComponentList> list;
    provider.GetComponents(list);
    ASSERT_TRUE(list);
    EXPECT_EQ(Numbers(*list), (std::vector<uint32_t>{132, 178, 143, 144, 145}));
    for (size_t k = 0; k < list->size(); ++k) {
        const Core::ComponentListEntry& e = (*list)[k];
        auto* whole = dynamic_cast<RowComponent*>(e.component.get());
        ASSERT_TRUE(whole);
        EXPECT_EQ(e.component->Find<RowComponent>(), whole);
        EXPECT_EQ(e.component->Find<ComponentManagement::Component>(), e.component.get());
        EXPECT_EQ(e.component->Find<RowInterface>(), static_cast<RowInterface*>(whole));
        EXPECT_EQ(e.component->Find<SecondInterface>(), k == 1 ? static_cast<SecondInterface*>(whole) : nullptr);
        ASSERT_TRUE(e.stub);
        EXPECT_EQ(static_cast<RowStub&>(*e.stub).served, static_cast<RowInterface*>(whole));
    }
    list.reset();
    EXPECT_EQ(g_living, 0);
}

TEST_F(Provider, AFailingRowReachesTheCallerAndLeavesNothingBehind)
{
    for (size_t k = 1; k <= 5; ++k) {
        g_failingRow = k;
        Install("both");
        QRVComponentModelProvider provider(&BuildTestRows, WideFolder());
        std::unique_ptr<Core::ComponentList> list;
        try {
            provider.GetComponents(list);
            ADD_FAILURE() << "row " << k << " did not fail";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x00EE0131u) << k;
        }
        EXPECT_FALSE(list) << k;
        EXPECT_EQ(g_living, 0) << k;
        // The plugin is not asked once the module's own list failed.
        EXPECT_TRUE(provider.Plugins().empty()) << k;
    }
    g_failingRow = 0;
}

}  // namespace
