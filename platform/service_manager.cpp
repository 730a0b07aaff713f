/*
 * Runs a service main function on its own thread and feeds it control codes that arrive as 4-byte
 * messages on a descriptor. StartServiceCtrlDispatcherA blocks in a poll loop; the service thread
 * registers a handler, gets a handle and reports its state through SetServiceStatus. All of them
 * share one Manager under its lock, and changes the loop must notice are followed by a write to an
 * eventfd. A handler must be registered before controls are read, and the loop ends on a stopped
 * status, the return of the main function or a poll failure. Console handlers are a separate list
 * under the same lock.
 */
#include "platform/service_manager.h"

#include "platform/system_error.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

// The lock guards all the other fields. It is not recursive, so service and console handlers are
// called without it.
struct Manager {
    std::mutex lock;
    // -2 until the environment was read; -1 when there is no channel.
    int controlFd = -2;
    // Stays true until the service thread has been joined, so a second dispatcher is refused
    // during shutdown as well.
    bool dispatching = false;
    std::string serviceName;
    ServiceHandlerEx handlerEx = nullptr;
    ServiceHandler handler = nullptr;
    void* context = nullptr;
    // 0 means that no handler is registered; the dispatcher then leaves the control channel
    // unread.
    ServiceStatusHandle handle = 0;
    // Not reset between dispatches, so a handle from an earlier run does not match a later one.
    uintptr_t nextHandle = 1;
    bool stopped = false;
    bool mainEnded = false;
    int wakeFd = -1;  // an eventfd while dispatching
    // Holds accepted reports across dispatches until ClearServiceStatusHistory empties it.
    std::vector<ServiceStatus> history;

    std::vector<ConsoleCtrlHandler> consoleHandlers;
};

Manager& State()
{
    // Never destroyed: a service thread may still report while the process exits.
    static Manager* m = new Manager;
    return *m;
}

// The caller holds the lock. The environment is looked at once and the outcome kept; a value set
// earlier by AttachServiceControl is not -2, so it takes precedence.
int ControlChannel(Manager& m)
{
    if (m.controlFd == -2) {
        m.controlFd = -1;
        const char* env = std::getenv("AGENT_SERVICE_CONTROL_FD");
        // An empty variable would parse as 0 with nothing left over and so select descriptor 0.
        if (env && *env) {
            char* end = nullptr;
            long fd = std::strtol(env, &end, 10);
            // The whole text must be a number that fits an int and names an open descriptor: "7x"
            // is rejected because parsing stops at the x.
            if (*end == '\0' && fd >= 0 && fd <= 0x7FFFFFFF && ::fcntl(static_cast<int>(fd), F_GETFD) != -1)
                m.controlFd = static_cast<int>(fd);
        }
    }
    return m.controlFd;
}

// Callers hold the lock, and the dispatcher sets wakeFd to -1 under it before closing, so the
// write cannot hit a closed or reused descriptor. A negative fd means nobody is waiting.
void Wake(int fd)
{
    if (fd < 0)
        return;
    // An eventfd takes writes of 8 bytes, which are added to its counter.
    uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
}

// The supervisor's socket of the sd_notify protocol: a path, or "@" for an abstract name.
void NotifySupervisor(const char* message)
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return;
    size_t length = std::strlen(path);
    struct sockaddr_un address{};
    if (length >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // An abstract name is delimited by the address size, so the size counts just the bytes used.
    // For "@x" that is the offset of sun_path plus 2, the first byte being the NUL that replaced
    // the "@".
    socklen_t size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length);
    ssize_t n = ::sendto(fd, message, std::strlen(message), MSG_NOSIGNAL,
                         reinterpret_cast<const struct sockaddr*>(&address), size);
    (void)n;
    ::close(fd);
}

struct MainArguments {
    ServiceMainFunction main;
    std::string name;
};

// Taking the arguments by value keeps the name alive on this thread for as long as argv points
// into it.
void RunServiceMain(MainArguments arguments)
{
    char* argv[2] = {&arguments.name[0], nullptr};
    arguments.main(1, argv);
    Manager& m = State();
    std::lock_guard<std::mutex> guard(m.lock);
    // Ends the dispatcher loop even if the service returns without reporting that it stopped.
    m.mainEnded = true;
    Wake(m.wakeFd);
}

// The handler is copied under the lock and called after its release, because it may call
// SetServiceStatus, which takes the same lock. It runs on the dispatcher's thread, so a slow
// handler delays later controls.
void CallHandler(Manager& m, uint32_t control)
{
    ServiceHandlerEx ex;
    ServiceHandler plain;
    void* context;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        ex = m.handlerEx;
        plain = m.handler;
        context = m.context;
    }
    if (ex)
        ex(control, 0, nullptr, context);
    else if (plain)
        plain(control);
}

