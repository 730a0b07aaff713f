// Request/reply round trips over a local socket between two processes, with bodies of 100
// bytes and 64 KiB, through a bare connection and through a conversation. The program
// starts itself again as the answering process.
#include "common/testing/temp_dir.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connection.h"
#include "connectivity/testing/echo_conversation.h"
#include "network/stream_socket.h"
#include "platform/local_socket.h"
#include "platform/socket.h"
#include "platform/state_dir.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The descriptor moves into the returned socket, so the caller's variable no longer holds it.
std::unique_ptr<Network::StreamSocket> SocketOn(Platform::Descriptor fd)
{
    return Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
}

// Set once the peer has gone.
struct Ended {
    std::mutex lock;
    std::condition_variable cond;
    bool ended = false;
    void Set()
    {
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        cond.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate makes the order irrelevant: when Set ran first, `ended` is already true
        // and Wait returns at once, while a spurious wakeup goes back to sleep. The flag is never
        // cleared, so further Set calls change nothing.
        cond.wait(g, [this] { return ended; });
    }
};

// The answering side of a bare connection: every request comes back as its reply.
class EchoConnection : public Connectivity::ConnectionRequestHandler, public Connectivity::ConnectionStatusHandler {
public:
    void OnRequest(Connectivity::Connection* connection, const uint64_t* id, const Connectivity::Packet& request) override
    {
        connection->SendReply(id, request);
    }
    void OnNotification(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet&) override {}
    void OnAbandon(Connectivity::Connection*, const uint64_t*) override {}
    void OnClosed(Connectivity::Connection*) override { ended.Set(); }
    void OnError(Connectivity::Connection*, const Common::Error&) override { ended.Set(); }
    void OnClientInfo(Connectivity::Connection*, const Connectivity::ConnectionInfo*) override {}
    Ended ended;
};

// The answering side of a conversation: the request's body comes back as the reply's.
class EchoConversation : public ConnectivityTesting::EchoConversation {
public:
    void OnError(const Common::Error&) override { ended.Set(); }
    Ended ended;
};

// Runs in the spawned process: connects to the caller's pipe, answers requests until the
// connection ends, then returns the exit code, which is 2 when it could not connect, 3 when the
// connection could not be created and 0 otherwise.
int Serve(const std::string& mode, const std::string& pipe)
{
    Platform::Descriptor fd;
    // Up to 2000 attempts with a pause of 5 ms after each failed one, so it gives up after about
    // 10 seconds.
    for (int i = 0; i < 2000 && Platform::ConnectPipe(pipe, fd) != 0; ++i)
        usleep(5000);
    if (!fd.Valid())
        return 2;
    Common::Error result;
    std::unique_ptr<Connectivity::Connection> connection;
    uint64_t session = 1;
    Connectivity::CreateServerStreamSocketConnection(result, SocketOn(std::move(fd)), Connectivity::ConnectionInfo(),
                                                     &session, connection);
    if (result.IsFailure())
        return 3;
    if (mode == "connection") {
        EchoConnection echo;
        connection->SetStatusHandler(&echo);
        connection->SetRequestHandler(&echo);
        connection->Start();
        echo.ended.Wait();
        // `connection` was declared outside this block and outlives `echo`, so it must drop its
        // pointers to `echo` before the block ends.
        connection->SetStatusHandler(nullptr);
        connection->SetRequestHandler(nullptr);
        return 0;
    }
    EchoConversation echo;
    std::unique_ptr<Communication::Conversation> conversation =
        Communication::CreateConversation(std::move(connection), &echo, nullptr, 0);
    echo.ended.Wait();
    conversation->SetHandler(nullptr);
    return 0;
}

// Waits for one reply at a time.
class Waiter : public Connectivity::ReplyHandler, public Communication::RequestHandler {
public:
    void OnReply(Connectivity::Connection*, const uint64_t*, const Connectivity::Packet& reply) override
    {
        Done(reply.Size());
    }
    void OnSent(Connectivity::Connection*, const uint64_t*, uint64_t) override {}
    void OnReply(Communication::Conversation*, const uint64_t*, Communication::ReplyMessage& reply) override
    {
        Done(reply.GetBody().Size());
    }
    // The size of the reply's body.
    uint64_t Wait()
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_cond.wait(g, [this] { return m_done; });
        // Cleared under the lock so that the next round waits for its own reply. There is room for
        // one result: two replies before a Wait would leave only the second size and count as one.
        m_done = false;
        return m_size;
    }

private:
    void Done(uint64_t size)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_size = size;
        m_done = true;
        m_cond.notify_one();
    }
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_done = false;
    uint64_t m_size = 0;
};

