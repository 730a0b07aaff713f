// agent-acceptor: the process that accepts the agent's network connections. The agent
// module never listens on TCP itself: this program listens on "ServerTCPPort" (HKLM
// "SOFTWARE\Vornite\Network", 9876 unless set) and on the agent pipe "VorniteAgent", answers
// each caller's connect-time exchange (encryption, the services asked for, who the caller
// is; docs/formats.md, "Connect-time exchange") and hands the accepted connection to the
// agent through its socket-transfer pipe "add_qrv_pipe" with the caller's identity
// (docs/formats.md, "Socket-transfer pipe exchange"). The host starts it beside the module,
// under the account that the agent lets hand over sockets ("TransferPipeUser", by default
// the agent's own).
//
//   agent-acceptor [--state DIR] [--parent PID]
//
// The state directory is the agent's (DIR, else AGENT_STATE_DIR, else the default). Once
// listening it prints "agent-acceptor: listening on port N" and runs until SIGINT or
// SIGTERM. With --parent (the host passes its own pid) it also stops when that process
// ends, however it ends: a host killed outright must not leave the port held. What it logs
// (refused callers and logons among them) goes to standard error and to the system log.
//
// The accept threads only accept. Each caller is answered on a thread of its own, within
// "AcceptorConnectTimeout" (HKLM "SOFTWARE\Vornite\Connectivity", 10 s) from its
// connection, so that a silent caller holds up no other; at most "AcceptorCallerLimit"
// (64) TCP callers are in their exchange at once, and a new one beyond that closes the one
// that has kept the acceptor waiting longest (connectivity/acceptor_settings.h). Password
// logons go through the logon throttle (connectivity/logon_throttle.h): once an account or
// an address has had too many refusals, its next attempts wait on their own threads before
// PAM is asked. SSL is served with the certificate "UseCertificate" names, else with the
// one the agent issued itself (security/server_certificate.h), read for each caller that
// asks for SSL (security/connection_trust.h); without one only anonymous suites are. A
// client that offers only anonymous suites gets them unless "AllowAnonymousSuites" is 0. A
// password is checked by PAM (service "agent"). Kerberos logons (Negotiate) are accepted
// with the keys of the keytab file "KerberosKeytab" (HKLM "SOFTWARE\Vornite\Network", also
// read for each caller); when it is not set the description of this computer leaves
// Negotiate out of its methods, and callers choose the password logon. Without the rights
// to change its ids (CAP_SETUID, CAP_SETGID) it can present only its own user to the
// agent, and refuses other callers. The network browsers' computer query is answered with
// this computer's description (files/network/this_computer.h).
#include "common/bytes.h"
#include "common/error.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/win32_system_log.h"
#include "connectivity/acceptor_settings.h"
#include "connectivity/connect_answerer.h"
#include "connectivity/connector_error.h"
#include "connectivity/connector_settings.h"
#include "connectivity/encryption_negotiation.h"
#include "connectivity/local_pipe.h"
#include "connectivity/logon_throttle.h"
#include "files/network/this_computer.h"
#include "network/handle_passing.h"
#include "network/network_settings.h"
#include "network/pipe.h"
#include "network/pipe_listener.h"
#include "network/ssl/client_auth.h"
#include "network/ssl/ssl_stream.h"
#include "network/stream_socket.h"
#include "platform/descriptor.h"
#include "platform/net_address.h"
#include "platform/password_check.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"
#include "platform/token.h"
#include "security/connection_trust.h"

#include <boost/make_shared.hpp>

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

const char kTransferPipe[] = "add_qrv_pipe";
const uint32_t kOpeningValue = 2;
const uint16_t kPipeVersion = 2;
const uint8_t kNoToken = 0;
const uint8_t kSystemToken = 1;
// The tag of its lines in the system log.
const char16_t kLogName[] = u"agent-acceptor";

void Log(uint32_t level, const std::string& text)
{
    Common::Trace::LogMessageA(level, Connectivity::kConnectorTraceSource, 0, text.c_str());
}

