// The system tracer: which messages reach the event log and SNMP for which settings, the
// text the event log gets, a channel that cannot be opened, the General configuration
// applied at construction and again only on a save of category 1; and once the real
// system log, captured on a socket of the test's own.
#include "logs/system_tracer.h"

#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "configuration/records/category_bodies.h"
#include "configuration/records/configuration_saved_event.h"
#include "core/service/component_manager.h"
#include "logs/testing/configuration_components.h"
#include "events/typed_event.h"
#include "logs/task_result_notifier.h"
#include "logs/testing/shipped_texts.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace LogManagement;
using ConfigurationManagement::GeneralConfiguration;
using ConfigurationManagement::SnmpNotification;
using ConfigurationManagement::TraceSettings;

struct Written {
    std::string channel;
    uint32_t level;
    uint32_t category;
    uint32_t id;
    std::u16string text;
};

// Channels that record what they get, and how often each was opened.
struct Recorder {
    std::vector<Written> written;
    int eventLogOpens = 0;
    int snmpOpens = 0;
    bool eventLogFails = false;
    std::u16string sourceName;

    TracerChannels Channels()
    {
        TracerChannels c;
        c.openEventLog = [this](const std::u16string& source) -> boost::shared_ptr<EventLogChannel> {
            ++eventLogOpens;
            sourceName = source;
            if (eventLogFails)
                throw Common::Error(1, 0x5, "no event source");
            return boost::make_shared<EventLog>(this);
        };
        c.openSnmp = [this](const SnmpNotification&) -> boost::shared_ptr<SnmpChannel> {
            ++snmpOpens;
            return boost::make_shared<Snmp>(this);
        };
        return c;
    }

    struct EventLog : EventLogChannel {
        explicit EventLog(Recorder* r) : r(r) {}
        void Write(uint32_t level, uint32_t category, uint32_t id, const std::u16string& text) override
        {
            r->written.push_back({"eventlog", level, category, id, text});
        }
        Recorder* r;
    };
    struct Snmp : SnmpChannel {
        explicit Snmp(Recorder* r) : r(r) {}
        void Trace(uint32_t level, uint32_t source, uint32_t code, const std::u16string& text) override
        {
            r->written.push_back({"snmp", level, source, code, text});
        }
        Recorder* r;
    };
};

SnmpNotification SnmpOn(uint32_t level)
{
    SnmpNotification s;
    s.CommonTrace = TraceSettings(true, level, true);
    s.Address = u"127.0.0.1";
    return s;
}

class TracerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LogsTesting::LoadShippedTexts()); }
    Recorder recorder;
};

TEST_F(TracerTest, DefaultsOpenNothing)
{
    SystemTracerImpl tracer(recorder.Channels());
    tracer.ConfigureEventLog(TraceSettings());
    tracer.ConfigureSnmp(SnmpNotification());
    tracer.Trace(5, 179, 1, u"nothing");
    EXPECT_TRUE(recorder.written.empty());
    EXPECT_EQ(0, recorder.eventLogOpens + recorder.snmpOpens);
}

TEST_F(TracerTest, TheEventLogTakesItsLevelAndUpAndSnmpTakesEverything)
{
    SystemTracerImpl tracer(recorder.Channels());
    tracer.ConfigureEventLog(TraceSettings(true, 3, true));
    tracer.ConfigureSnmp(SnmpOn(4));
    tracer.Trace(2, 179, 7, u"below");
    tracer.Trace(3, 179, 8, u"warning");
    tracer.Trace(4, 180, 9, u"error");

    EXPECT_EQ(u"Vornite Plate Marshal", recorder.sourceName);
    std::vector<std::string> seen;
    for (const Written& w : recorder.written)
        seen.push_back(w.channel + " " + std::to_string(w.level) + " " + std::to_string(w.category) + " " +
                       std::to_string(w.id) + " " + Common::WideToUtf8(w.text));
    const std::vector<std::string> expected = {
        "snmp 2 179 7 below",
        "eventlog 3 179 1 Код ошибки: 8\nwarning",
        "snmp 3 179 8 warning",
        "eventlog 4 180 1 Код ошибки: 9\nerror",
        "snmp 4 180 9 error",
    };
    EXPECT_EQ(expected, seen);

    tracer.ConfigureEventLog(TraceSettings(false, 1, true));
    recorder.written.clear();
    tracer.Trace(5, 179, 1, u"after");
    ASSERT_EQ(1u, recorder.written.size());
    EXPECT_EQ("snmp", recorder.written[0].channel);
}

TEST_F(TracerTest, AnEventLogThatCannotOpenIsThrownAndStaysClosed)
{
    recorder.eventLogFails = true;
    SystemTracerImpl tracer(recorder.Channels());
    EXPECT_THROW(tracer.ConfigureEventLog(TraceSettings(true, 1, true)), Common::Error);
    tracer.Trace(5, 179, 1, u"x");
    EXPECT_TRUE(recorder.written.empty());
}

