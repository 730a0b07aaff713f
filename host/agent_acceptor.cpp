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
// The accept threads only accept. Each caller is answered by a thread of a pool, within
// "AcceptorConnectTimeout" (HKLM "SOFTWARE\Vornite\Connectivity", 10 s) from its
// connection, so that a silent caller holds up no other; at most "AcceptorCallerLimit"
// (64) callers (TCP and the agent pipe) are in their exchange at once, and a new one beyond
// that closes the one that has kept the acceptor waiting longest, one from an address that
// has had "LogonFailureLimit" refused logons first (connectivity/acceptor_settings.h). The pool has at most that many threads: a caller
// that finds them all busy waits for one, and a thread held by a check that cannot be
// interrupted (PAM) keeps its place until the check returns. Password logons go through
// the logon throttle (connectivity/logon_throttle.h): once an account from an address, or
// an address, has had too many refusals, its next attempts wait on their threads before
// PAM is asked, never so long that the check misses the caller's deadline. Lines that
// callers can make repeat (refusals, closed callers, waits) are written a few a second at
// most, with the number left out. SSL is served with the certificate "UseCertificate" names, else with the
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
#include "common/log_rate_limit.h"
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

#include <openssl/crypto.h>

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
#include <deque>
#include <functional>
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

// The lines of one cause that callers can make repeat as fast as they connect.
struct LimitedLog {
    explicit LimitedLog(const char* cause) : limit(cause, Connectivity::kConnectorTraceSource) {}
    void operator()(uint32_t level, const std::string& text)
    {
        limit.LogMessage(level, Connectivity::kConnectorTraceSource, 0, text);
    }
    Common::LogRateLimit limit;
};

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
    Caller(const std::string& from, const std::string& counted, std::unique_ptr<Network::StreamSocket> stream,
           uint32_t timeoutMs)
        : address(from), source(counted), socket(std::move(stream)),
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
    // What the logon throttle counts it under.
    const std::string source;
    const std::shared_ptr<Network::StreamSocket> socket;
    const int fd;
    const Clock::time_point came;
    const Clock::time_point deadline;
    std::atomic<bool> spoke{false};
    std::atomic<Clock::rep> heard{0};
    // Under the table's lock.
    bool closed = false;
    bool evicted = false;
    // The peer of the agent pipe when the caller came through it (null for TCP).
    Platform::TokenRef pipePeer;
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

// The callers in their connect exchange, TCP and the agent pipe's alike. At most `limit`
// are in it; a new one beyond that closes the caller that has kept the acceptor waiting
// longest: one that has not sent a whole read yet and has nothing waiting to be read (the
// first of those to come), else the one whose last whole read lies furthest back. So
// connections that say nothing, or trickle a byte now and then, make room for one that
// talks however many come and however fast they are renewed, and accepting never waits.
// Callers from addresses that the logon throttle suspects of guessing are closed so first,
// so that a flood of guesses makes room only at its own cost.
class CallerTable {
public:
    typedef std::function<bool(const std::string& source)> Suspected;

    explicit CallerTable(size_t limit) : m_limit(limit) {}

    // Set before the first caller comes.
    void SetSuspected(Suspected suspected) { m_suspected = std::move(suspected); }

    // False once the end has begun (the caller is not entered).
    bool Enter(const std::shared_ptr<Caller>& caller)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping)
            return false;
        if (m_callers.size() >= m_limit) {
            auto victim = KeptWaitingLongest(m_callers, true);
            if (victim == m_callers.end())
                victim = KeptWaitingLongest(m_callers, false);
            Close(**victim, true);
            m_callers.erase(victim);
        }
        m_callers.push_back(caller);
        return true;
    }
    void Leave(const std::shared_ptr<Caller>& caller)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = std::find(m_callers.begin(), m_callers.end(), caller);
        if (it != m_callers.end())
            m_callers.erase(it);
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
        for (const auto& c : m_callers)
            Close(*c, false);
        m_callers.clear();
    }