// Reads the controls that have arrived; false once the channel has ended.
bool ReadControls(Manager& m, int fd, uint8_t (&partial)[4], size_t& have)
{
    uint8_t buffer[64];
    // One read per poll result, so this does not wait for more data. EINTR and EAGAIN leave the
    // channel open for the next round.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    for (ssize_t i = 0; i < n; ++i) {
        // `partial` and `have` belong to the caller and survive between reads. A read of 6 bytes
        // delivers one control and keeps 2 bytes; the next 2 complete the second. The lowest byte
        // comes first, so 04 03 02 01 is 0x01020304.
        partial[have++] = buffer[i];
        if (have == 4) {
            uint32_t control = uint32_t(partial[0]) | uint32_t(partial[1]) << 8 | uint32_t(partial[2]) << 16 |
                               uint32_t(partial[3]) << 24;
            have = 0;
            CallHandler(m, control);
        }
    }
    return true;
}

ServiceStatusHandle Register(const char* name, ServiceHandlerEx ex, ServiceHandler plain, void* context)
{
    Manager& m = State();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!name || (!ex && !plain)) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    // Registration works only while a dispatcher runs, and for the service name it was started
    // with.
    if (!m.dispatching || m.serviceName != name) {
        SetLastError(kErrorServiceDoesNotExist);
        return 0;
    }
    m.handlerEx = ex;
    m.handler = plain;
    m.context = context;
    // Registering again replaces the handler and issues a new handle; SetServiceStatus then
    // rejects the old one.
    m.handle = m.nextHandle++;
    // The loop may be polling wakeFd alone; waking it makes it see the handle and start listening
    // for controls.
    Wake(m.wakeFd);
    SetLastError(kErrorSuccess);
    return m.handle;
}

}  // namespace

// Uses the first table entry. On success it returns after the service thread has ended, not as
// soon as a stop is reported.
bool StartServiceCtrlDispatcherA(const ServiceTableEntry* table)
{
    if (!table || !table[0].name || !table[0].main) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    Manager& m = State();
    int controlFd;
    int wakeFd;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        controlFd = ControlChannel(m);
        if (controlFd < 0) {
            SetLastError(kErrorFailedServiceControllerConnect);
            return false;
        }
        if (m.dispatching) {
            SetLastError(kErrorServiceAlreadyRunning);
            return false;
        }
        // Non-blocking, so emptying the counter in the loop cannot hang.
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            SetLastError(Win32FromErrno(errno));
            return false;
        }
        // The state is reset before the thread starts, since the service may register its handler
        // at once.
        m.dispatching = true;
        m.serviceName = table[0].name;
        m.handlerEx = nullptr;
        m.handler = nullptr;
        m.context = nullptr;
        m.handle = 0;
        m.stopped = false;
        m.mainEnded = false;
        m.wakeFd = wakeFd;
    }
    std::thread main;
    try {
        main = std::thread(RunServiceMain, MainArguments{table[0].main, table[0].name});
    } catch (const std::exception&) {
        // Undoes the start, so that a later call is not refused as already running.
        std::lock_guard<std::mutex> guard(m.lock);
        m.dispatching = false;
        m.wakeFd = -1;
        ::close(wakeFd);
        SetLastError(kErrorNotEnoughMemory);
        return false;
    }

    uint8_t partial[4];
    size_t have = 0;
    bool channelOpen = true;
    for (;;) {
        bool listen;
        {
            std::lock_guard<std::mutex> guard(m.lock);
            if (m.stopped || m.mainEnded)
                break;
            // Controls wait in the channel until there is a handler to give them to.
            listen = channelOpen && m.handle != 0;
        }
        struct pollfd fds[2] = {{wakeFd, POLLIN, 0}, {controlFd, POLLIN, 0}};
        // With a count of 1 the control descriptor is not watched. The wait has no timeout, so
        // changes to stopped, mainEnded or handle must be followed by Wake.
        int rc = ::poll(fds, listen ? 2 : 1, -1);
        if (rc < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            // Reading resets the counter; otherwise poll would keep returning at once.
            uint64_t count;
            ssize_t n = ::read(wakeFd, &count, sizeof count);
            (void)n;
        }
        // POLLHUP and POLLERR also lead to a read, which finds the end of the channel. channelOpen
        // then turns false and the loop goes on with wakeFd alone, as a closed channel would keep
        // poll from waiting.
        if (listen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            channelOpen = ReadControls(m, controlFd, partial, have);
    }
    // Joined without the lock, because the ending service thread needs it to set mainEnded.
    main.join();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.dispatching = false;
        m.handlerEx = nullptr;
        m.handler = nullptr;
        m.handle = 0;
        m.wakeFd = -1;
    }
    ::close(wakeFd);
    SetLastError(kErrorSuccess);
    return true;
}

