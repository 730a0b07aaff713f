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
// ends, however it ends: a host killed outright must not leave the port held. Callers are answered each on a thread of its own, each exchange within
// "ConnectTimeout" (HKLM "SOFTWARE\Vornite\Connectivity", 30 s), so that a silent caller
// holds up no other. SSL is served with the certificate "UseCertificate" names, read anew
// for each caller (security/connection_trust.h); without one only anonymous suites are. A
// password is checked by PAM (service "agent"). Kerberos logons (Negotiate) are accepted
// with the keys of the keytab file "KerberosKeytab" (HKLM "SOFTWARE\Vornite\Network", also
// read for each caller); when it is not set the description of this computer leaves
// Negotiate out of its methods, and callers choose the password logon. Without the rights to change its ids (CAP_SETUID,
// CAP_SETGID) it can present only its own user to the agent, and refuses other callers.
// The network browsers' computer query is answered with this computer's description
// (files/network/this_computer.h).
#include "common/bytes.h"
#include "common/error.h"
#include "common/registry.h"
#include "common/text.h"
#include "connectivity/connect_answerer.h"
#include "connectivity/connector_settings.h"
#include "connectivity/encryption_negotiation.h"
#include "connectivity/local_pipe.h"
#include "files/network/this_computer.h"
#include "network/handle_passing.h"
#include "network/network_settings.h"
#include "network/pipe.h"
#include "network/pipe_listener.h"
#include "network/ssl/client_auth.h"
#include "network/ssl/ssl_stream.h"
#include "network/stream_socket.h"
#include "platform/net_address.h"
#include "platform/state_dir.h"
#include "platform/token.h"
#include "security/connection_trust.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kTransferPipe[] = "add_qrv_pipe";
const uint32_t kOpeningValue = 2;
const uint16_t kPipeVersion = 2;
const uint8_t kNoToken = 0;
const uint8_t kSystemToken = 1;
// Callers answered at once; more wait until one is done.
const int kMaxCallers = 64;

void Log(const std::string& text) { std::fprintf(stderr, "agent-acceptor: %s\n", text.c_str()); }

void LogError(const std::string& what, const Common::Error& e)
{
    char code[16];
    std::snprintf(code, sizeof code, "%X", e.Code());
    Log(what + ": " + Common::WideToUtf8(Common::ErrorLongText(e)) + " (0x" + code + ")");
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
        Log("the agent closed its transfer pipe; the connection is closed");
        return;
    }
    if (user)
        Network::SendIdentity(pipe, *caller.token);
    // The descriptor in flight is the agent's once sent: ours is closed when we return.
    Network::WriteTransferredSocket(pipe, *caller.stream);
}

// Counts the callers being answered, so that no more than kMaxCallers are at once and the
// end can wait for them.
class Callers {
public:
    bool Enter()
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait(l, [&] { return m_count < kMaxCallers || m_stopping; });
        if (m_stopping)
            return false;
        ++m_count;
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> g(m_lock);
        --m_count;
        m_cv.notify_all();
    }
    // True when every caller was done within the time.
    bool Stop(int ms)
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_stopping = true;
        m_cv.notify_all();
        return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_count == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_count = 0;
    bool m_stopping = false;
};

class Acceptor : public Network::PipeHandler {
public:
    Acceptor()
    {
        Network::LoadEncryptionOptions(m_settings.options);
        m_settings.services[35] = Connectivity::ServiceEntry{1, 2, 1};
        m_settings.timeoutMs = Connectivity::ConnectTimeoutMs();
        m_settings.maxFrame = Connectivity::ConnectFrameLimit();
        const Platform::TokenRef own = Platform::ProcessToken();
        const uint32_t ownUid = own ? own->uid : static_cast<uint32_t>(::geteuid());
        const bool mayChangeIds = own && own->HasCapability(CAP_SETUID) && own->HasCapability(CAP_SETGID);
        m_settings.mayPresent = [ownUid, mayChangeIds](uint32_t uid) { return mayChangeIds || uid == ownUid; };
    }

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

