// Component 182 through the real host with the agent's module, on a fresh state directory:
// every category restored, read and changed over the local pipe, policy and single values set
// with agent-reg, the stored text decoded by base64 and read by xmllint, the supported list of
// the shipped resource file, unprivileged callers, and stored settings that survive the host
// being killed in the middle of writes.
#include "binding/request.h"
#include "common/test_account.h"
#include "common/testing/test_shell.h"
#include "common/text.h"
#include "configuration/configuration_manager.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_saved_event.h"
#include "connectivity/security_token.h"
#include "events/event_manager.h"
#include "events/typed_event.h"
#include "platform/token.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/syslog_reader.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace ConfigurationManagement;
using EndToEnd::CallClient;
using EndToEnd::SyslogReader;

const std::string kConfigurationKey = "HKLM\\SOFTWARE\\Vornite\\PlateMarshal\\QRV\\Configuration\\";
const std::string kPolicyKey = "HKLM\\SOFTWARE\\Policies\\Vornite\\PlateMarshal\\QRV\\Configuration\\";
const char* const kNames[] = {"Protection", "General", "Centralized", "ManagedMachine", "VaultRelay"};

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

Binding::Detail::MethodDescriptor Method(uint32_t number, const char* name)
{
    Binding::Detail::MethodDescriptor d(182, number, kConfigurationManagerName, name, 3, 1);
    d.SelectedVersion = 3;
    return d;
}

Connectivity::SecurityTokenPtr TokenOf(uint32_t uid)
{
    return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
}

boost::shared_ptr<GeneralConfiguration> General(uint32_t traceLevel)
{
    auto g = boost::make_shared<GeneralConfiguration>();
    g->EventTrace.WindowsEventLog.TraceLevel = traceLevel;
    return g;
}

template <class T>
const T& As(const ConfigurationPtr& p)
{
    return dynamic_cast<const T&>(*p);
}

class ConfigurationServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        m_host.UseModule(EndToEnd::AgentModule());
    }
    void TearDown() override
    {
        m_client.reset();
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    // The agent's module with every category supported.
    void UseAllCategories()
    {
        ASSERT_TRUE(m_host.UseResourceValues({{"configuration_support", "0,1,2,3,4"}}, EndToEnd::AgentModule()));
    }
    void Start(const std::map<std::string, std::string>& environment = {})
    {
        ASSERT_TRUE(m_host.Start(environment)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        m_client = Client();
        ASSERT_TRUE(m_client);
    }
    std::unique_ptr<CallClient> Client(Connectivity::SecurityTokenPtr token = nullptr)
    {
        Common::Error why;
        std::unique_ptr<CallClient> client = CallClient::OverLocalPipe(why, std::move(token));
        EXPECT_TRUE(client) << Describe(why);
        return client;
    }
    Common::Error Get(const std::list<uint32_t>& categories, bool getDefault, ConfigurationList& out,
                      CallClient* client = nullptr)
    {
        std::unique_ptr<Binding::Request> request =
            Binding::Detail::MakeRequest<const std::list<uint32_t>&, bool, ConfigurationList&>(
                Method(1, "GetConfiguration"), {categories, "categories", 0}, {getDefault, "getDefault", 0},
                {out, "configuration", 0});
        return (client ? client : m_client.get())->Call(*request);
    }
    Common::Error Set(const ConfigurationList& objects, CallClient* client = nullptr)
    {
        std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<const ConfigurationList&>(
            Method(2, "SetConfiguration"), {objects, "configuration", 0});
        return (client ? client : m_client.get())->Call(*request);
    }
    ConfigurationPtr GetOne(uint32_t category)
    {
        ConfigurationList out;
        Common::Error e = Get({category}, false, out);
        EXPECT_TRUE(e.IsSuccess()) << Describe(e);
        return out.size() == 1 ? out.front() : ConfigurationPtr();
    }

    // agent-reg on the host's state directory; its output and exit status.
    TestShell::Result Reg(const std::string& arguments)
    {
        return TestShell::Run(std::string(AGENT_REG_TOOL) + " --state '" + m_host.State() + "' " + arguments);
    }
    void SetPolicy(uint32_t category, const std::string& subkey, const std::string& name, const std::string& value)
    {
        TestShell::Result r = Reg("set '" + kPolicyKey + kNames[category] + subkey + "' " + name + " sz " + value);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // The text of "CurrentConfiguration" of the category; empty when there is none.
    std::string StoredText(uint32_t category)
    {
        TestShell::Result r = Reg("get '" + kConfigurationKey + kNames[category] + "' CurrentConfiguration");
        if (r.status != 0)
            return "";
        const std::string prefix = "sz\t";
        EXPECT_EQ(r.output.rfind(prefix, 0), 0u) << r.output.substr(0, 80);
        std::string text = r.output.substr(std::min(prefix.size(), r.output.size()));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // xmllint on the decoded stored text of the category.
    std::string StoredXPath(uint32_t category, const std::string& expression)
    {
        TestShell::TempPath file("stored.b64");
        file.Write(StoredText(category));
        TestShell::Result r =
            TestShell::Run("base64 -d " + file.Path() + " | xmllint --nonet --noout --xpath '" + expression + "' -");
        EXPECT_EQ(r.status, 0) << r.output;
        std::string value = r.output;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    EndToEnd::CallHost m_host;
    std::unique_ptr<CallClient> m_client;
    bool m_started = false;
};

TEST_F(ConfigurationServed, EveryCategoryIsRestoredOnFirstReadAndDefaultsWriteNothing)
{
    UseAllCategories();
    SyslogReader syslog(m_host.State() + "/../syslog");
    ASSERT_TRUE(syslog.Bound());
    Start({{"AGENT_SYSLOG_SOCKET", m_host.State() + "/../syslog"}});
    // Defaults first: they touch nothing, whatever the registry holds.
    SetPolicy(1, "\\EventTrace\\WindowsEventLog", "TraceLevel", "4");
    ConfigurationList defaults;
    Common::Error e = Get({0, 1, 2, 3, 4}, true, defaults);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_EQ(defaults.size(), 5u);
    uint32_t c = 0;
    for (const ConfigurationPtr& object : defaults) {
        EXPECT_TRUE(ConfigurationEqual(object.get(), CreateCategoryObject(c).get())) << c;
        // The log view reads the General configuration when it starts, which restores it.
        if (c != 1) {
            EXPECT_EQ(StoredText(c), "") << c;
        }
        ++c;
    }

    ConfigurationList current;
    e = Get({0, 1, 2, 3, 4}, false, current);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_EQ(current.size(), 5u);
    c = 0;
    for (const ConfigurationPtr& object : current) {
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetCategory(), c);
        if (c != 1) {
            EXPECT_TRUE(ConfigurationEqual(object.get(), CreateCategoryObject(c).get())) << c;
        }
        EXPECT_EQ(StoredXPath(c, "string(/XML_SERIALIZER/SerializedConfig/ConfigurationBase/polyType)"),
                  std::to_string(c));
        ++c;
    }
    const std::string restored = "Конфигурация восстановлена и сохранена.";
    for (int wait = 0; wait < 500 && syslog.Count(restored) < 5; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(syslog.Count(restored), 5u) << "once per category";
    current.clear();
    ASSERT_TRUE(Get({0, 1, 2, 3, 4}, false, current).IsSuccess());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(syslog.Count(restored), 5u) << "the next reads restore nothing";

    // The stored defaults hold 3; the policy value is laid over them.
    EXPECT_EQ(As<GeneralConfiguration>(*std::next(current.begin())).EventTrace.WindowsEventLog.TraceLevel, 4u);
    EXPECT_EQ(StoredXPath(1, "string(//impl/EventTrace/WindowsEventLog/TraceLevel)"), "3");
}

TEST_F(ConfigurationServed, PolicyValuesWinAndRefuseOtherValues)
{
    UseAllCategories();
    Start();
    SetPolicy(1, "\\EventTrace\\WindowsEventLog", "TraceLevel", "4");
    EXPECT_EQ(As<GeneralConfiguration>(GetOne(1)).EventTrace.WindowsEventLog.TraceLevel, 4u);
    const std::string stored = StoredText(1);

    Common::Error e = Set({General(3)});
    EXPECT_EQ(e.Code(), ErrorCode::kSetFailed) << Describe(e);
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kPolicyConflict) << Describe(e);
    EXPECT_EQ(StoredText(1), stored) << "nothing changed";
    e = Set({General(4)});
    EXPECT_TRUE(e.IsSuccess()) << Describe(e);

    // A policy value on a field of Protection, which has no override paths, refuses too.
    SetPolicy(0, "\\Backup\\CompressionLevel", "Level", "9");
    auto protection = boost::make_shared<ProtectionConfiguration>();
    e = Set({protection});
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kPolicyConflict) << Describe(e);
    protection->Backup.CompressionLevel.Level = 9;
    e = Set({protection});
    EXPECT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(As<ProtectionConfiguration>(GetOne(0)).Backup.CompressionLevel.Level, 9u);
}

TEST_F(ConfigurationServed, ASingleValueIsLaidOverAndUpdatedButNeverCreated)
{
    UseAllCategories();
    Start();
    const std::string cleanup = "'" + kConfigurationKey + "General\\LogCleanupRules'";
    ASSERT_EQ(Reg("set " + cleanup + " MaxSize sz 77").status, 0);
    EXPECT_EQ(As<GeneralConfiguration>(GetOne(1)).LogCleanup.MaxSize, 77u);
    auto g = General(3);
    g->LogCleanup.MaxSize = 99;
    g->LogCleanup.PercentageToKeep = 40;
    Common::Error e = Set({g});
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(Reg("get " + cleanup + " MaxSize").output, "sz\t99\n");
    EXPECT_EQ(Reg("get " + cleanup + " PercentageToKeep").status, 2) << "no value is created";
    EXPECT_EQ(As<GeneralConfiguration>(GetOne(1)).LogCleanup.PercentageToKeep, 40u);
}

TEST_F(ConfigurationServed, AConflictPartWayStoresTheObjectsBeforeIt)
{
    UseAllCategories();
    Start();
    SetPolicy(1, "\\EventTrace\\WindowsEventLog", "TraceLevel", "4");
    auto managed = boost::make_shared<ManagedMachineConfiguration>();
    managed->MachineManagement.ZdmHost = u"zdm.example.com";
    auto storage = boost::make_shared<StorageServerConfiguration>();
    storage->DatabasePath = u"C:\\Vault data\\db";
    Common::Error e = Set({managed, General(3), storage});
    EXPECT_EQ(e.Code(), ErrorCode::kSetFailed) << Describe(e);
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kPolicyConflict) << Describe(e);
    EXPECT_TRUE(ConfigurationEqual(GetOne(3).get(), managed.get()));
    EXPECT_TRUE(ConfigurationEqual(GetOne(4).get(), CreateCategoryObject(4).get()));
}

// A client of the event manager (132) takes the configuration-changed events from a queue of
// its own: one per stored object, none for what was refused.
TEST_F(ConfigurationServed, EachStoredObjectRaisesOneConfigurationChangedEvent)
{
    typedef EventManagement::TypedEvent<11, 1, ConfigurationSavedEventData, 0> Saved;
    UseAllCategories();
    Start();
    uint32_t queue = 0;
    std::unique_ptr<Binding::Request> create = EventManagement::MakeCreateQueueRequest(11, queue);
    ASSERT_TRUE(create);
    Common::Error e = m_client->Call(*create);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);

    SetPolicy(1, "\\EventTrace\\WindowsEventLog", "TraceLevel", "4");
    auto storage = boost::make_shared<StorageServerConfiguration>();
    storage->BackupQueueLimit = 2;
    e = Set({General(4), storage, General(4), General(3), storage});
    EXPECT_EQ(e.Reason().Code(), ErrorCode::kPolicyConflict) << Describe(e);
    e = Set({boost::make_shared<ManagedMachineConfiguration>()});
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);

    // The queue holds the events in the order raised; each take waits for at least one.
    std::vector<uint32_t> categories;
    for (int take = 0; take < 20 && categories.size() < 4; ++take) {
        EventManagement::EventList events;
        std::unique_ptr<Binding::Request> absorb = EventManagement::MakeAbsorbQueueRequest(queue, events);
        ASSERT_TRUE(absorb);
        e = m_client->Call(*absorb);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        for (const EventManagement::Event& event : events) {
            EXPECT_EQ(event.Category, 1u);
            EXPECT_EQ(event.Severity, 0u);
            EXPECT_NE(event.Time, 0) << "the event manager stamps the time";
            const Saved saved(event);
            categories.push_back(saved.Data.ConfigurationType);
            EventManagement::Event empty = event;
            empty.RawData.clear();
            Common::Error unpacked;
            try {
                Saved refused(empty);
            } catch (const Common::Error& thrown) {
                unpacked = thrown;
            }
            EXPECT_EQ(unpacked.Code(), 0x840006u);
        }
    }
    EXPECT_EQ(categories, (std::vector<uint32_t>{1, 4, 1, 3}));
}

