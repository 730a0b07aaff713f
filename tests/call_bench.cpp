// The call benchmark: in one run, a raw ping-pong of the same sizes between two processes
// over a Unix socket pair (what this machine can do at all), the same ping-pong with one
// hand-off between two threads on each side (what a reader thread that wakes a waiting
// thread costs at least), and the Echo call of the test component 990 through the real host
// over the agent's local socket, with 100 B and 64 KiB: on a bare call client, and as a
// client of the agent makes it, through a connected local access point and SubmitRequest.
// Beside them, the Echo's two argument bodies (request and reply) written and read back in
// one thread with no connection at all: what the call's text form costs on its own, which
// no reduction of copies or thread hand-offs can go below.
// Built in a Release tree and run by hand:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAGENT_WERROR=OFF
//   cmake --build build/release --target call_bench && build/release/tests/call_bench
// A call is within its goal when it takes at most twice the raw ping-pong of its size.
// Beside them, where the gRPC C++ development packages are installed (libgrpc++-dev,
// libprotobuf-dev, protobuf-compiler-grpc; the case is left out of the build elsewhere), a
// gRPC unary call of the same sizes to a server process over a Unix socket.
#include "binding/access_point.h"
#include "binding/argument.h"
#include "binding/local_access_point.h"
#include "common/text.h"
#include "platform/heap.h"
#include "serialization/xml/xml_packet.h"
#include "tests/harness/echo_component.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <benchmark/benchmark.h>

#ifdef CALL_BENCH_GRPC
#include "echo_bench.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#endif

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads or writes exactly `size` bytes; false when the peer has gone.
bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A child process over a Unix socket pair that runs `child` on its end and ends; `fd` is
// the parent's end (-1 when none could be made). Going, it closes its end and waits for the
// child.
struct ForkedPeer {
    template <class Child>
    explicit ForkedPeer(Child child)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child(fds[1]);
            ::_exit(0);
        }
        ::close(fds[1]);
        fd = fds[0];
    }
    ~ForkedPeer()
    {
        if (fd >= 0)
            ::close(fd);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    int fd = -1;
    pid_t pid = -1;
};

// A child process that sends back every message of the size it was made for.
struct Echoer {
    explicit Echoer(size_t size)
        : peer([size](int fd) {
              std::vector<uint8_t> b(size);
              while (ReadAll(fd, b.data(), b.size()) && WriteAll(fd, b.data(), b.size())) {
              }
          }),
          buffer(size)
    {
    }
    ForkedPeer peer;
    std::vector<uint8_t> buffer;
};

void RawUnixSocketPingPong(benchmark::State& state)
{
    Echoer echoer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        if (!WriteAll(echoer.peer.fd, message.data(), message.size()) ||
            !ReadAll(echoer.peer.fd, echoer.buffer.data(), echoer.buffer.size())) {
            state.SkipWithError("the echoing process has gone");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Hands a message from one thread to another: the writer waits until the reader has put
// one there.
class HandOff {
public:
    // Messages of `size` bytes; the buffers are swapped, never copied.
    explicit HandOff(size_t size) : m_message(size) {}
    void Put(std::vector<uint8_t>& message)
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_message.swap(message);
            m_full = true;
        }
        m_changed.notify_one();
    }
    // False once closed.
    bool Take(std::vector<uint8_t>& message)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_full || m_closed; });
        if (!m_full)
            return false;
        m_message.swap(message);
        m_full = false;
        return true;
    }
    void Close()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_closed = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint8_t> m_message;
    bool m_full = false;
    bool m_closed = false;
};