    // One TCP caller, on a thread of its own.
    void Accepted(std::unique_ptr<Network::SocketDescriptor> connection)
    {
        if (!m_callers.Enter())
            return;
        std::string from = "a caller";
        Network::SocketAddress peer;
        std::string text;
        if (connection->GetPeerAddress(peer) && peer.GetHostName(text))
            from = text;
        std::unique_ptr<Network::StreamSocket> stream = Network::CreateInterruptibleSocket(std::move(connection));
        auto* raw = stream.release();
        std::thread([this, raw, from] {
            Answer(std::unique_ptr<Network::StreamSocket>(raw), nullptr, from);
            m_callers.Leave();
        }).detach();
    }

    // A caller of the agent pipe, on the listener's thread for it.
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        if (!m_callers.Enter())
            return;
        Platform::TokenRef peer;
        std::unique_ptr<Network::StreamSocket> stream = Connectivity::PipeClientStream(std::move(pipe), peer);
        if (stream)
            Answer(std::move(stream), peer, "the agent pipe");
        m_callers.Leave();
    }
    void OnError(const Common::Error& error) override { LogError("the agent pipe failed", error); }

    bool Stop(int ms) { return m_callers.Stop(ms); }

private:
    void Answer(std::unique_ptr<Network::StreamSocket> stream, const Platform::TokenRef& pipePeer, const std::string& from)
    {
        try {
            Connectivity::AnswererSettings settings = m_settings;
            settings.certificate = SecurityManagement::ReadServerCredentials();
            settings.kerberosKeytab = KerberosKeytab();
            // The agent is there when its transfer pipe opens; the pipe then carries the
            // accepted connection.
            std::unique_ptr<Network::Pipe> transfer;
            settings.serviceRunning = [&transfer] {
                transfer = Network::Pipe::Open(kTransferPipe);
                return transfer != nullptr;
            };
            Connectivity::AnsweredCaller caller;
            Common::Error e = Connectivity::AnswerConnect(std::move(stream), pipePeer, settings, caller);
            if (e.IsFailure()) {
                LogError("refused " + from, e);
                return;
            }
            if (caller.probe || !caller.stream || !transfer)
                return;
            HandOver(*transfer, caller);
        } catch (const Common::Error& e) {
            LogError("a connection of " + from + " cannot be handed over", e);
        } catch (const std::exception& x) {
            Log("a connection of " + from + " cannot be handed over: " + x.what());
        }
    }

    Connectivity::AnswererSettings m_settings;
    Callers m_callers;
};

void Serve(Network::TCPListener& listener, Acceptor& acceptor)
{
    for (;;) {
        std::unique_ptr<Network::SocketDescriptor> connection = listener.Accept(-1);
        if (!connection)
            return;  // interrupted: stopping
        acceptor.Accepted(std::move(connection));
    }
}

std::unique_ptr<Network::TCPListener> Listen(int family, uint16_t port)
{
    Platform::SockAddr any = Platform::MakeAnyAddress(family, port);
    try {
        return std::unique_ptr<Network::TCPListener>(new Network::TCPListener(Network::SocketAddress(any)));
    } catch (const Common::Error& e) {
        LogError(family == Network::kFamilyIPv4 ? "no IPv4 listener" : "no IPv6 listener", e);
        return nullptr;
    }
}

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
    if (parent > 0) {
        // The parent's end is a SIGTERM, taken by the wait below like any other. Asked for
        // first and checked after, so that a parent gone in between is seen too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != static_cast<pid_t>(parent)) {
            Log("the process that started it has ended");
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
    std::unique_ptr<Network::PipeListener> pipe;
    if (!settings.optionText.empty()) {
        try {
            pipe = Network::CreatePipeListener(settings.optionText, *acceptor, pipeOptions);
            pipe->Start();
        } catch (const Common::Error& e) {
            LogError("no agent pipe", e);
            pipe.reset();
        }
    }
    acceptor->Describe(listeners[0]->LocalAddress().GetPort(), pipe != nullptr);
    std::printf("agent-acceptor: listening on port %u\n", static_cast<unsigned>(listeners[0]->LocalAddress().GetPort()));
    std::fflush(stdout);

    std::vector<std::thread> threads;
    for (auto& l : listeners)
        threads.emplace_back([&l, &acceptor] { Serve(*l, *acceptor); });
    int signal = 0;
    sigwait(&stop, &signal);
    for (auto& l : listeners)
        l->Interrupt();
    for (auto& t : threads)
        t.join();
    if (pipe)
        pipe->Stop();
    // Callers still being answered end at their deadline; the host does not wait that long.
    if (!acceptor->Stop(3000)) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}