TEST_F(ConfigurationServed, TheShippedResourceFileSupportsProtectionGeneralAndManagedMachine)
{
    Start();
    for (uint32_t unsupported : {2u, 4u}) {
        ConfigurationList out;
        Common::Error e = Get({0, unsupported}, false, out);
        EXPECT_EQ(e.Code(), ErrorCode::kGetFailed) << Describe(e);
        EXPECT_EQ(e.Reason().Code(), ErrorCode::kCategoryNotSupported) << Describe(e);
    }
    ConfigurationList twice;
    Common::Error e = Get({1, 1}, false, twice);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice.front()->GetCategory(), 1u);
    EXPECT_EQ(twice.back()->GetCategory(), 1u);

    // A method the component does not have: the dispatcher's method table refuses it before
    // the stub would (which answers 0xAD000B).
    std::unique_ptr<Binding::Request> unknown =
        Binding::Detail::MakeRequest<>(Binding::Detail::MethodDescriptor(182, 3, kConfigurationManagerName, "Third", 3, 1));
    e = m_client->Call(*unknown);
    EXPECT_EQ(e.FindCause(0xB9000C).Code(), 0xB9000Cu) << Describe(e);
}

TEST_F(ConfigurationServed, AnUnprivilegedCallerIsRefusedBothMethods)
{
    if (::geteuid() != 0) {
        std::cout << "not root: no test user\n";
        return;
    }
    UseAllCategories();
    Start();
    // What the agent itself stored at its start (the log view reads the General category).
    const std::string stored = StoredText(1);
    TestSupport::TestAccount account("cfg");
    ASSERT_TRUE(account.made);
    uint32_t uid = 0;
    ASSERT_TRUE(Platform::LookupUserId(account.user, uid));
    std::unique_ptr<CallClient> user = Client(TokenOf(uid));
    ASSERT_TRUE(user);
    ConfigurationList out;
    Common::Error e = Get({1}, false, out, user.get());
    EXPECT_EQ(e.Code(), ErrorCode::kNotPrivileged) << Describe(e);
    EXPECT_TRUE(out.empty());
    e = Set({General(5)}, user.get());
    EXPECT_EQ(e.Code(), ErrorCode::kNotPrivileged) << Describe(e);
    EXPECT_EQ(StoredText(1), stored) << "nothing was read or stored";
}