std::string ErrorText(const Common::Error& e)
{
    char code[16];
    std::snprintf(code, sizeof code, "%X", e.Code());
    return Common::WideToUtf8(Common::ErrorLongText(e)) + " (0x" + code + ")";
}

void LogError(const std::string& what, const Common::Error& e)
{
    Log(Common::Trace::kError, what + ": " + ErrorText(e));
}

// A name a caller chose, quoted for a log line: control characters and quotes as \xNN, so
// that no caller can make a line look like two.
std::string Quoted(const std::string& name)
{
    std::string out = "'";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\'' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

std::string Seconds(std::chrono::milliseconds ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

// The keytab of the Kerberos logons; empty when none is set.
std::string KerberosKeytab()
{
    std::u16string path;
    if (Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, Network::kNetworkSettingsKey, 0, u"KerberosKeytab", path)
            .IsFailure())
        return std::string();
    return Common::WideToUtf8(path);
}

// The opening, the version, the caller's identity and the socket itself: in its SSL form
// when the SSL stream stays, else plain.
void HandOver(Network::Pipe& pipe, Connectivity::AnsweredCaller& caller)
{
    std::vector<uint8_t> head;
    Common::PutU32(head, kOpeningValue);
    Common::PutU32(head, sizeof kPipeVersion);
    Common::PutU16(head, kPipeVersion);
    const bool user = caller.identity == Connectivity::CallerIdentity::kUser && caller.token;
    Common::PutU8(head, user ? kSystemToken : kNoToken);
    if (!pipe.Write(head.data(), head.size())) {
        Log(Common::Trace::kError, "The agent closed its transfer pipe; the connection is closed.");
        return;
    }
    if (user)
        Network::SendIdentity(pipe, *caller.token);
    // The descriptor in flight is the agent's once sent: ours is closed when we return.
    Network::WriteTransferredSocket(pipe, *caller.stream);
}

// One caller in its connect exchange. The socket is shared with the stream the exchange
// runs on, so that closing the caller from another thread never meets a socket already
// gone.
struct Caller {
    Caller(const std::string& from, std::unique_ptr<Network::StreamSocket> stream, uint32_t timeoutMs)
        : address(from), socket(std::move(stream)),
          fd(socket->GetDescriptor() ? socket->GetDescriptor()->Get() : -1), came(Clock::now()),
          deadline(came + std::chrono::milliseconds(timeoutMs))
    {
    }
    // Bytes of the caller wait to be read: it has not kept the acceptor waiting, whatever
    // its thread has read so far. (Once the exchange hands the socket on, the number may
    // name another socket; that only makes the caller look busy.)
    bool HasUnread() const
    {
        return fd >= 0 && Platform::WaitDescriptor(fd, false, nullptr, 0) == Platform::WaitResult::kReady;
    }
    // A whole read of the exchange (a frame's length or body, an SSL record's header or
    // body) arrived.
    void Heard()
    {
        heard.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        spoke.store(true, std::memory_order_release);
    }

    const std::string address;
    const std::shared_ptr<Network::StreamSocket> socket;
    const int fd;
    const Clock::time_point came;
    const Clock::time_point deadline;
    std::atomic<bool> spoke{false};
    std::atomic<Clock::rep> heard{0};
    // Under the table's lock.
    bool closed = false;
    bool evicted = false;
    // The caller's own thread's: the user of its password logon, and whether the refusal
    // of that logon is logged already.
    std::string user;
    bool refusalLogged = false;
};

// The stream a caller's exchange runs on: its socket, with every whole read noted.
class CallerStream : public Network::ForwardingStreamSocket {
public:
    explicit CallerStream(std::shared_ptr<Caller> caller) : m_caller(std::move(caller)) {}
    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override
    {
        const size_t got = m_caller->socket->ReadAll(a1, n1, a2, n2, partial);
        if (got > 0 && (partial || got == n1 + n2))
            m_caller->Heard();
        return got;
    }

protected:
    Network::StreamSocket& Target() override { return *m_caller->socket; }

private:
    const std::shared_ptr<Caller> m_caller;
};

// The callers in their connect exchange. At most `limit` TCP callers are counted; a new one
// beyond that closes the counted caller that has kept the acceptor waiting longest: one
// that has not sent a whole read yet and has nothing waiting to be read (the first of
// those to come), else the one whose last whole read lies furthest back. So connections
// that say nothing, or trickle a byte now and then, make room for one that talks however
// many come and however fast they are renewed, and accepting never waits.
// The callers of the agent pipe are bounded by its listener; they are here to be closed
// at the end.
class CallerTable {
public:
    explicit CallerTable(size_t limit) : m_limit(limit) {}

    // False once the end has begun (the caller is not entered).
    bool Enter(const std::shared_ptr<Caller>& caller, bool counted)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping)
            return false;
        std::vector<std::shared_ptr<Caller>>& list = counted ? m_counted : m_local;
        if (counted && list.size() >= m_limit) {
            auto victim = KeptWaitingLongest(list);
            Close(**victim, true);
            list.erase(victim);
        }
        list.push_back(caller);
        return true;
    }
    void Leave(const std::shared_ptr<Caller>& caller)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto* list : {&m_counted, &m_local}) {
            auto it = std::find(list->begin(), list->end(), caller);
            if (it != list->end())
                list->erase(it);
        }
    }
    bool Evicted(const Caller& caller)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return caller.evicted;
    }
    bool Closed(const Caller& caller)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return caller.closed;
    }
    // Waits on the caller's thread until `until`; false when the caller was closed, its
    // deadline came first or the end began.
    bool WaitUntil(const Caller& caller, Clock::time_point until)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        const Clock::time_point end = std::min(until, caller.deadline);
        m_changed.wait_until(hold, end, [&] { return caller.closed || m_stopping; });
        return !caller.closed && !m_stopping && until <= caller.deadline && Clock::now() >= until;
    }
    // Closes every caller; none comes in any more.
    void CloseAll()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        for (auto* list : {&m_counted, &m_local}) {
            for (const auto& c : *list)
                Close(*c, false);
            list->clear();
        }
    }

