// agent-host: loads the agent's module, starts its service and stops it on a signal.
//
//   agent-host [--module PATH] [--state DIR] [--service]
//
// The module is libagent.so beside this program unless "--module" names another. The state
// directory is "--state DIR", else the environment's AGENT_STATE_DIR, else
// $XDG_STATE_HOME/vornite-agent or ~/.local/state/vornite-agent; it is made when missing,
// given mode 0711 when it has another (others may only pass through it, to reach the
// agent's local pipe; all that the agent writes there has modes of its own), must be
// writable (the host says when it is read-only) and is locked for this host alone. The
// service runs in its console form, or with "--service" in the form that a service manager
// starts (the host then feeds it the service controls, see platform/service_manager.h).
//
// When agent-acceptor stands beside this program, the host runs it for the time of the
// service, with the host's standard error as its own (what it logs goes to the system log
// too): it accepts the agent's network connections and hands them to the module. Without
// it only local callers reach the agent.
//
// SIGINT and SIGTERM stop the service; once it has stopped the host exits. Output: "QRV
// Bundle started." when the service has started, "QRV Bundle stopped." when it has ended.
// Exit status: 0 after a requested stop; 1 when the service ended by itself or never
// reported its start; 2 when the host could not start (usage, state directory in use, no
// module); 3 when the module registered no add-on (its start-up check failed; the module
// says why on standard error).
#include "core/service/addon.h"
#include "core/service/service_control.h"
#include "platform/child_process.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "platform/service_manager.h"
#include "platform/shared_library.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The service's name, as it reports itself.
const char kServiceName[] = "QRV Bundle";

enum ExitStatus { kStopped = 0, kEndedAlone = 1, kCannotStart = 2, kNoAddon = 3 };

struct Options {
    std::string module;
    std::string state;
    bool service = false;
};

void Say(const std::string& line)
{
    std::string text = line + "\n";
    size_t done;
    Platform::WriteFile(1, text.data(), text.size(), done);
}