// The host killed while a client writes: every category reads afterwards, the stored texts
// decode and parse, and each object read is one that a write gave, whole.
TEST_F(ConfigurationServed, SettingsSurviveTheHostBeingKilledDuringWrites)
{
    UseAllCategories();
    EndToEnd::HostOptions options;
    options.module = m_host.Module();
    options.stateOption = m_host.State();
    std::set<uint32_t> written = {3};  // the stored defaults hold 3
    for (uint32_t round = 1; round <= 3; ++round) {
        {
            EndToEnd::HostProcess host;
            ASSERT_TRUE(host.Start(options) && host.WaitForLine("QRV Bundle started.")) << host.Errors();
            std::unique_ptr<CallClient> client = Client();
            ASSERT_TRUE(client);
            std::atomic<int> done{0};
            std::thread writer([&] {
                for (uint32_t i = 0; i < 400; ++i) {
                    const uint32_t level = 1000 * round + i;
                    auto g = General(level);
                    g->LogCleanup.MaxSize = level;
                    g->EventTrace.Snmp.Address = Common::Utf8ToWide(std::to_string(level));
                    if (Set({g}, client.get()).IsFailure())
                        return;  // the host is gone
                    ++done;
                }
            });
            // Some writes through, then the kill in the middle of the next ones.
            for (int wait = 0; wait < 2000 && done < static_cast<int>(5 * round); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            host.Signal(SIGKILL);
            host.WaitForExit();
            writer.join();
            for (uint32_t i = 0; i < 400; ++i)
                written.insert(1000 * round + i);
        }

        EndToEnd::HostProcess host;
        ASSERT_TRUE(host.Start(options) && host.WaitForLine("QRV Bundle started.")) << host.Errors();
        m_client = Client();
        ASSERT_TRUE(m_client);
        ConfigurationList all;
        Common::Error e = Get({0, 1, 2, 3, 4}, false, all);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        for (uint32_t c = 0; c < 5; ++c)
            EXPECT_EQ(StoredXPath(c, "string(/XML_SERIALIZER/SerializedConfig/ConfigurationBase/polyType)"),
                      std::to_string(c));
        const auto& g = As<GeneralConfiguration>(*std::next(all.begin()));
        const uint32_t level = g.EventTrace.WindowsEventLog.TraceLevel;
        EXPECT_EQ(written.count(level), 1u) << level;
        if (level != 3) {
            EXPECT_EQ(g.LogCleanup.MaxSize, level) << "one write's object, whole";
            EXPECT_EQ(g.EventTrace.Snmp.Address, Common::Utf8ToWide(std::to_string(level)));
        }
        m_client.reset();
        host.Signal(SIGTERM);
        EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
        EXPECT_EQ(EndToEnd::SanitizerReport(host.Errors()), "");
    }
}

}  // namespace