private:
    // The list is in the order the callers came: the first silent one (that has not sent a
    // whole read, and has nothing unread either) came first; without one, the talker heard
    // from longest ago.
    static std::vector<std::shared_ptr<Caller>>::iterator KeptWaitingLongest(std::vector<std::shared_ptr<Caller>>& list)
    {
        auto talker = list.end();
        for (auto it = list.begin(); it != list.end(); ++it) {
            const Caller& c = **it;
            if (!c.spoke.load(std::memory_order_acquire)) {
                if (!c.HasUnread())
                    return it;
                continue;
            }
            if (talker == list.end() ||
                c.heard.load(std::memory_order_relaxed) < (*talker)->heard.load(std::memory_order_relaxed))
                talker = it;
        }
        // Every caller has something unread: the first to come goes.
        return talker != list.end() ? talker : list.begin();
    }
    void Close(Caller& caller, bool evicted)
    {
        caller.closed = true;
        caller.evicted = evicted;
        caller.socket->Interrupt();
        m_changed.notify_all();
    }

    const size_t m_limit;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Caller>> m_counted;
    std::vector<std::shared_ptr<Caller>> m_local;
    bool m_stopping = false;
};

// The caller that the current thread answers; null on any other thread.
thread_local Caller* t_answering = nullptr;

// Every password check of the acceptor goes through the throttle: an attempt it holds back
// waits on its caller's thread, and ends early when the caller is closed or reaches its
// deadline (PAM is then not asked). Every refusal is logged with the caller's address and
// the user, never the password.
class LogonWatch : public Platform::PasswordCheckWatch {
public:
    LogonWatch(CallerTable& table, const Connectivity::LogonThrottleSettings& settings)
        : m_table(table), m_settings(settings), m_throttle(settings)
    {
    }