// A child process whose reader thread hands every message to a second thread that sends it
// back; the parent reads the answers on a reader thread of its own and hands them over too.
struct HandingEchoer {
    explicit HandingEchoer(size_t size)
        : peer([size](int fd) {
              HandOff toWriter(size);
              std::thread writer([&] {
                  std::vector<uint8_t> b(size);
                  while (toWriter.Take(b) && WriteAll(fd, b.data(), b.size())) {
                  }
              });
              std::vector<uint8_t> b(size);
              while (ReadAll(fd, b.data(), b.size()))
                  toWriter.Put(b);
              toWriter.Close();
              writer.join();
          }),
          answers(size)
    {
        if (peer.fd < 0)
            return;
        reader = std::thread([this, size] {
            std::vector<uint8_t> b(size);
            while (ReadAll(peer.fd, b.data(), b.size()))
                answers.Put(b);
            answers.Close();
        });
    }
    ~HandingEchoer()
    {
        // The reader's read returns; the peer then closes and waits for the child.
        if (peer.fd >= 0)
            ::shutdown(peer.fd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
    }
    ForkedPeer peer;
    HandOff answers;
    std::thread reader;
};

void RawPingPongWithOneHandOffEachSide(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    HandingEchoer echoer(size);
    std::vector<uint8_t> message(size, 0x5A), answer(size);
    for (auto _ : state) {
        if (!WriteAll(echoer.peer.fd, message.data(), message.size()) || !echoer.answers.Take(answer)) {
            state.SkipWithError("the echoing process has gone");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

EndToEnd::CallHost* g_host = nullptr;
EndToEnd::CallClient* g_client = nullptr;

void EchoCallThroughTheHost(benchmark::State& state)
{
    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> data = message;
        std::u16string user;
        Common::Error e = EndToEnd::CallEcho(*g_client, data, user);
        if (e.IsFailure() || data.size() != message.size()) {
            state.SkipWithError(("the call failed: " + Common::WideToUtf8(Common::ErrorLongText(e))).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One side's body: the arguments as the call writes them, and the bytes read back as the
// other side reads them.
std::vector<uint8_t> WriteEchoBody(const std::vector<uint8_t>& data, const std::u16string& user)
{
    std::unique_ptr<Serialization::Serializer> s = Serialization::CreateXMLPacketSerializer(0);
    Binding::Detail::WriteArgument(*s, data, "data", 0);
    Binding::Detail::WriteArgument(*s, user, "user", 0);
    return s->GetOutput();
}

bool ReadEchoBody(const std::vector<uint8_t>& body, std::vector<uint8_t>& data, std::u16string& user)
{
    std::unique_ptr<Serialization::Deserializer> d =
        Serialization::CreateXMLPacketDeserializer(body.data(), static_cast<uint32_t>(body.size()), 0);
    return Binding::Detail::ReadArgument(*d, data, "data", 0) && Binding::Detail::ReadArgument(*d, user, "user", 0);
}

void EchoBodiesWithoutConnection(benchmark::State& state)
{
    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    const std::u16string caller = u"bench-user";
    for (auto _ : state) {
        std::vector<uint8_t> atHost, atClient;
        std::u16string user;
        bool ok = ReadEchoBody(WriteEchoBody(message, std::u16string()), atHost, user) &&
                  ReadEchoBody(WriteEchoBody(atHost, caller), atClient, user);
        if (!ok || atClient != message) {
            state.SkipWithError("the bodies did not read back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

#ifdef CALL_BENCH_GRPC
class EchoService final : public callbench::Echoer::Service {
    grpc::Status Echo(grpc::ServerContext*, const callbench::Bytes* request, callbench::Bytes* reply) override
    {
        reply->set_data(request->data());
        return grpc::Status::OK;
    }
};

// The gRPC server process, forked before this process starts gRPC or any thread: it serves
// on a Unix socket until the parent closes its end of the peer's socket pair.
// The folder of the server's socket, removed with it once the server has gone.
struct SocketFolder {
    ~SocketFolder()
    {
        ::unlink((path + "/grpc.sock").c_str());
        ::rmdir(path.c_str());
    }
    std::string path;
};

struct GrpcServer {
    explicit GrpcServer(const std::string& folder)
        : folder{folder},
          address("unix:" + folder + "/grpc.sock"),
          peer([this](int fd) {
              EchoService service;
              grpc::ServerBuilder builder;
              builder.AddListeningPort(address, grpc::InsecureServerCredentials());
              builder.RegisterService(&service);
              std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
              char byte;
              while (server && ::read(fd, &byte, 1) > 0) {
              }
              if (server)
                  server->Shutdown();
          })
    {
    }
    SocketFolder folder;  // before the peer: it goes after the server has ended
    std::string address;
    ForkedPeer peer;
};

GrpcServer* g_grpcServer = nullptr;

void GrpcUnaryCall(benchmark::State& state)
{
    std::shared_ptr<grpc::Channel> channel =
        grpc::CreateChannel(g_grpcServer->address, grpc::InsecureChannelCredentials());
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
        state.SkipWithError("the gRPC server did not answer");
        return;
    }
    std::unique_ptr<callbench::Echoer::Stub> stub = callbench::Echoer::NewStub(channel);
    callbench::Bytes request;
    request.set_data(std::string(static_cast<size_t>(state.range(0)), '\x5A'));
    for (auto _ : state) {
        grpc::ClientContext context;
        callbench::Bytes reply;
        grpc::Status status = stub->Echo(&context, request, &reply);
        if (!status.ok() || reply.data().size() != request.data().size()) {
            state.SkipWithError(("the gRPC call failed: " + status.error_message()).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
#endif

Binding::AccessPoint* g_point = nullptr;

void EchoCallThroughAnAccessPoint(benchmark::State& state)
{
    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> data = message;
        std::u16string user;
        Common::Error e;
        Binding::Detail::SubmitRequest(e, *g_point,
                                       Binding::Detail::MakeRequest<std::vector<uint8_t>&, std::u16string&>(
                                           EndToEnd::EchoDescriptor(), {data, "data", 0}, {user, "user", 2}));
        if (e.IsFailure() || data.size() != message.size()) {
            state.SkipWithError(("the call failed: " + Common::WideToUtf8(Common::ErrorLongText(e))).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(RawUnixSocketPingPong)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(RawPingPongWithOneHandOffEachSide)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoBodiesWithoutConnection)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoCallThroughTheHost)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoCallThroughAnAccessPoint)->Arg(100)->Arg(64 * 1024)->UseRealTime();
#ifdef CALL_BENCH_GRPC
BENCHMARK(GrpcUnaryCall)->Arg(100)->Arg(64 * 1024)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef CALL_BENCH_GRPC
    char pattern[] = "/tmp/call-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::fprintf(stderr, "no folder for the gRPC socket\n");
        return 1;
    }
    GrpcServer grpcServer(pattern);
    if (grpcServer.peer.fd < 0) {
        std::fprintf(stderr, "the gRPC server did not start\n");
        return 1;
    }
    g_grpcServer = &grpcServer;
#endif
    // The client's heap kept as the agent's own processes keep theirs (the agent calls
    // through the same layers); without it the 64 KiB calls fault in their buffers anew.
    Platform::KeepFreedHeapForReuse();
    benchmark::Initialize(&argc, argv);
    EndToEnd::CallHost host;
    if (!host.Prepare() || !host.Start()) {
        std::fprintf(stderr, "the host did not start: %s\n", host.host.Errors().c_str());
        return 1;
    }
    Common::Error why;
    std::unique_ptr<EndToEnd::CallClient> client = EndToEnd::CallClient::OverLocalPipe(why);
    if (!client) {
        std::fprintf(stderr, "no connection: %s\n", Common::WideToUtf8(Common::ErrorLongText(why)).c_str());
        return 1;
    }
    std::unique_ptr<Binding::AccessPoint> point;
    why = Binding::CreateLocalAccessPoint(35, nullptr, point);
    if (!point) {
        std::fprintf(stderr, "no access point: %s\n", Common::WideToUtf8(Common::ErrorLongText(why)).c_str());
        return 1;
    }
    g_host = &host;
    g_client = client.get();
    g_point = point.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    point.reset();
    client.reset();
    return host.Stop() == 0 ? 0 : 1;
}
