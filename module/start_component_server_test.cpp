#include "module/start_component_server.h"

#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "core/storage/protected_storage.h"
#include "files/file_manager.h"
#include "module/qrv_component_model_provider.h"
#include "security/security_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;
void RoutineCreated() { g_calls.push_back("created"); }
void RoutineRun(boost::shared_ptr<void>&, bool) { g_calls.push_back("run"); }
void CreateToken(uint64_t&) { g_calls.push_back("create token"); }
void ReleaseToken(uint64_t) { g_calls.push_back("release token"); }

class ComponentServerStart : public ::testing::Test {
protected:
    void TearDown() override
    {
        GetComponentServerHooks() = ComponentServerHooks();
        Binding::Detail::SetRoutineCreatedHook(nullptr);
        Binding::Detail::SetRoutineRunHook(nullptr);
        Core::SetCreateWorkerTokenHook(nullptr);
        Core::SetReleaseWorkerTokenHook(nullptr);
        Core::SetLogHandlerFactory(nullptr);
    }
    std::unique_ptr<Core::ServiceHost> m_host;
    std::unique_ptr<Core::ComponentModelProvider> m_provider;
};

TEST_F(ComponentServerStart, ThePipeNamesAreFixed)
{
    struct Case {
        const char* what;
        std::vector<const char*> argv;
        bool service;
        std::string mode;
    } cases[] = {
        {"console", {"/dummy", "-mode", "console"}, false, "console"},
        {"service", {}, true, ""},
        {"arguments naming pipes change nothing", {"/dummy", "add_qrv_pipe", "other", "-mode", "console"}, false,
         "console"},
    };
    for (const Case& c : cases) {
        StartComponentServer(static_cast<int32_t>(c.argv.size()), c.argv.empty() ? nullptr : c.argv.data(), nullptr,
                             "QRV Bundle", m_host, m_provider, c.service);
        ASSERT_TRUE(m_host) << c.what;
        ASSERT_TRUE(m_provider) << c.what;
        EXPECT_EQ(m_host->Name(), "QRV Bundle");
        EXPECT_EQ(m_host->PipeName(), "add_qrv_pipe") << c.what;
        EXPECT_EQ(m_host->LocalPipeName(), "local_add_qrv_pipe") << c.what;
        EXPECT_EQ(m_host->ErrorPipeName(), "add_qrv_error_pipe") << c.what;
        EXPECT_EQ(m_host->RunAsService(), c.service) << c.what;
        ASSERT_NE(m_host->Arguments(), nullptr);
        EXPECT_EQ(m_host->Arguments()->GetArgument("-mode"), c.mode) << c.what;
        EXPECT_FALSE(m_host->Arguments()->HasArgument("/dummy")) << c.what;
        EXPECT_FALSE(m_host->Arguments()->HasArgument("-verbose")) << c.what;
    }
}

TEST_F(ComponentServerStart, ASecondCallReplacesHostAndProvider)
{
    const char* argv[] = {"/dummy", "-mode", "console"};
    StartComponentServer(3, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    Core::ServiceHost* first = m_host.get();
    Core::ComponentModelProvider* provider = m_provider.get();
    StartComponentServer(3, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_NE(m_host.get(), first);
    EXPECT_NE(m_provider.get(), provider);
    // The module's components: the protected storage, reachable through the component
    // manager only (no stub, and its registry answers its storage interface alone), then the
    // served ones with their stubs: the security manager, the media builder and the file
    // manager. The security manager reads the module's kind and its tables.
    CommonTesting::StateDir state("component-list-");
    const std::string resource = "<resource><value key=\"components_behavior\">QRV</value></resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(resource.data()), resource.size()).IsSuccess());
    std::unique_ptr<Core::ComponentList> list;
    m_provider->GetComponents(list);
    Common::Resource::Reset();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    const Core::ComponentListEntry& storage = list->front();
    EXPECT_EQ(storage.component->GetNumber(), 201u);
    EXPECT_FALSE(storage.stub);
    EXPECT_TRUE(storage.component->Find<Core::ProtectedStorage>());
    EXPECT_FALSE(storage.component->Find<ComponentManagement::Component>());
    const Core::ComponentListEntry& security = (*list)[1];
    EXPECT_EQ(security.component->GetNumber(), 205u);
    ASSERT_TRUE(security.stub);
    EXPECT_EQ(security.stub->GetComponentInfo().GetComponentId(), 205u);
    EXPECT_TRUE(security.component->Find<SecurityManagement::SecurityManager>());
    const Core::ComponentListEntry& builder = (*list)[2];
    EXPECT_EQ(builder.component->GetNumber(), 192u);
    ASSERT_TRUE(builder.stub);
    EXPECT_EQ(builder.stub->GetComponentInfo().GetComponentId(), 192u);
    const Core::ComponentListEntry& files = list->back();
    EXPECT_EQ(files.component->GetNumber(), 146u);
    ASSERT_TRUE(files.stub);
    EXPECT_EQ(files.stub->GetComponentInfo().GetComponentId(), 146u);
    EXPECT_TRUE(files.component->Find<FileManagement::FileManager>());
    EXPECT_TRUE(files.component->Find<ComponentManagement::Component>());
}

TEST_F(ComponentServerStart, TheHooksAreInstalledInOrder)
{
    const char* argv[] = {"/dummy"};
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(Binding::Detail::GetRoutineCreatedHook(), nullptr);
    EXPECT_EQ(Core::GetReleaseWorkerTokenHook(), nullptr);

    GetComponentServerHooks() = ComponentServerHooks{&RoutineCreated, &RoutineRun, &CreateToken, &ReleaseToken};
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    g_calls.clear();
    boost::shared_ptr<void> scope;
    Binding::Detail::GetRoutineCreatedHook()();
    Binding::Detail::GetRoutineRunHook()(scope, false);
    uint64_t token = 0;
    Core::GetCreateWorkerTokenHook()(token);
    Core::GetReleaseWorkerTokenHook()(token);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"created", "run", "create token", "release token"}));
}

void MakeNoHandler(std::unique_ptr<Core::ErrorHandler>&, ComponentManagement::ComponentManager*) {}

TEST_F(ComponentServerStart, TheHostGetsTheInstalledLogHandlerFactory)
{
    const char* argv[] = {"/dummy"};
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(m_host->LogHandlerFactory(), nullptr);
    EXPECT_EQ(Core::SetLogHandlerFactory(&MakeNoHandler), nullptr);
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(m_host->LogHandlerFactory(), &MakeNoHandler);
}

}  // namespace