    bool Before(const std::string& user) override
    {
        Caller* caller = t_answering;
        const std::string from = caller ? caller->address : std::string("an unknown caller");
        t_attempt = m_throttle.Begin(caller ? caller->address : std::string(), user);
        if (caller)
            caller->user = user;
        if (t_attempt.wait.count() == 0)
            return true;
        Log(Common::Trace::kWarning, "The password logon of " + Quoted(user) + " from " + from + " waits " +
                                         Seconds(t_attempt.wait) + ": " + std::to_string(t_attempt.accountRefusals) +
                                         " logons of the account and " + std::to_string(t_attempt.sourceRefusals) +
                                         " from the address were refused within " + Seconds(m_settings.window) + ".");
        const Clock::time_point until = Clock::now() + t_attempt.wait;
        bool waited;
        if (caller) {
            waited = m_table.WaitUntil(*caller, until);
        } else {
            std::this_thread::sleep_until(until);
            waited = true;
        }
        if (waited)
            return true;
        m_throttle.End(t_attempt, false);
        Log(Common::Trace::kInformation, "The password logon of " + Quoted(user) + " from " + from +
                                             " was not checked: the connection was closed during its wait.");
        return false;
    }

    void After(const std::string& user, uint32_t error, int pamResult) override
    {
        // A logon service that fails is no guess of the caller's.
        const bool refused =
            error != 0 && error != Platform::kErrorGenFailure && error != Platform::kErrorNotEnoughMemory;
        m_throttle.End(t_attempt, refused);
        if (error == 0)
            return;
        Caller* caller = t_answering;
        Log(Common::Trace::kWarning, "The password logon of " + Quoted(user) + " from " +
                                         (caller ? caller->address : std::string("an unknown caller")) +
                                         " was refused: " + Platform::PasswordCheckErrorText(error) + " (PAM " +
                                         std::to_string(pamResult) + ").");
        if (caller)
            caller->refusalLogged = true;
    }

private:
    static thread_local Connectivity::LogonThrottle::Attempt t_attempt;

    CallerTable& m_table;
    const Connectivity::LogonThrottleSettings m_settings;
    Connectivity::LogonThrottle m_throttle;
};

thread_local Connectivity::LogonThrottle::Attempt LogonWatch::t_attempt;

// Counts the threads that answer TCP callers, so that the end can wait for them.
class Running {
public:
    void Add()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_count;
    }
    void Done()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        --m_count;
        m_changed.notify_all();
    }
    // True when every thread was done within the time.
    bool WaitForNone(int ms)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_count == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_count = 0;
};

class Acceptor : public Network::PipeHandler {
public:
    Acceptor() : m_callerLimit(Connectivity::AcceptorCallerLimit()), m_table(m_callerLimit)
    {
        Network::LoadEncryptionOptions(m_settings.options);
        m_settings.services[35] = Connectivity::ServiceEntry{1, 2, 1};
        // A client certificate the agent would refuse when the stream is handed over is
        // refused here, in the exchange, where the client reads why.
        m_settings.judgeCertificate = [](Network::CertificateObject& certificate) {
            return SecurityManagement::JudgeClientCertificate(certificate, 35);
        };
        m_settings.timeoutMs = Connectivity::AcceptorConnectTimeoutMs();
        m_settings.maxFrame = Connectivity::ConnectFrameLimit();
        const Platform::TokenRef own = Platform::ProcessToken();
        const uint32_t ownUid = own ? own->uid : static_cast<uint32_t>(::geteuid());
        const bool mayChangeIds = own && own->HasCapability(CAP_SETUID) && own->HasCapability(CAP_SETGID);
        m_settings.mayPresent = [ownUid, mayChangeIds](uint32_t uid) { return mayChangeIds || uid == ownUid; };
        m_watch = std::make_shared<LogonWatch>(m_table, Connectivity::ReadLogonThrottleSettings());
        Platform::SetPasswordCheckWatch(m_watch);
    }
    ~Acceptor() override { Platform::SetPasswordCheckWatch(nullptr); }