ServiceStatusHandle RegisterServiceCtrlHandlerExA(const char* name, ServiceHandlerEx handler, void* context)
{
    return Register(name, handler, nullptr, context);
}

ServiceStatusHandle RegisterServiceCtrlHandlerA(const char* name, ServiceHandler handler)
{
    return Register(name, nullptr, handler, nullptr);
}

bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status)
{
    if (!status) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    Manager& m = State();
    {
        std::lock_guard<std::mutex> guard(m.lock);
        // Zero needs its own test because m.handle is 0 before registration. Once stopped has been
        // reported, further reports are refused.
        if (handle == 0 || handle != m.handle || m.stopped) {
            SetLastError(kErrorInvalidHandle);
            return false;
        }
        m.history.push_back(*status);
        if (status->currentState == kServiceStopped) {
            m.stopped = true;
            Wake(m.wakeFd);
        }
    }
    // The supervisor is told after the lock is released, so the socket calls do not hold up other
    // threads. Other states are recorded without a message.
    if (status->currentState == kServiceRunning)
        NotifySupervisor("READY=1");
    else if (status->currentState == kServiceStopPending)
        NotifySupervisor("STOPPING=1");
    SetLastError(kErrorSuccess);
    return true;
}

// Library names match in any case, with or without ".dll", but function names must match exactly.
// The caller must cast the result back to the function's own type before calling it.
void* FindSystemExport(const char* library, const char* name)
{
    if (!library || !name) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    if (::strcasecmp(library, "Advapi32.dll") != 0 && ::strcasecmp(library, "Advapi32") != 0) {
        SetLastError(kErrorModNotFound);
        return nullptr;
    }
    if (std::strcmp(name, "RegisterServiceCtrlHandlerExA") == 0)
        return reinterpret_cast<void*>(&RegisterServiceCtrlHandlerExA);
    if (std::strcmp(name, "RegisterServiceCtrlHandlerA") == 0)
        return reinterpret_cast<void*>(&RegisterServiceCtrlHandlerA);
    if (std::strcmp(name, "SetServiceStatus") == 0)
        return reinterpret_cast<void*>(&SetServiceStatus);
    if (std::strcmp(name, "StartServiceCtrlDispatcherA") == 0)
        return reinterpret_cast<void*>(&StartServiceCtrlDispatcherA);
    SetLastError(kErrorProcNotFound);
    return nullptr;
}

uint32_t GetVersion() { return 10; }

bool SetConsoleCtrlHandler(ConsoleCtrlHandler handler, bool add)
{
    if (!handler) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    Manager& m = State();
    std::lock_guard<std::mutex> guard(m.lock);
    auto& list = m.consoleHandlers;
    if (add) {
        list.push_back(handler);
    } else {
        auto it = std::find(list.rbegin(), list.rend(), handler);
        if (it == list.rend()) {
            SetLastError(kErrorInvalidParameter);
            return false;
        }
        // Removes the latest registration of a handler added more than once. A reverse iterator's
        // base() is one past its element, hence the next(): in [A, B, A], removing A erases index
        // 2.
        list.erase(std::next(it).base());
    }
    SetLastError(kErrorSuccess);
    return true;
}

// Calls the newest handler first and stops at the first that returns non-zero. Working on a copy
// lets a handler add or remove handlers without deadlock or a broken iteration.
bool GenerateConsoleCtrlEvent(uint32_t type)
{
    std::vector<ConsoleCtrlHandler> handlers;
    {
        Manager& m = State();
        std::lock_guard<std::mutex> guard(m.lock);
        handlers = m.consoleHandlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(type) != 0)
            return true;
    return false;
}

// A dispatcher already running keeps the descriptor it copied at its start; the new one counts
// from the next start.
void AttachServiceControl(int fd)
{
    Manager& m = State();
    std::lock_guard<std::mutex> guard(m.lock);
    m.controlFd = fd < 0 ? -1 : fd;
}

// Sends the low byte first, the order ReadControls expects, and goes on after short writes so that
// the 4-byte framing holds. The error is returned and not stored with SetLastError.
uint32_t SendServiceControl(int fd, uint32_t control)
{
    uint8_t bytes[4] = {uint8_t(control), uint8_t(control >> 8), uint8_t(control >> 16), uint8_t(control >> 24)};
    size_t done = 0;
    while (done < sizeof bytes) {
        ssize_t n = ::write(fd, bytes + done, sizeof bytes - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Win32FromErrno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return kErrorSuccess;
}

std::vector<ServiceStatus> ServiceStatusHistory()
{
    Manager& m = State();
    std::lock_guard<std::mutex> guard(m.lock);
    // Returns a copy, made while the lock is held, so later reports do not change what the caller
    // has.
    return m.history;
}

void ClearServiceStatusHistory()
{
    Manager& m = State();
    std::lock_guard<std::mutex> guard(m.lock);
    m.history.clear();
}

}  // namespace Platform
