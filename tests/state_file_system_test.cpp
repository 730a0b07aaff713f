// The agent's store on a state directory whose file system is full, through the real host:
// the configuration manager (component 182) still answers its reads, and a write answers
// ERROR_DISK_FULL and the file it could not write; and the store on a read-only bind mount,
// through the registry tool: read, and refused with ERROR_WRITE_PROTECT. Needs root for the
// mounts; skipped with a message otherwise.
#include "binding/request.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "configuration/configuration_manager.h"
#include "configuration/records/category_bodies.h"
#include "platform/testing/test_mount.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_process.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <list>
#include <string>

namespace {

using namespace ConfigurationManagement;
using EndToEnd::CallClient;

const uint32_t kDiskFull = 0x80070070;  // ERROR_DISK_FULL (112)
const std::string kConfigurationKey = "HKLM\\SOFTWARE\\Vornite\\PlateMarshal\\QRV\\Configuration\\";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(182, number, kConfigurationManagerName, name, 3, 1);
    d.SelectedVersion = 3;
    return d;
}

// The system record of the chain that carries `hresult` as its "code"; none: the no-error
// value.
Common::Error SystemCause(const Common::Error& e, uint32_t hresult)
{
    for (Common::Error r = e; r.IsFailure(); r = r.Reason()) {
        int64_t code = 0;
        if (r.GetIntParameter("code", code) && static_cast<uint32_t>(code) == hresult)
            return r;
    }
    return Common::Error();
}

// The "file" parameter somewhere in the chain.
std::string FileOf(const Common::Error& e)
{
    for (Common::Error r = e; r.IsFailure(); r = r.Reason()) {
        std::u16string file;
        if (r.GetStringParameter("file", file))
            return Common::WideToUtf8(file);
    }
    return "";
}

class StateFileSystem : public ::testing::Test {
protected:
    void TearDown() override
    {
        m_client.reset();
        if (m_running) {
            EXPECT_EQ(Stop(), 0) << m_running->Errors();
            EXPECT_EQ(EndToEnd::SanitizerReport(m_running->Errors()), "");
        }
    }

    // The state directory on a tmpfs of its own.
    bool PrepareOnTmpfs(size_t bytes)
    {
        return m_host.Prepare(
            [&](const std::string& state) { return ::mkdir(state.c_str(), 0700) == 0 && m_mount.Tmpfs(state, bytes); });
    }
    // The host, or a new one on the same state directory once one ran (a host process
    // serves one run), and a client of it.
    void Start()
    {
        m_host.UseModule(EndToEnd::AgentModule());
        if (!m_running) {
            m_running = &m_host.host;
            ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        } else {
            m_again.reset(new EndToEnd::HostProcess);
            m_running = m_again.get();
            EndToEnd::HostOptions options;
            options.module = m_host.Module();
            options.stateOption = m_host.State();
            ASSERT_TRUE(m_again->Start(options) && m_again->WaitForLine("QRV Bundle started."))
                << m_again->Output() << m_again->Errors();
        }
        Common::Error why;
        m_client = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(m_client) << Describe(why) << m_running->Errors();
    }
    int Stop()
    {
        m_client.reset();
        m_running->Signal(SIGTERM);
        return m_running->WaitForExit();
    }
    Common::Error Get(uint32_t category, ConfigurationList& out)
    {
        std::list<uint32_t> categories{category};
        bool getDefault = false;
        std::unique_ptr<Binding::Request> request =
            Binding::Detail::MakeRequest<const std::list<uint32_t>&, bool, ConfigurationList&>(
                Method(1, "GetConfiguration"), {categories, "categories", 0}, {getDefault, "getDefault", 0},
                {out, "configuration", 0});
        return m_client->Call(*request);
    }
    Common::Error SetGeneral(uint32_t traceLevel)
    {
        auto g = boost::make_shared<GeneralConfiguration>();
        g->EventTrace.WindowsEventLog.TraceLevel = traceLevel;
        ConfigurationList objects{g};
        std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const ConfigurationList&>(
            Method(2, "SetConfiguration"), {objects, "configuration", 0});
        return m_client->Call(*request);
    }
    uint32_t TraceLevel()
    {
        ConfigurationList out;
        Common::Error e = Get(1, out);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        if (out.size() != 1)
            return 0;
        return dynamic_cast<const GeneralConfiguration&>(*out.front()).EventTrace.WindowsEventLog.TraceLevel;
    }