    // The network browsers' computer query is answered with this computer's name, the
    // port callers reach it on, what it takes and its services. Set before serving.
    void Describe(uint16_t port, bool pipe)
    {
        FileManagement::ThisComputer me;
        me.tcpPort = port;
        me.services = m_settings.services;
        uint16_t attributes = Connectivity::kPeerExchangesOptions | Network::kAuthMethodCertificate;
        // Passwords are taken inside SSL only.
        if (m_settings.options.ServerEncryption != 0)
            attributes |= Connectivity::kPeerCanEncrypt | Network::kAuthMethodNtlm;
        if (pipe)
            attributes |= Network::kAuthMethodLocalPipe;
        me.attributes = attributes;
        // Kerberos needs no SSL, only a keytab; without one callers take the password logon.
        m_settings.describe = [me](uint16_t filter, std::vector<uint8_t>& out) {
            FileManagement::ThisComputer now = me;
            if (!KerberosKeytab().empty())
                now.attributes |= Network::kAuthMethodNegotiate;
            return FileManagement::DescribeThisComputer(now, filter, out);
        };
    }

    // One TCP caller, entered at once and answered on a thread of its own.
    void Accepted(std::unique_ptr<Network::SocketDescriptor> connection)
    {
        std::string from = "an unknown address";
        Network::SocketAddress peer;
        std::string text;
        if (connection->GetPeerAddress(peer) && peer.GetHostName(text))
            from = text;
        std::unique_ptr<Network::StreamSocket> socket = Network::CreateInterruptibleSocket(std::move(connection));
        if (!socket)
            return;
        auto caller = std::make_shared<Caller>(from, std::move(socket), m_settings.timeoutMs);
        if (!m_table.Enter(caller, true))
            return;
        m_running.Add();
        try {
            std::thread([this, caller] {
                t_answering = caller.get();
                Answer(std::unique_ptr<Network::StreamSocket>(new CallerStream(caller)), nullptr, caller);
                t_answering = nullptr;
                m_running.Done();
            }).detach();
        } catch (const std::system_error& x) {
            m_table.Leave(caller);
            m_running.Done();
            Log(Common::Trace::kError, "The connection from " + from + " is closed: no thread answers it (" +
                                           x.what() + ").");
        }
    }

    // A caller of the agent pipe, on the listener's thread for it.
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        Platform::TokenRef peer;
        std::unique_ptr<Network::StreamSocket> stream = Connectivity::PipeClientStream(std::move(pipe), peer);
        if (!stream)
            return;
        auto caller = std::make_shared<Caller>("the agent pipe (user " + std::to_string(peer->uid) + ")",
                                               std::move(stream), m_settings.timeoutMs);
        if (!m_table.Enter(caller, false))
            return;
        t_answering = caller.get();
        Answer(std::unique_ptr<Network::StreamSocket>(new CallerStream(caller)), peer, caller);
        t_answering = nullptr;
    }
    void OnError(const Common::Error& error) override { LogError("The agent pipe failed", error); }

    // Closes every caller still in its exchange.
    void CloseCallers() { m_table.CloseAll(); }
    // True when every TCP caller's thread has ended within the time.
    bool WaitForCallers(int ms) { return m_running.WaitForNone(ms); }

