// The agent's side of both pipe exchanges, fed what a peer sends after its opening value.
// The first byte picks the pipe (even: the socket-transfer pipe, odd: the local pipe); the
// rest is a list of pieces, each
//   u8 how (0 plain bytes, 1 with a socket descriptor attached, 2 with this process's
//      credentials attached)   u8 length   that many bytes
// so that version messages, kind bytes, tokens, descriptors and socket states, and the
// session frames after a successful exchange, all come from the input. A refused
// connection must give exactly one Common::Error with a code and be closed; a registered
// one becomes a session; the server goes on either way.
// The input leaves threads running, so leaks are checked once, at the end.
// fuzz-option: -detect_leaks=0
#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "connectivity/agent_server.h"
#include "network/pipe.h"
#include "platform/descriptor.h"
#include "platform/local_socket.h"
#include "platform/socket.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

class Counter : public Connectivity::ServerHandler {
public:
    void OnConnection(std::unique_ptr<Connectivity::Connection>) override {}
    void OnError(const Common::Error& error) override
    {
        ++errors;
        if (error.Code() == 0)
            ++withoutCode;
    }
    void OnSessionOpened(uint64_t) override { ++opened; }
    void OnSessionClosed(uint64_t) override {}
    std::atomic<int> errors{0};
    std::atomic<int> withoutCode{0};
    std::atomic<int> opened{0};
};

// True when the agent closes its end within 5 s (after what it may have written).
bool PeerSeesEnd(int fd)
{
    for (;;) {
        if (Platform::WaitDescriptor(fd, false, nullptr, 5000) != Platform::WaitResult::kReady)
            return false;
        uint8_t b[256];
        size_t got = 0;
        const uint32_t rc = Platform::ReadSome(fd, b, sizeof b, nullptr, 0, got);
        if (rc == Platform::kWsaWouldBlock || (rc == 0 && got > 0))
            continue;
        return true;
    }
}

struct Fixture {
    Fixture()
    {
        state.Make("checks-fuzz-");
        const std::string doc = "<resource><value key=\"components_behavior\">QRV</value>"
                                "<value key=\"remote_access_remote_users_only\">1</value>"
                                "<value key=\"local_access_centralized_admins_only\">0</value></resource>";
        Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
        const std::string local = "checks-fuzz-local";
        server.reset(new Connectivity::AgentServer("checks-fuzz-transfer", &local));
        server->Start(&counter);
    }
    CommonTesting::StateDir state;
    Counter counter;
    std::unique_ptr<Connectivity::AgentServer> server;
};

Fixture& TheFixture()
{
    static Fixture* f = new Fixture();
    return *f;
}

// Writes the pieces; false when the input ends inside one (the rest is dropped).
void WritePieces(Network::PipeImpl& peer, const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t how = data[at];
        const size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            return;
        const uint8_t* bytes = data + at;
        at += length;
        if (length == 0)
            continue;
        bool written = false;
        if (how == 1) {
            Platform::Descriptor a, b;
            if (Platform::CreateSocketPair(a, b) != 0)
                return;
            written = peer.WriteWithDescriptor(bytes, length, a.Get());
        } else if (how == 2) {
            Platform::PeerCredentials self;
            self.pid = static_cast<uint32_t>(::getpid());
            self.uid = static_cast<uint32_t>(::geteuid());
            self.gid = static_cast<uint32_t>(::getegid());
            written = peer.WriteWithCredentials(bytes, length, self);
        } else {
            written = peer.Write(bytes, length);
        }
        if (!written)
            return;
    }
}

// The opening of a pipe that no listener accepted: nothing closes it early.
class NoListener : public Network::PipeOpening {
public:
    Common::Error EndOpening() override { return Common::Error(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 16 * 1024)
        return 0;
    Fixture& f = TheFixture();
    Platform::Descriptor x, y;
    if (Platform::CreateSocketPair(x, y) != 0)
        return 0;
    const int peerFd = x.Get();
    Network::PipeImpl peer(std::move(x));
    std::unique_ptr<Network::Pipe> agent(new Network::PipeImpl(std::move(y)));
    WritePieces(peer, data + 1, size - 1);
    // Nothing more comes: a server that waits for more sees the end.
    Platform::ShutdownSend(peerFd);

    const int errorsBefore = f.counter.errors.load();
    const int openedBefore = f.counter.opened.load();
    NoListener opening;
    if (data[0] % 2 == 0)
        f.server->OnTransferredConnection(std::move(agent));
    else
        f.server->OnLocalConnection(std::move(agent), opening);
    const bool registered = f.counter.opened.load() > openedBefore;
    const int reports = f.counter.errors.load() - errorsBefore;

    if (f.counter.withoutCode.load() != 0)
        std::abort();  // a refusal without its code
    if (!registered && (reports != 1 || !PeerSeesEnd(peerFd)))
        std::abort();  // a refusal told more than once or not at all, or left open
    f.server->Sessions().CloseAll();
    return 0;
}