private:
    // The list is in the order the callers came: the first silent one (that has not sent a
    // whole read, and has nothing unread either) came first; without one, the talker heard
    // from longest ago. With `suspectedOnly`, among the callers from suspected addresses
    // alone (none: the end).
    std::vector<std::shared_ptr<Caller>>::iterator KeptWaitingLongest(std::vector<std::shared_ptr<Caller>>& list,
                                                                      bool suspectedOnly)
    {
        auto talker = list.end();
        bool any = false;
        for (auto it = list.begin(); it != list.end(); ++it) {
            const Caller& c = **it;
            if (suspectedOnly && !(m_suspected && m_suspected(c.source)))
                continue;
            any = true;
            if (!c.spoke.load(std::memory_order_acquire)) {
                if (!c.HasUnread())
                    return it;
                continue;
            }
            if (talker == list.end() ||
                c.heard.load(std::memory_order_relaxed) < (*talker)->heard.load(std::memory_order_relaxed))
                talker = it;
        }
        if (!any)
            return list.end();
        // Every caller has something unread: the first to come goes.
        if (talker != list.end())
            return talker;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (!suspectedOnly || m_suspected((*it)->source))
                return it;
        return list.begin();
    }
    void Close(Caller& caller, bool evicted)
    {
        caller.closed = true;
        caller.evicted = evicted;
        caller.socket->Interrupt();
        m_changed.notify_all();
    }

    const size_t m_limit;
    Suspected m_suspected;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Caller>> m_callers;
    bool m_stopping = false;
};

// The threads that answer callers: at most `limit`, each started only once its place is
// taken, and each going on with the next caller that waits. A caller that finds every
// thread busy waits in the queue (it is in the table meanwhile, so a newer caller may
// close it, and its deadline runs). A thread whose caller was closed during a check that
// cannot be interrupted (PAM) keeps its place until the check returns: the threads never
// pile up past the limit. An idle thread ends after a while.
class AnswerPool {
public:
    typedef std::function<void(const std::shared_ptr<Caller>&)> Answer;

    AnswerPool(size_t limit, Answer answer) : m_limit(std::max<size_t>(limit, 1)), m_answer(std::move(answer)) {}

    // Never waits. False once the end has begun, or when no thread can be started and
    // none runs.
    bool Add(const std::shared_ptr<Caller>& caller)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping)
            return false;
        m_queue.push_back(caller);
        if (m_queue.size() <= m_idle) {
            m_work.notify_one();
            return true;
        }
        if (m_threads >= m_limit)
            return true;
        ++m_threads;
        try {
            std::thread([this] { Work(); }).detach();
        } catch (const std::system_error&) {
            --m_threads;
            if (m_threads == 0) {
                m_queue.pop_back();
                return false;
            }
        }
        return true;
    }
    // Idle threads end, busy ones after their caller; waiting callers are dropped (the
    // table closes them).
    void Stop()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_queue.clear();
        m_work.notify_all();
    }
    // True when every thread has ended within the time.
    bool WaitForNone(int ms)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_ended.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_threads == 0; });
    }
    size_t Threads()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_threads;
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            ++m_idle;
            const bool work = m_work.wait_for(hold, std::chrono::seconds(30),
                                              [&] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_stopping || !work)
                break;
            std::shared_ptr<Caller> caller = std::move(m_queue.front());
            m_queue.pop_front();
            hold.unlock();
            m_answer(caller);
            caller.reset();
            hold.lock();
        }
        // The crypto library's state of this thread (the error queue of a caller whose TLS
        // failed) goes before the end is announced: the thread is detached, and the process
        // may exit, and clean the library up, while it is still on its way out.
        hold.unlock();
        OPENSSL_thread_stop();
        hold.lock();
        --m_threads;
        m_ended.notify_all();
    }

    const size_t m_limit;
    const Answer m_answer;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_ended;
    std::deque<std::shared_ptr<Caller>> m_queue;
    size_t m_threads = 0;
    size_t m_idle = 0;
    bool m_stopping = false;
};

// The caller that the current thread answers; null on any other thread.
thread_local Caller* t_answering = nullptr;