// One answering process and the calling side's end of its connection.
struct Peer {
    pid_t pid = -1;
    std::unique_ptr<Connectivity::Connection> connection;

    // Listens before it spawns, so the child finds a socket to connect to. An early return leaves
    // `connection` null, which main tests, as a constructor has no result of its own to give.
    Peer(const char* self, const std::string& mode, const std::string& pipe)
    {
        Platform::Descriptor listener, accepted;
        Platform::PipeFileId file;
        if (Platform::ListenPipe(pipe, 1, listener, file) != 0)
            return;
        std::string state = Platform::StateDirectory();
        // Five arguments before the terminating null, the argc of 5 that main requires for the
        // serving branch: program, --serve, mode, pipe name, state directory.
        const char* argv[] = {self, "--serve", mode.c_str(), pipe.c_str(), state.c_str(), nullptr};
        // /proc/self/exe starts this same binary even when argv[0] is a relative path or was found
        // through PATH.
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return;
        if (Platform::WaitDescriptor(listener.Get(), false, nullptr, 20000) != Platform::WaitResult::kReady ||
            Platform::AcceptSocket(listener.Get(), accepted, nullptr) != 0)
            return;
        Connectivity::ConnectionInfo info;
        info.clientFlag = 1;
        Common::Error result;
        Connectivity::CreateClientStreamSocketConnection(result, SocketOn(std::move(accepted)), info, connection);
        Platform::RemovePipeSocket(pipe, file);
    }
    ~Peer()
    {
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

// Benchmark functions receive only the State, so main hands them the two connections through these
// globals, set before the run. Neither owns what it points to.
Peer* g_connectionPeer = nullptr;
Communication::Conversation* g_conversation = nullptr;

void RoundTripsThroughAConnection(benchmark::State& state)
{
    const std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5A);
    Connectivity::PacketData packet(body.data(), body.size());
    auto waiter = boost::make_shared<Waiter>();
    for (auto _ : state) {
        // The size check comes second: if the send fails, Wait is never entered, as no reply would
        // come to end it.
        if (!g_connectionPeer->connection->SendRequest(packet, waiter, 0) || waiter->Wait() != body.size()) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // The body travels both ways, hence the factor 2: with 64 KiB bodies each iteration counts
    // 131072 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * body.size()));
}

void RoundTripsThroughAConversation(benchmark::State& state)
{
    const std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5A);
    Communication::RequestHeader header;
    header.componentId = 35;
    header.methodId = 1;
    // Built once, outside the timed loop, so the cost of creating the message is not part of the
    // result.
    std::unique_ptr<Communication::RequestMessage> request =
        Communication::CreateMessageFactory()->CreateRequest(header, body.data(), body.size());
    auto waiter = boost::make_shared<Waiter>();
    for (auto _ : state) {
        if (g_conversation->SendRequest(*request, waiter, nullptr) == 0 || waiter->Wait() != body.size()) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * body.size()));
}

// Wall-clock time, because this thread sleeps while the other process answers, and its CPU time
// would leave that wait out.
BENCHMARK(RoundTripsThroughAConnection)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(RoundTripsThroughAConversation)->Arg(100)->Arg(64 * 1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Tested before benchmark::Initialize, so the serving process never gets as far as flag
    // parsing or running benchmarks.
    if (argc == 5 && std::strcmp(argv[1], "--serve") == 0) {
        Platform::SetStateDirectory(argv[4]);
        return Serve(argv[2], argv[3]);
    }
    CommonTesting::StateDir state("round-trip-");
    if (!state.Made())
        return 1;
    {
        Peer bare(argv[0], "connection", "bench-connection");
        Peer talking(argv[0], "conversation", "bench-conversation");
        if (!bare.connection || !talking.connection) {
            std::fprintf(stderr, "the answering processes did not connect\n");
            return 1;
        }
        // Only replies are read on the calling side: no handlers.
        bare.connection->Start();
        std::unique_ptr<Communication::Conversation> conversation =
            Communication::CreateConversation(std::move(talking.connection), nullptr, nullptr, 2);
        g_connectionPeer = &bare;
        g_conversation = conversation.get();

        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        g_conversation = nullptr;
        // The connections must go before the Peer objects do: each child serves until its
        // connection ends, and ~Peer waits for the child before its own `connection` member would
        // be destroyed. `talking` gave its connection to the conversation, `bare` still has one.
        conversation.reset();
        bare.connection.reset();
    }
    // Both children have exited by now, so neither is still using the directory when it is
    // removed.
    return state.Remove() ? 0 : 1;
}