TEST_F(TracerTest, TaskNoticesUseTheTasksOwnSettings)
{
    boost::shared_ptr<TaskManagement::ResultNotifier> notifier = CreateTaskResultNotifier(recorder.Channels());
    notifier->Notify(TraceSettings(true, 4, false), SnmpNotification(), 4, 144, 3, u"failed");
    notifier->Notify(TraceSettings(true, 4, false), SnmpNotification(), 3, 144, 4, u"warned");
    ASSERT_EQ(1u, recorder.written.size());
    EXPECT_EQ(u"Код ошибки: 3\nfailed", recorder.written[0].text);
    EXPECT_EQ(144u, recorder.written[0].category);
}

using Events = LogsTesting::SubscribedEvents;
using Configuration = LogsTesting::GeneralConfigurationSource;
using LogsTesting::ConfigurationSaved;

TEST_F(TracerTest, TheGeneralConfigurationIsAppliedAtStartAndOnItsOwnSavesOnly)
{
    Core::ComponentManager manager;
    Events* events = new Events;
    Configuration* configuration = new Configuration;
    manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(events));
    manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(configuration));
    configuration->general.EventTrace.WindowsEventLog = TraceSettings(true, 3, true);

    {
        ConfiguredSystemTracer tracer(&manager, recorder.Channels());
        EXPECT_EQ(1, recorder.eventLogOpens);
        EXPECT_EQ(std::list<uint32_t>{1}, configuration->asked);
        EXPECT_FALSE(configuration->askedDefaults);
        EXPECT_EQ(0, recorder.snmpOpens);
        ASSERT_EQ(1u, events->handlers.count(11));
        EventManagement::EventHandler* handler = events->handlers[11];

        configuration->general.EventTrace.Snmp = SnmpOn(1);
        EXPECT_TRUE(handler->Handle(ConfigurationSaved(0)).IsSuccess());
        EXPECT_EQ(1, recorder.eventLogOpens);
        EXPECT_EQ(0, recorder.snmpOpens);

        EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
        EXPECT_EQ(2, recorder.eventLogOpens);
        EXPECT_EQ(1, recorder.snmpOpens);
        EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
        EXPECT_EQ(3, recorder.eventLogOpens) << "a save recreates the channels even when nothing changed";

        // A configuration that cannot be read leaves the channels as they are.
        configuration->failure = Common::Error(1, 0xb60004);
        EXPECT_TRUE(handler->Handle(ConfigurationSaved(1)).IsSuccess());
        tracer.Trace(3, 179, 2, u"still");
        EXPECT_EQ(2u, recorder.written.size());

        EventManagement::Event other;
        other.Type = 11;
        other.SubType = 2;
        EXPECT_EQ(0x840007u, handler->Handle(boost::make_shared<EventManagement::Event>(other)).Code());
    }
    EXPECT_EQ(0u, events->handlers.count(11));
}

TEST_F(TracerTest, AnEventSourceThatCannotOpenDoesNotFailTheConstruction)
{
    Core::ComponentManager manager;
    Configuration* configuration = new Configuration;
    manager.RegisterComponent(std::unique_ptr<ComponentManagement::Component>(configuration));
    configuration->general.EventTrace.WindowsEventLog = TraceSettings(true, 1, true);
    configuration->general.EventTrace.Snmp = SnmpOn(1);
    recorder.eventLogFails = true;
    ConfiguredSystemTracer tracer(&manager, recorder.Channels());
    tracer.Trace(4, 179, 1, u"to snmp");
    ASSERT_EQ(1u, recorder.written.size());
    EXPECT_EQ("snmp", recorder.written[0].channel);
}

TEST_F(TracerTest, TheSystemLogGetsTheMessage)
{
    CommonTesting::TempDir dir;
    ASSERT_TRUE(dir.Make("tracer-syslog-"));
    const std::string path = dir.Path() + "/log";
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ::setenv("AGENT_SYSLOG_SOCKET", path.c_str(), 1);

    {
        SystemTracerImpl tracer;
        tracer.ConfigureEventLog(TraceSettings(true, 3, true));
        tracer.Trace(2, 179, 1, u"not this");
        tracer.Trace(4, 179, 42, u"Задание не выполнено");
    }
    ::unsetenv("AGENT_SYSLOG_SOCKET");

    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&p, 1, 10000));
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    const std::string packet(buffer, static_cast<size_t>(n));
    // Facility daemon (3), severity error (3): priority 27.
    EXPECT_EQ(0u, packet.find("<27>")) << packet;
    EXPECT_NE(std::string::npos, packet.find("category 179, event 1: Код ошибки: 42")) << packet;
    EXPECT_NE(std::string::npos, packet.find("Задание не выполнено")) << packet;
    EXPECT_EQ(std::string::npos, packet.find("not this"));
}

}  // namespace
