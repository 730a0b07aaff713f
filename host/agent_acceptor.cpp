// agent-acceptor: the process that accepts the agent's network connections. The agent
// module never listens on TCP itself: this program listens on "ServerTCPPort" (HKLM
// "SOFTWARE\Vornite\Network", 9876 unless set) and hands every accepted connection to the
// agent through its socket-transfer pipe "add_qrv_pipe" (docs/formats.md, "Socket-transfer
// pipe exchange"). The host starts it beside the module, under the account that the agent
// lets hand over sockets ("TransferPipeUser", by default the agent's own).
//
//   agent-acceptor [--state DIR]
//
// The state directory is the agent's (DIR, else AGENT_STATE_DIR, else the default). Once
// listening it prints "agent-acceptor: listening on port N" and runs until SIGINT or
// SIGTERM. The caller's identity is not established here yet: every connection goes over
// without a token, which the agent refuses.
#include "common/bytes.h"
#include "common/error.h"
#include "common/text.h"
#include "network/handle_passing.h"
#include "network/network_settings.h"
#include "network/pipe.h"
#include "network/stream_socket.h"
#include "platform/net_address.h"
#include "platform/state_dir.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kTransferPipe[] = "add_qrv_pipe";
const uint32_t kOpeningValue = 2;
const uint16_t kPipeVersion = 2;
const uint8_t kNoToken = 0;

void Log(const std::string& text) { std::fprintf(stderr, "agent-acceptor: %s\n", text.c_str()); }

void LogError(const std::string& what, const Common::Error& e)
{
    Log(what + ": " + Common::WideToUtf8(e.Text()) + " (0x" + [&] {
        char code[16];
        std::snprintf(code, sizeof code, "%X", e.Code());
        return std::string(code);
    }() + ")");
}

// The opening, the version, the token kind and the socket itself, plain.
void HandOver(Network::SocketDescriptor& connection)
{
    std::unique_ptr<Network::Pipe> pipe = Network::Pipe::Open(kTransferPipe);
    if (!pipe) {
        Log("the agent's transfer pipe cannot be opened; the connection is closed");
        return;
    }
    std::vector<uint8_t> head;
    Common::PutU32(head, kOpeningValue);
    Common::PutU32(head, sizeof kPipeVersion);
    Common::PutU16(head, kPipeVersion);
    Common::PutU8(head, kNoToken);
    if (!pipe->Write(head.data(), head.size())) {
        Log("the agent closed its transfer pipe; the connection is closed");
        return;
    }
    // The descriptor in flight is the agent's once sent: ours is closed when we return.
    Network::WriteTransferredSocket(*pipe, std::vector<uint8_t>{Network::kSocketKindInterruptible}, connection.Get());
}

void Serve(Network::TCPListener& listener)
{
    for (;;) {
        std::unique_ptr<Network::SocketDescriptor> connection = listener.Accept(-1);
        if (!connection)
            return;  // interrupted: stopping
        try {
            HandOver(*connection);
        } catch (const Common::Error& e) {
            LogError("a connection cannot be handed over", e);
        }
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
            Platform::SetStateDirectory(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: agent-acceptor [--state DIR]\n");
            return 2;
        }
    }
    // Block the stop signals in every thread; this one waits for them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A peer that goes while we write must not end the program.
    signal(SIGPIPE, SIG_IGN);

    Network::ComputerBrowserConfig settings;
    Network::LoadNetworkSettings(settings, false);
    const uint16_t port = static_cast<uint16_t>(settings.ServerTCPPort);

    std::vector<std::unique_ptr<Network::TCPListener>> listeners;
    if (std::unique_ptr<Network::TCPListener> v4 = Listen(Network::kFamilyIPv4, port))
        listeners.push_back(std::move(v4));
    // Port 0 lets the system choose; the IPv6 listener then takes the same port.
    const uint16_t bound = listeners.empty() ? port : listeners[0]->LocalAddress().GetPort();
    if (std::unique_ptr<Network::TCPListener> v6 = Listen(Network::kFamilyIPv6, bound))
        listeners.push_back(std::move(v6));
    if (listeners.empty())
        return 1;
    std::printf("agent-acceptor: listening on port %u\n", static_cast<unsigned>(listeners[0]->LocalAddress().GetPort()));
    std::fflush(stdout);

    std::vector<std::thread> threads;
    for (auto& l : listeners)
        threads.emplace_back([&l] { Serve(*l); });
    int signal = 0;
    sigwait(&stop, &signal);
    for (auto& l : listeners)
        l->Interrupt();
    for (auto& t : threads)
        t.join();
    return 0;
}
