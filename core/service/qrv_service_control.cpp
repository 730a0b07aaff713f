#include "core/service/qrv_service_control.h"

#include "common/text.h"
#include "common/trace.h"
#include "common/win32_system_log.h"
#include "core/service/install.h"
#include "core/service/server_run.h"
#include "core/service/service_error.h"
#include "network/stream_socket.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace MachineManagement {

const char kBundleName[] = "QRV Bundle";

namespace {

enum : uint64_t {
    kSiteSecondStart = 0x00B9010100000020ull,
    kSiteStartFailed = 0x00B9010100000021ull,
};

// The trace sinks of one run: the system log, and standard error in the console form,
// with the operator's threshold.
class RunSinks {
public:
    explicit RunSinks(bool console)
    {
        Common::Trace::SetThreshold(Common::Trace::ThresholdSetting());
        try {
            Add(boost::make_shared<Win32SystemLog>(Common::Utf8ToWide(kBundleName)));
        } catch (const Common::Error&) {
            // No system log to write to here: the service runs without it.
        }
        if (console)
            Add(boost::make_shared<Common::StreamTraceSink>(2));
    }
    ~RunSinks()
    {
        for (const auto& sink : m_sinks)
            Common::CompositeTraceLogic::Unregister(sink);
    }
    RunSinks(const RunSinks&) = delete;
    RunSinks& operator=(const RunSinks&) = delete;

private:
    void Add(const boost::shared_ptr<Common::Trace::Sink>& sink)
    {
        Common::CompositeTraceLogic::Register(sink);
        m_sinks.push_back(sink);
    }
    std::vector<boost::shared_ptr<Common::Trace::Sink>> m_sinks;
};

}  // namespace

QRVServiceControl::QRVServiceControl(ComponentServerStart start) : m_start(start) {}

QRVServiceControl::~QRVServiceControl()
{
    Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_host.reset();
    m_provider.reset();
}

void QRVServiceControl::Start(int32_t console, Core::StartNotification* notification)
{
    // A second run would replace the service host under the first one's service thread.
    if (m_running.exchange(true)) {
        Common::Trace::LogMessageA(Common::Trace::kError, Core::kServiceHostSource, 0,
                                   "The service is already running: a second start is refused.");
        return;
    }
    try {
        RunSinks sinks(console != 0);
        // After the run, also when it throws, and while the sinks still take what is logged.
        struct StopSteps {
            ~StopSteps() { Core::RunServiceStopSteps(); }
        } stopSteps;
        Run(console, notification);
    } catch (...) {
        Common::Trace::LogError(Common::Trace::kError,
                                Core::CurrentFailure(kSiteStartFailed, Core::ServiceErrorCode::kServerRun));
    }
    m_running.store(false);
}

void QRVServiceControl::Run(int32_t console, Core::StartNotification* notification)
{
    Core::RunServiceStartSteps();
    Core::ServiceHost* host;
    Core::ComponentModelProvider* provider;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (console != 0) {
            const char* const arguments[] = {"/dummy", "-mode", "console"};
            m_start(3, arguments, notification, kBundleName, m_host, m_provider, false);
        } else {
            m_start(0, nullptr, notification, kBundleName, m_host, m_provider, true);
        }
        host = m_host.get();
        provider = m_provider.get();
    }
    if (!host || !provider)
        return;
    // Its failure is logged by ServerRun; the host is not told.
    Common::Error result;
    Core::ServerRun(*host, result, *provider);
}

void QRVServiceControl::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_host)
            m_host->StopServiceObject();
    }
    Network::InterruptAllSockets();
}

}  // namespace MachineManagement