int Fail(const std::string& why, int status = kCannotStart)
{
    std::fprintf(stderr, "agent-host: %s\n", why.c_str());
    return status;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--module" || a == "--state") && i + 1 < argc) {
            (a == "--module" ? options.module : options.state) = argv[++i];
        } else if (a == "--service") {
            options.service = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string DefaultModule()
{
    std::string self = RealPath("/proc/self/exe");
    return self.empty() ? std::string() : FolderOf(self) + "/libagent.so";
}

// Makes the state directory when it is missing and gives it its mode when it has another;
// empty, or why it cannot serve. A directory the agent cannot write to is named read-only,
// since that, not its making, is what the operator must mend.
std::string PrepareStateDirectory(const std::string& state)
{
    const mode_t kMode = 0711;
    if (!Platform::CreateDirectories(state))
        return "the state directory " + state + " cannot be made: " + std::strerror(errno);
    struct stat st {};
    if (::stat(state.c_str(), &st) != 0)
        return "the state directory " + state + " cannot be read: " + std::strerror(errno);
    // A read-only file system refuses even a change to the mode it has.
    const int modeError = (st.st_mode & 07777) == kMode || ::chmod(state.c_str(), kMode) == 0 ? 0 : errno;
    const int writeError = ::access(state.c_str(), W_OK) == 0 ? 0 : errno;
    if (modeError == EROFS || writeError == EROFS)
        return "the state directory " + state + " is read-only: its file system is mounted read-only";
    if (writeError != 0)
        return "the state directory " + state + " is read-only for this user (uid " + std::to_string(::geteuid()) +
               "): " + std::strerror(writeError);
    if (modeError != 0)
        return "the state directory " + state + " cannot be given mode 0711: " + std::strerror(modeError);
    return std::string();
}

std::string DefaultStateDirectory()
{
    const char* env = std::getenv("AGENT_STATE_DIR");
    if (env && *env)
        return env;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/vornite-agent";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.local/state/vornite-agent";
}

// agent-acceptor beside the host, run on the same state directory while the service runs.
class Acceptor {
public:
    void Start(const std::string& state)
    {
        std::string self = RealPath("/proc/self/exe");
        Platform::ChildStart start;
        start.program = FolderOf(self) + "/agent-acceptor";
        start.arguments = {"--state", state, "--parent", std::to_string(::getpid())};
        start.shareError = true;
        if (self.empty() || ::access(start.program.c_str(), X_OK) != 0)
            return;
        if (m_child.Start(start) != 0)
            std::fprintf(stderr, "agent-host: %s cannot be started\n", start.program.c_str());
    }
    // SIGTERM, and after a few seconds without its end SIGKILL.
    void Stop()
    {
        if (!m_child.Started())
            return;
        ::kill(m_child.Pid(), SIGTERM);
        bool done = false;
        std::mutex lock;
        std::condition_variable ended;
        std::thread waiter([&] {
            uint32_t code = 0;
            m_child.Wait(code);
            std::lock_guard<std::mutex> g(lock);
            done = true;
            ended.notify_all();
        });
        {
            std::unique_lock<std::mutex> l(lock);
            if (!ended.wait_for(l, std::chrono::seconds(5), [&] { return done; }))
                ::kill(m_child.Pid(), SIGKILL);
        }
        waiter.join();
    }

private:
    Platform::ChildProcess m_child;
};

// Hears the end of the start and wakes the main thread, which waits for signals only.
class Notification : public Core::StartNotification {
public:
    explicit Notification(pthread_t main) : m_main(main) {}
    std::atomic<bool> started{false};
    void Notify(int32_t state) override
    {
        if (state != 1 || started.exchange(true))
            return;
        Say(std::string(kServiceName) + " started.");
        ::pthread_kill(m_main, SIGUSR1);
    }

private:
    pthread_t m_main;
};

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread (the module's too) keeps them blocked
    // and only the wait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&signals, s);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Platform::KeepFreedHeapForReuse();

    Options options;
    if (!ParseOptions(argc, argv, options))
        return Fail("usage: agent-host [--module PATH] [--state DIR] [--service]");

    std::string module = RealPath(options.module.empty() ? DefaultModule() : options.module);
    if (module.empty())
        return Fail("no module at " + (options.module.empty() ? DefaultModule() : options.module));

    std::string state = options.state.empty() ? DefaultStateDirectory() : options.state;
    if (state.empty())
        return Fail("no state directory: give --state DIR");
    const std::string unusable = PrepareStateDirectory(state);
    if (!unusable.empty())
        return Fail(unusable);
    state = RealPath(state);
    Platform::FileLock lock;
    if (!lock.TryLock(state + "/agent.lock", true)) {
        if (Platform::GetLastError() == Platform::kErrorLockViolation)
            return Fail("state directory in use: " + state);
        return Fail("the state directory " + state + " cannot be locked");
    }
    // The module holds its own copy of the platform layer: it learns its state directory,
    // and in the service form its control channel, from the environment.
    ::setenv("AGENT_STATE_DIR", state.c_str(), 1);
    int channel[2] = {-1, -1};
    if (options.service) {
        if (::pipe2(channel, O_CLOEXEC) != 0)
            return Fail(std::string("no control channel: ") + std::strerror(errno));
        ::setenv("AGENT_SERVICE_CONTROL_FD", std::to_string(channel[0]).c_str(), 1);
    }

    std::string detail;
    void* library = Platform::LoadResidentLibrary(module, &detail);
    if (!library)
        return Fail("the module " + module + " cannot be loaded: " + detail);
    auto entry = reinterpret_cast<Core::LoadAddonsFunction>(Platform::FindExport(library, "LoadAddons"));
    if (!entry)
        return Fail("the module " + module + " has no LoadAddons");

    Core::AddonCollection registry;
    entry(&registry);
    if (registry.addons.empty())
        return Fail("no add-on registered", kNoAddon);
    // Asked by the key's text: the module keeps type information of its own.
    const std::string key = typeid(MachineManagement::ServiceControl*).name();
    MachineManagement::ServiceControl* serviceControl = nullptr;
    for (const auto& addon : registry.addons)
        if (!serviceControl)
            serviceControl = static_cast<MachineManagement::ServiceControl*>(addon->FindInterface(key.c_str()));
    if (!serviceControl)
        return Fail("no add-on offers the service control", kNoAddon);

    Acceptor acceptor;
    acceptor.Start(state);

    Notification notification(::pthread_self());
    std::atomic<bool> ended{false};
    pthread_t main = ::pthread_self();
    std::thread starter([&] {
        serviceControl->Start(options.service ? 0 : 1, &notification);
        ended.store(true);
        ::pthread_kill(main, SIGUSR1);
    });

    bool stopRequested = false;
    bool repeated = false;
    auto requestStop = [&] {
        if (options.service)
            Platform::SendServiceControl(channel[1], Platform::kServiceControlStop);
        else
            serviceControl->Stop();
    };
    while (!ended.load()) {
        // A stop that came before the service object existed did nothing: in the console
        // form it is asked again once the start is notified, and then now and then until
        // the service has ended. The service form keeps the control until it can take it.
        bool waiting = stopRequested && notification.started.load() && !options.service;
        siginfo_t info;
        struct timespec limit = {1, 0};
        int s = waiting ? ::sigtimedwait(&signals, &info, &limit) : ::sigwaitinfo(&signals, &info);
        if (s == SIGINT || s == SIGTERM) {
            stopRequested = true;
            requestStop();
        } else if (!ended.load() && stopRequested && notification.started.load() && !options.service &&
                   (s < 0 || !repeated)) {
            repeated = true;
            requestStop();
        }
    }
    starter.join();
    acceptor.Stop();
    if (notification.started.load())
        Say(std::string(kServiceName) + " stopped.");
    // The add-ons go while the module's code is still there (it is never unloaded).
    registry.addons.clear();
    if (channel[0] >= 0) {
        ::close(channel[0]);
        ::close(channel[1]);
    }
    return notification.started.load() && stopRequested ? kStopped : kEndedAlone;
}