// Every password check of the acceptor goes through the throttle: an attempt it holds back
// waits on its caller's thread, and ends early when the caller is closed (PAM is then not
// asked). Every refusal is logged with the caller's address and the user, never the
// password; a flood of them is counted rather than written line by line.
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
        const std::chrono::milliseconds left =
            caller ? std::chrono::duration_cast<std::chrono::milliseconds>(caller->deadline - Clock::now())
                   : std::chrono::milliseconds::max();
        t_attempt = m_throttle.Begin(caller ? caller->source : std::string(), user, left);
        // The attempt ends here unless its check goes on (After ends it then), whatever
        // happens on the way.
        AttemptEnd end(m_throttle, t_attempt);
        if (caller)
            caller->user = user;
        if (t_attempt.wait.count() == 0)
            return end.GoOn();
        m_heldBack(Common::Trace::kWarning,
                   "The password logon of " + Quoted(user) + " from " + from + " waits " + Seconds(t_attempt.wait) +
                       ": " + std::to_string(t_attempt.pairRefusals) + " logons of the account from the address and " +
                       std::to_string(t_attempt.sourceRefusals) + " from the address were refused within " +
                       Seconds(m_settings.window) + ".");
        const Clock::time_point until = Clock::now() + t_attempt.wait;
        bool waited;
        if (caller) {
            waited = m_table.WaitUntil(*caller, until);
        } else {
            std::this_thread::sleep_until(until);
            waited = true;
        }
        if (waited)
            return end.GoOn();
        m_heldBack(Common::Trace::kInformation, "The password logon of " + Quoted(user) + " from " + from +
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
        m_refused(Common::Trace::kWarning, "The password logon of " + Quoted(user) + " from " +
                                               (caller ? caller->address : std::string("an unknown caller")) +
                                               " was refused: " + Platform::PasswordCheckErrorText(error) + " (PAM " +
                                               std::to_string(pamResult) + ").");
        if (caller)
            caller->refusalLogged = true;
    }

    void FlushLog(bool now)
    {
        m_heldBack.limit.Flush(now);
        m_refused.limit.Flush(now);
    }
    bool Suspected(const std::string& source) { return m_throttle.Suspected(source); }

private:
    // Ends an attempt that does not go on to its check.
    class AttemptEnd {
    public:
        AttemptEnd(Connectivity::LogonThrottle& throttle, const Connectivity::LogonThrottle::Attempt& attempt)
            : m_throttle(throttle), m_attempt(attempt)
        {
        }
        ~AttemptEnd()
        {
            if (!m_goesOn)
                m_throttle.End(m_attempt, false);
        }
        AttemptEnd(const AttemptEnd&) = delete;
        AttemptEnd& operator=(const AttemptEnd&) = delete;
        bool GoOn()
        {
            m_goesOn = true;
            return true;
        }

    private:
        Connectivity::LogonThrottle& m_throttle;
        const Connectivity::LogonThrottle::Attempt& m_attempt;
        bool m_goesOn = false;
    };

    static thread_local Connectivity::LogonThrottle::Attempt t_attempt;

    CallerTable& m_table;
    const Connectivity::LogonThrottleSettings m_settings;
    Connectivity::LogonThrottle m_throttle;
    LimitedLog m_heldBack{"password logons held back by the logon throttle"};
    LimitedLog m_refused{"refused password logons"};
};

thread_local Connectivity::LogonThrottle::Attempt LogonWatch::t_attempt;

class Acceptor : public Network::PipeHandler {
public:
    Acceptor()
        : m_callerLimit(Connectivity::AcceptorCallerLimit()), m_table(m_callerLimit),
          m_pool(m_callerLimit, [this](const std::shared_ptr<Caller>& caller) { Answer(caller); })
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
        LogonWatch* watch = m_watch.get();
        m_table.SetSuspected([watch](const std::string& source) { return watch->Suspected(source); });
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

    // One TCP caller, entered at once and answered by the pool.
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
        Enter(std::make_shared<Caller>(from, Connectivity::ThrottleSource(from), std::move(socket),
                                       m_settings.timeoutMs));
    }

    // A caller of the agent pipe: its opening is over once the listener has its opening
    // value, and it is answered by the pool like any other, so that the listener's places
    // are free for the next one.
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        Platform::TokenRef peer;
        std::unique_ptr<Network::StreamSocket> stream = Connectivity::PipeClientStream(std::move(pipe), peer);
        if (!stream)
            return;
        const std::string from = "the agent pipe (user " + std::to_string(peer->uid) + ")";
        auto caller = std::make_shared<Caller>(from, from, std::move(stream), m_settings.timeoutMs);
        caller->pipePeer = peer;
        Enter(caller);
    }
    void OnError(const Common::Error& error) override { LogError("The agent pipe failed", error); }

    // Closes every caller still in its exchange.
    void CloseCallers()
    {
        m_pool.Stop();
        m_table.CloseAll();
    }
    // True when every answering thread has ended within the time.
    bool WaitForCallers(int ms) { return m_pool.WaitForNone(ms); }
    // Says what the log left out once its second is over (`now`: at once).
    void FlushLog(bool now)
    {
        m_closedLog.limit.Flush(now);
        m_refusedLog.limit.Flush(now);
        m_endedLog.limit.Flush(now);
        m_watch->FlushLog(now);
    }