    EndToEnd::CallHost m_host;
    std::unique_ptr<EndToEnd::HostProcess> m_again;
    EndToEnd::HostProcess* m_running = nullptr;
    // After the hosts: it goes first, before the host's folder is removed.
    PlatformTesting::TestMount m_mount;
    std::unique_ptr<CallClient> m_client;
};

TEST_F(StateFileSystem, AFullDiskLetsTheConfigurationBeReadAndAWriteSaysTheDiskIsFull)
{
    if (!PrepareOnTmpfs(32u << 20)) {
        GTEST_SKIP() << m_mount.Why();
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(SetGeneral(4).IsSuccess());
    ASSERT_TRUE(PlatformTesting::TestMount::Fill(m_host.State() + "/filler"));

    // The agent that held its store when the disk filled, and one started on the full disk.
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "started on the full disk" : "running when the disk filled");
        if (restarted) {
            ASSERT_EQ(Stop(), 0) << m_running->Errors();
            ASSERT_NO_FATAL_FAILURE(Start());
        }
        EXPECT_EQ(TraceLevel(), 4u);
        // A category never read before has nothing stored: its starting values, unstored.
        ConfigurationList protection;
        Common::Error e = Get(0, protection);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        ASSERT_EQ(protection.size(), 1u);
        EXPECT_EQ(protection.front()->GetCategory(), 0u);

        e = SetGeneral(5);
        EXPECT_EQ(e.Code(), ErrorCode::kSetFailed) << Describe(e);
        EXPECT_TRUE(SystemCause(e, kDiskFull).IsFailure()) << Describe(e);
        EXPECT_EQ(FileOf(e), m_host.State() + "/registry.db") << Describe(e);
        EXPECT_EQ(TraceLevel(), 4u) << "nothing of the failed write is kept";
    }
}

// The host cannot run on a read-only state directory (it takes its lock file there), so the
// registry tool reads and writes the store there, as an administrator would.
TEST_F(StateFileSystem, AReadOnlyStateDirectoryKeepsTheStoreReadableAndAWriteSaysItIsWriteProtected)
{
    if (!PrepareOnTmpfs(32u << 20)) {
        GTEST_SKIP() << m_mount.Why();
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(SetGeneral(4).IsSuccess());
    ASSERT_EQ(Stop(), 0) << m_running->Errors();
    m_running = nullptr;

    const std::string seen = m_host.State() + "/../read-only";
    ASSERT_EQ(::mkdir(seen.c_str(), 0700), 0);
    PlatformTesting::TestMount readOnly;
    ASSERT_TRUE(readOnly.ReadOnlyBind(m_host.State(), seen)) << readOnly.Why();
    auto reg = [&](const std::string& arguments) {
        return TestShell::Run(std::string(AGENT_REG_TOOL) + " --state '" + seen + "' " + arguments);
    };
    const std::string general = "'" + kConfigurationKey + "General'";
    TestShell::Result r = reg("get " + general + " CurrentConfiguration");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("sz\t", 0), 0u) << r.output;
    r = reg("set " + general + " Probe sz 1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("error 19 "), std::string::npos) << "ERROR_WRITE_PROTECT: " << r.output;
    r = reg("get " + general + " Probe");
    EXPECT_EQ(r.status, 2) << "nothing was written: " << r.output;
}

}  // namespace