private:
    void Answer(std::unique_ptr<Network::StreamSocket> stream, const Platform::TokenRef& pipePeer,
                const std::shared_ptr<Caller>& caller)
    {
        // Closed before its thread came to it (a burst of new callers): nothing to read or
        // answer.
        if (m_table.Closed(*caller)) {
            m_table.Leave(caller);
            LogRefusal(*caller, Common::Error());
            return;
        }
        try {
            Connectivity::AnswererSettings settings = m_settings;
            settings.readTls = [](boost::shared_ptr<Network::SSLCredentials>& certificate, bool& allowAnonymous,
                                  bool& allowStaticRsa) {
                certificate = SecurityManagement::ReadServerCredentials();
                allowAnonymous = Connectivity::AnonymousSuitesAllowed();
                allowStaticRsa = Connectivity::StaticRsaSuitesAllowed();
            };
            settings.kerberosKeytab = KerberosKeytab();
            // The agent is there when its transfer pipe opens; the pipe then carries the
            // accepted connection.
            std::unique_ptr<Network::Pipe> transfer;
            settings.serviceRunning = [&transfer] {
                transfer = Network::Pipe::Open(kTransferPipe);
                return transfer != nullptr;
            };
            Connectivity::AnsweredCaller answered;
            Common::Error e = Connectivity::AnswerConnect(std::move(stream), pipePeer, settings, answered);
            m_table.Leave(caller);
            if (e.IsFailure()) {
                LogRefusal(*caller, e);
                return;
            }
            if (answered.probe || !answered.stream || !transfer)
                return;
            HandOver(*transfer, answered);
        } catch (const Common::Error& e) {
            m_table.Leave(caller);
            LogError("The connection from " + caller->address + " cannot be handed over", e);
        } catch (const std::exception& x) {
            m_table.Leave(caller);
            Log(Common::Trace::kError,
                "The connection from " + caller->address + " cannot be handed over: " + x.what());
        }
    }

    void LogRefusal(const Caller& caller, const Common::Error& e)
    {
        if (m_table.Evicted(caller)) {
            Log(Common::Trace::kWarning,
                "The connection from " + caller.address + " was closed in its connect exchange for a new caller: " +
                    std::to_string(m_callerLimit) + " callers were being answered, and it had " +
                    (caller.spoke.load() ? "said least of late." : "sent nothing yet."));
            return;
        }
        // Closed at the end, or its password refusal logged already.
        if (m_table.Closed(caller) || caller.refusalLogged)
            return;
        const std::string user = caller.user.empty() ? std::string() : " (user " + Quoted(caller.user) + ")";
        if (e.Code() == Connectivity::ConnectorError::kAuthenticationFailed)
            Log(Common::Trace::kWarning,
                "The connection from " + caller.address + user + " was refused: " + ErrorText(e));
        else
            Log(Common::Trace::kInformation,
                "The connect exchange of " + caller.address + user + " ended without a connection: " + ErrorText(e));
    }

    Connectivity::AnswererSettings m_settings;
    const size_t m_callerLimit;
    CallerTable m_table;
    Running m_running;
    std::shared_ptr<LogonWatch> m_watch;
};

