/*
 * Checks what StartComponentServer leaves behind: a host and a provider in the two pointers it is
 * given, and functions in hook slots that belong to the whole process. The cases call it for a
 * console and for a service, with pipe names among the arguments, and again over existing objects.
 * Because the slots outlive a test, the fixture resets them afterwards, and the cases that expect
 * an empty or default slot depend on that.
 */
#include "module/start_component_server.h"

#include "binding/external_logger.h"
#include "binding/routine.h"
#include "binding/worker_token_hooks.h"
#include "core/dispatch/subst_token.h"
#include "module/qrv_component_model_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ComponentServerStart : public ::testing::Test {
protected:
    // googletest calls this after a failed assertion too, so a failing case does not hand its
    // hooks to the next one. The log handler factory goes back to Core::CreateErrorHandler and not
    // to null, because the logger test expects that function as the starting value.
    void TearDown() override
    {
        Binding::Detail::SetRoutineCreatedHook(nullptr);
        Binding::Detail::SetRoutineRunHook(nullptr);
        Core::SetCreateWorkerTokenHook(nullptr);
        Core::SetReleaseWorkerTokenHook(nullptr);
        Core::SetCallbackStubsHook(nullptr);
        Core::SetLogHandlerFactory(&Core::CreateErrorHandler);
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
        // The row without arguments passes a count of 0 and a null argv. The two pointers keep
        // their objects from row to row, so from the second row on the call also replaces what the
        // row before made.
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
        // The service row has no -mode, and an absent argument reads as empty text.
        EXPECT_EQ(m_host->Arguments()->GetArgument("-mode"), c.mode) << c.what;
        // The first element is the program's own name, which must not count as an argument.
        EXPECT_FALSE(m_host->Arguments()->HasArgument("/dummy")) << c.what;
        EXPECT_FALSE(m_host->Arguments()->HasArgument("-verbose")) << c.what;
    }
}

// A provider that says when it goes.
class WatchedProvider : public Core::ComponentModelProvider {
public:
    // Keeps a reference, so the flag must outlive the provider. In the test below the first
    // StartComponentServer call destroys the provider while the local flag is still in scope.
    explicit WatchedProvider(bool& destroyed) : m_destroyed(destroyed) {}
    ~WatchedProvider() override { m_destroyed = true; }
    void GetComponents(std::unique_ptr<Core::ComponentList>&) override {}

private:
    bool& m_destroyed;
};

TEST_F(ComponentServerStart, ASecondCallReplacesHostAndProvider)
{
    const char* argv[] = {"/dummy", "-mode", "console"};
    bool destroyed = false;
    m_provider.reset(new WatchedProvider(destroyed));
    StartComponentServer(3, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_TRUE(destroyed);
    StartComponentServer(3, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    Core::ServiceHost* first = m_host.get();
    Core::ComponentModelProvider* provider = m_provider.get();
    StartComponentServer(3, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    // The old pointers are compared but not dereferenced, since their objects are gone. The check
    // relies on the new object being allocated while the old one still exists; otherwise the
    // allocator could hand out the same address again.
    EXPECT_NE(m_host.get(), first);
    EXPECT_NE(m_provider.get(), provider);
    EXPECT_TRUE(dynamic_cast<QRVComponentModelProvider*>(m_provider.get()));
}

TEST_F(ComponentServerStart, TheHookSlotsHoldTheSubstituteTokenFunctions)
{
    // Empty slots here prove that the values read below come from the call.
    EXPECT_EQ(Binding::Detail::GetRoutineCreatedHook(), nullptr);
    EXPECT_EQ(Core::GetReleaseWorkerTokenHook(), nullptr);
    const char* argv[] = {"/dummy"};
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(Binding::Detail::GetRoutineCreatedHook(), &Core::ApplySubstitutionTokenOnce);
    EXPECT_EQ(Binding::Detail::GetRoutineRunHook(), &Core::ApplyRoutineSubstitutionToken);
    EXPECT_EQ(Core::GetCreateWorkerTokenHook(), &Core::CreateSubstituteLogonSession);
    EXPECT_EQ(Core::GetReleaseWorkerTokenHook(), &Core::ReleaseSubstituteLogonSession);
    EXPECT_EQ(Core::GetCallbackStubsHook(), &AddCallbackStubs);
    // A second call sets the same functions again.
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(Core::GetCreateWorkerTokenHook(), &Core::CreateSubstituteLogonSession);
}

void MakeNoHandler(std::unique_ptr<Core::ErrorHandler>&, ComponentManagement::ComponentManager*) {}

TEST_F(ComponentServerStart, TheHostGetsTheExternalLoggerUnlessAnotherWasInstalled)
{
    const char* argv[] = {"/dummy"};
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(m_host->LogHandlerFactory(), &Core::CreateErrorHandler);
    // The setter returns the factory it replaces, which shows that the first start left the
    // default in place. The next start must pass on MakeNoHandler and not put the default back.
    EXPECT_EQ(Core::SetLogHandlerFactory(&MakeNoHandler), &Core::CreateErrorHandler);
    StartComponentServer(1, argv, nullptr, "QRV Bundle", m_host, m_provider, false);
    EXPECT_EQ(m_host->LogHandlerFactory(), &MakeNoHandler);
}

}  // namespace