private:
    void Enter(const std::shared_ptr<Caller>& caller)
    {
        if (!m_table.Enter(caller))
            return;
        if (m_pool.Add(caller))
            return;
        m_table.Leave(caller);
        Log(Common::Trace::kError, "The connection from " + caller->address + " is closed: no thread answers it.");
    }

    // On a thread of the pool.
    void Answer(const std::shared_ptr<Caller>& caller)
    {
        t_answering = caller.get();
        Answer(std::unique_ptr<Network::StreamSocket>(new CallerStream(caller)), caller);
        t_answering = nullptr;
    }

    void Answer(std::unique_ptr<Network::StreamSocket> stream, const std::shared_ptr<Caller>& caller)
    {
        // Closed before a thread came to it (a burst of new callers): nothing to read or
        // answer.
        if (m_table.Closed(*caller)) {
            m_table.Leave(caller);
            LogRefusal(*caller, Common::Error());
            return;
        }
        // What is left of its time: it may have waited for a thread.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(caller->deadline - Clock::now()).count();
        if (left <= 0) {
            m_table.Leave(caller);
            m_closedLog(Common::Trace::kWarning, "The connection from " + caller->address +
                                                     " was closed: its connect time passed before a thread was free "
                                                     "to answer it.");
            return;
        }
        try {
            Connectivity::AnswererSettings settings = m_settings;
            settings.timeoutMs = static_cast<uint32_t>(left);
            // A first start issues the agent's certificate while the acceptor listens already:
            // a caller that comes meanwhile waits for it, within its own connect time.
            settings.readTls = [this, caller](boost::shared_ptr<Network::SSLCredentials>& certificate,
                                              bool& allowAnonymous, bool& allowStaticRsa) {
                certificate = SecurityManagement::AwaitServerCredentials(
                    caller->deadline, [this, &caller] { return m_table.Closed(*caller); });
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
            Common::Error e = Connectivity::AnswerConnect(std::move(stream), caller->pipePeer, settings, answered);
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
            m_closedLog(Common::Trace::kWarning,
                        "The connection from " + caller.address +
                            " was closed in its connect exchange for a new caller: " + std::to_string(m_callerLimit) +
                            " callers were being answered, and it had " +
                            (caller.spoke.load() ? "said least of late." : "sent nothing yet."));
            return;
        }
        // Closed at the end, or its password refusal logged already.
        if (m_table.Closed(caller) || caller.refusalLogged)
            return;
        const std::string user = caller.user.empty() ? std::string() : " (user " + Quoted(caller.user) + ")";
        if (e.Code() == Connectivity::ConnectorError::kAuthenticationFailed)
            m_refusedLog(Common::Trace::kWarning,
                         "The connection from " + caller.address + user + " was refused: " + ErrorText(e));
        else
            m_endedLog(Common::Trace::kInformation, "The connect exchange of " + caller.address + user +
                                                        " ended without a connection: " + ErrorText(e));
    }

    Connectivity::AnswererSettings m_settings;
    const size_t m_callerLimit;
    CallerTable m_table;
    LimitedLog m_closedLog{"connections closed in their connect exchange"};
    LimitedLog m_refusedLog{"refused connections"};
    LimitedLog m_endedLog{"connect exchanges that ended without a connection"};
    std::shared_ptr<LogonWatch> m_watch;
    // Last, so that its threads are gone before what they use (the process does not wait
    // for them at its end, see main).
    AnswerPool m_pool;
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
    pipeOptions.openingTimeoutMs = static_cast<int>(Connectivity::AcceptorConnectTimeoutMs());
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
    // The stop signal; meanwhile, once a second, what the log left out of a burst.
    const timespec second{1, 0};
    while (sigtimedwait(&stop, nullptr, &second) < 0)
        acceptor->FlushLog(false);
    stopping.store(true);
    for (auto& l : listeners)
        l->Interrupt();
    for (auto& t : threads)
        t.join();
    acceptor->CloseCallers();
    if (pipe)
        pipe->Stop();
    acceptor->FlushLog(true);
    // A caller's thread still in PAM ends when PAM returns; the host does not wait that
    // long.
    if (!acceptor->WaitForCallers(3000)) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}