// Accepts until `stopping`. A failure to accept (no descriptor or memory left for a
// moment) does not end the accepting: it goes on a moment later.
void Serve(Network::TCPListener& listener, Acceptor& acceptor, const std::atomic<bool>& stopping)
{
    bool failing = false;
    while (!stopping.load()) {
        std::unique_ptr<Network::SocketDescriptor> connection = listener.Accept(-1);
        if (connection) {
            failing = false;
            acceptor.Accepted(std::move(connection));
            continue;
        }
        if (stopping.load())
            return;
        if (!failing)
            Log(Common::Trace::kError, "A connection cannot be accepted now; accepting goes on in a moment.");
        failing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::unique_ptr<Network::TCPListener> Listen(int family, uint16_t port)
{
    Platform::SockAddr any = Platform::MakeAnyAddress(family, port);
    try {
        // The longest queue the system allows: a burst of connections waits there for the
        // accept thread rather than being turned away.
        return std::unique_ptr<Network::TCPListener>(new Network::TCPListener(Network::SocketAddress(any), SOMAXCONN));
    } catch (const Common::Error& e) {
        LogError(family == Network::kFamilyIPv4 ? "No IPv4 listener" : "No IPv6 listener", e);
        return nullptr;
    }
}

// The sinks of what it logs: standard error, and the system log where there is one.
class LogSinks {
public:
    LogSinks()
    {
        Add(boost::make_shared<Common::StreamTraceSink>(2));
        try {
            Add(boost::make_shared<Win32SystemLog>(kLogName));
        } catch (const Common::Error&) {
            // No system log here: standard error alone.
        }
    }
    ~LogSinks()
    {
        for (const auto& sink : m_sinks)
            Common::CompositeTraceLogic::Unregister(sink);
    }
    LogSinks(const LogSinks&) = delete;
    LogSinks& operator=(const LogSinks&) = delete;

private:
    void Add(const boost::shared_ptr<Common::Trace::Sink>& sink)
    {
        Common::CompositeTraceLogic::Register(sink);
        m_sinks.push_back(sink);
    }
    std::vector<boost::shared_ptr<Common::Trace::Sink>> m_sinks;
};

}  // namespace

int main(int argc, char** argv)
{
    long parent = 0;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            Platform::SetStateDirectory(argv[++i]);
        } else if (std::strcmp(argv[i], "--parent") == 0 && i + 1 < argc &&
                   (parent = std::strtol(argv[i + 1], &end, 10)) > 0 && *end == '\0') {
            ++i;
        } else {
            std::fprintf(stderr, "usage: agent-acceptor [--state DIR] [--parent PID]\n");
            return 2;
        }
    }
    // Block the stop signals in every thread; this one waits for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    LogSinks sinks;
    Common::Trace::SetThreshold(Common::Trace::ThresholdSetting());
    if (parent > 0) {
        // The parent's end is a SIGTERM, taken by the wait below like any other. Asked for
        // first and checked after, so that a parent gone in between is seen too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != static_cast<pid_t>(parent)) {
            Log(Common::Trace::kInformation, "The process that started the acceptor has ended.");
            return 0;
        }
    }
    // A peer that goes while we write must not end the program.
    signal(SIGPIPE, SIG_IGN);

    Network::ComputerBrowserConfig settings;
    Network::LoadNetworkSettings(settings, false);
    const uint16_t port = static_cast<uint16_t>(settings.ServerTCPPort);

    // The roots that verify peers and the certificate this end presents.
    SecurityManagement::InstallConnectionTrust();
    std::unique_ptr<Acceptor> acceptor(new Acceptor);
    std::vector<std::unique_ptr<Network::TCPListener>> listeners;
    if (std::unique_ptr<Network::TCPListener> v4 = Listen(Network::kFamilyIPv4, port))
        listeners.push_back(std::move(v4));
    // Port 0 lets the system choose; the IPv6 listener then takes the same port.
    const uint16_t bound = listeners.empty() ? port : listeners[0]->LocalAddress().GetPort();
    if (std::unique_ptr<Network::TCPListener> v6 = Listen(Network::kFamilyIPv6, bound))
        listeners.push_back(std::move(v6));
    if (listeners.empty())
        return 1;

    // Local callers may reach the agent through its pipe; the pipe's peer credentials say
    // who they are, so every local user may connect.
    Network::PipeListenerOptions pipeOptions;
    pipeOptions.socketMode = 0666;
    // The description is complete before the first caller of either kind can be answered,
    // since each caller's answer copies the acceptor's settings.
    const uint16_t listening = listeners[0]->LocalAddress().GetPort();
    std::unique_ptr<Network::PipeListener> pipe;
    if (!settings.optionText.empty()) {
        try {
            pipe = Network::CreatePipeListener(settings.optionText, *acceptor, pipeOptions);
            acceptor->Describe(listening, true);
            pipe->Start();
        } catch (const Common::Error& e) {
            LogError("No agent pipe", e);
            pipe.reset();
        }
    }
    if (!pipe)
        acceptor->Describe(listening, false);
    std::printf("agent-acceptor: listening on port %u\n",
                static_cast<unsigned>(listeners[0]->LocalAddress().GetPort()));
    std::fflush(stdout);

    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    for (auto& l : listeners)
        threads.emplace_back([&l, &acceptor, &stopping] { Serve(*l, *acceptor, stopping); });
    int signal = 0;
    sigwait(&stop, &signal);
    stopping.store(true);
    for (auto& l : listeners)
        l->Interrupt();
    for (auto& t : threads)
        t.join();
    acceptor->CloseCallers();
    if (pipe)
        pipe->Stop();
    // A caller's thread still in PAM ends when PAM returns; the host does not wait that
    // long.
    if (!acceptor->WaitForCallers(3000)) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}
