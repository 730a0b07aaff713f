// The call benchmark: in one run, a raw ping-pong of the same sizes between two processes
// over a Unix socket pair (what this machine can do at all), the same ping-pong with one
// hand-off between two threads on each side (what a reader thread that wakes a waiting
// thread costs at least), and the Echo call of the test component 990 through the real host
// over the agent's local socket, with 100 B and 64 KiB: on a bare call client, and as a
// client of the agent makes it, through a connected local access point and SubmitRequest.
// Beside them, the Echo's two argument bodies (request and reply) written and read back in
// one thread with no connection at all: what the call's text form costs on its own, which
// no reduction of copies or thread hand-offs can go below.
// The host's Echo cases also count the page faults of a call: "faults/call" the host's
// (its minor faults, every thread, from /proc/PID/stat), "clientfaults/call" this
// process's, since memory taken anew for each call's buffers shows there first.
// Every case counts the sleeps of a call (the voluntary context switches of both processes,
// every thread, tests/call_bench_sleeps.h), since a wake-up of another thread costs more
// than the socket itself: "sleeps/call" is both processes together, "server/call" the
// share of the echoing process, the host or the gRPC server.
// Under load: 1, 8 and 64 clients at once, each on a connection of its own, call Echo with
// 100 B for a few seconds, on bare call clients and through access points: the calls per
// second of all of them and the 99th percentile of a call's time. Last, a burst of 64 bare
// clients for 30 s on a host of its own: the host's peak resident set during the burst and
// its resident set 10 s after the clients have gone, in MiB.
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
#include "tests/call_bench_sleeps.h"

#include <benchmark/benchmark.h>

#ifdef CALL_BENCH_GRPC
#include "echo_bench.grpc.pb.h"

#include <grpcpp/grpcpp.h>
#endif

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

CallBench::ExitedTasks* g_exits = nullptr;

// The sleeps of a case's calls, from the window's start to now, per call.
void ReportSleeps(benchmark::State& state, CallBench::SleepWindow& window, uint64_t calls)
{
    uint64_t own = 0, peer = 0;
    window.Stop(own, peer);
    if (calls == 0)
        return;
    state.counters["sleeps/call"] = double(own + peer) / double(calls);
    state.counters["server/call"] = double(peer) / double(calls);
}

// The minor page faults of process `pid`, every thread, the ended ones included.
uint64_t MinorFaults(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the name (which may hold spaces) in its parentheses: minflt is the
    // 10th field of the file, the 8th after the name.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 0; i < 8 && fields >> field; ++i) {
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

uint64_t OwnMinorFaults()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_minflt);
}

// The page faults of a case's calls, the host's and this process's, per call.
class FaultWindow {
public:
    explicit FaultWindow(pid_t host) : m_host(host), m_hostStart(MinorFaults(host)), m_ownStart(OwnMinorFaults()) {}
    void Report(benchmark::State& state, uint64_t calls) const
    {
        if (calls == 0)
            return;
        state.counters["faults/call"] = double(MinorFaults(m_host) - m_hostStart) / double(calls);
        state.counters["clientfaults/call"] = double(OwnMinorFaults() - m_ownStart) / double(calls);
    }

private:
    pid_t m_host;
    uint64_t m_hostStart;
    uint64_t m_ownStart;
};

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
    CallBench::SleepWindow sleeps(echoer.peer.pid, g_exits);
    for (auto _ : state) {
        if (!WriteAll(echoer.peer.fd, message.data(), message.size()) ||
            !ReadAll(echoer.peer.fd, echoer.buffer.data(), echoer.buffer.size())) {
            state.SkipWithError("the echoing process has gone");
            break;
        }
    }
    ReportSleeps(state, sleeps, state.iterations());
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
    CallBench::SleepWindow sleeps(echoer.peer.pid, g_exits);
    for (auto _ : state) {
        if (!WriteAll(echoer.peer.fd, message.data(), message.size()) || !echoer.answers.Take(answer)) {
            state.SkipWithError("the echoing process has gone");
            break;
        }
    }
    ReportSleeps(state, sleeps, state.iterations());
    state.SetItemsProcessed(state.iterations());
}

EndToEnd::CallHost* g_host = nullptr;
EndToEnd::CallClient* g_client = nullptr;

void EchoCallThroughTheHost(benchmark::State& state)
{
    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    FaultWindow faults(g_host->host.Pid());
    CallBench::SleepWindow sleeps(g_host->host.Pid(), g_exits);
    for (auto _ : state) {
        std::vector<uint8_t> data = message;
        std::u16string user;
        Common::Error e = EndToEnd::CallEcho(*g_client, data, user);
        if (e.IsFailure() || data.size() != message.size()) {
            state.SkipWithError(("the call failed: " + Common::WideToUtf8(Common::ErrorLongText(e))).c_str());
            break;
        }
    }
    faults.Report(state, state.iterations());
    ReportSleeps(state, sleeps, state.iterations());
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
    CallBench::SleepWindow sleeps(0, g_exits);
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
    ReportSleeps(state, sleeps, state.iterations());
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
    CallBench::SleepWindow sleeps(g_grpcServer->peer.pid, g_exits);
    for (auto _ : state) {
        grpc::ClientContext context;
        callbench::Bytes reply;
        grpc::Status status = stub->Echo(&context, request, &reply);
        if (!status.ok() || reply.data().size() != request.data().size()) {
            state.SkipWithError(("the gRPC call failed: " + status.error_message()).c_str());
            break;
        }
    }
    ReportSleeps(state, sleeps, state.iterations());
    state.SetItemsProcessed(state.iterations());
}
#endif

Binding::AccessPoint* g_point = nullptr;

// Echo through an access point as a client of the agent calls.
Common::Error EchoThrough(Binding::AccessPoint& point, std::vector<uint8_t>& data)
{
    std::u16string user;
    return EndToEnd::CallEcho(point, data, user);
}

std::string Text(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

void EchoCallThroughAnAccessPoint(benchmark::State& state)
{
    const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    FaultWindow faults(g_host->host.Pid());
    CallBench::SleepWindow sleeps(g_host->host.Pid(), g_exits);
    for (auto _ : state) {
        std::vector<uint8_t> data = message;
        Common::Error e = EchoThrough(*g_point, data);
        if (e.IsFailure() || data.size() != message.size()) {
            state.SkipWithError(("the call failed: " + Text(e)).c_str());
            break;
        }
    }
    faults.Report(state, state.iterations());
    ReportSleeps(state, sleeps, state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// ---- under load ---------------------------------------------------------------------------

const auto kLoadTime = std::chrono::seconds(3);
const auto kBurstTime = std::chrono::seconds(30);
const auto kAfterBurst = std::chrono::seconds(10);
const size_t kLoadBody = 100;

// One client's call: an Echo of `data` in place.
typedef std::function<Common::Error(std::vector<uint8_t>& data)> EchoCall;
// Connects one client: its call, or an empty one with `why`.
typedef std::function<EchoCall(Common::Error& why)> Connect;

EchoCall ConnectBareClient(Common::Error& why)
{
    std::shared_ptr<EndToEnd::CallClient> client = EndToEnd::CallClient::OverLocalPipe(why);
    if (!client)
        return EchoCall();
    return [client](std::vector<uint8_t>& data) {
        std::u16string user;
        return EndToEnd::CallEcho(*client, data, user);
    };
}

EchoCall ConnectAccessPoint(Common::Error& why)
{
    std::unique_ptr<Binding::AccessPoint> made;
    why = Binding::CreateLocalAccessPoint(35, nullptr, made);
    if (!made)
        return EchoCall();
    std::shared_ptr<Binding::AccessPoint> point(std::move(made));
    return [point](std::vector<uint8_t>& data) { return EchoThrough(*point, data); };
}

// A figure of the host's status in KiB: "VmRSS", its resident set, or "VmHWM", its peak
// since the last reset.
long HostKib(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    return -1;
}

// Starts the peak of the host's resident set anew; false when the kernel refused.
bool ResetPeak(pid_t pid) { return bool(std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5\n"); }

struct LoadRun {
    uint64_t calls = 0;
    double seconds = 0;
    double p99Us = 0;
    uint64_t sleeps = 0;
    std::string failure;
};

// `clients` threads each connect, then all call at once for `duration`, counted from the
// moment every client is connected to the moment every one has had its last reply;
// `during` is called every 100 ms meanwhile. The clients have gone when it returns.
LoadRun RunLoad(int clients, const Connect& connect, std::chrono::milliseconds duration, pid_t host,
                const std::function<void()>& during = std::function<void()>())
{
    std::mutex lock;
    std::condition_variable changed;
    int connected = 0, finished = 0;
    bool go = false;
    std::atomic<bool> stop{false};
    LoadRun run;
    std::vector<std::vector<float>> times(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Common::Error why;
            EchoCall call = connect(why);
            {
                std::unique_lock<std::mutex> hold(lock);
                if (!call && run.failure.empty())
                    run.failure = "no connection: " + Text(why);
                ++connected;
                changed.notify_all();
                changed.wait(hold, [&] { return go; });
            }
            std::vector<float>& mine = times[static_cast<size_t>(c)];
            mine.reserve(1 << 16);
            const std::vector<uint8_t> message(kLoadBody, 0x5A);
            while (call && !stop) {
                std::vector<uint8_t> data = message;
                const auto start = std::chrono::steady_clock::now();
                Common::Error e = call(data);
                const auto end = std::chrono::steady_clock::now();
                if (e.IsFailure() || data.size() != message.size()) {
                    std::lock_guard<std::mutex> hold(lock);
                    if (run.failure.empty())
                        run.failure = "a call failed: " + Text(e);
                    break;
                }
                mine.push_back(std::chrono::duration<float, std::micro>(end - start).count());
            }
            std::unique_lock<std::mutex> hold(lock);
            ++finished;
            changed.notify_all();
            // The connection stays until every client has stopped, so that the window ends
            // before any connection closes.
            changed.wait(hold, [&] { return finished == clients; });
        });
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return connected == clients; });
    }
    CallBench::SleepWindow sleeps(host, g_exits);
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
    }
    changed.notify_all();
    while (std::chrono::steady_clock::now() - start < duration) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (during)
            during();
    }
    stop = true;
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return finished == clients; });
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    uint64_t own = 0, peer = 0;
    sleeps.Stop(own, peer);
    run.sleeps = own + peer;
    for (std::thread& t : threads)
        t.join();

    std::vector<float> all;
    for (const std::vector<float>& mine : times)
        all.insert(all.end(), mine.begin(), mine.end());
    run.calls = all.size();
    if (!all.empty()) {
        const size_t at = std::min(all.size() - 1, static_cast<size_t>(double(all.size()) * 0.99));
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
        run.p99Us = all[at];
    }
    return run;
}

void ReportLoad(benchmark::State& state, const LoadRun& run)
{
    state.SetIterationTime(run.seconds);
    state.SetItemsProcessed(static_cast<int64_t>(run.calls));
    if (run.calls == 0)
        return;
    state.counters["calls/s"] = double(run.calls) / run.seconds;
    state.counters["p99_us"] = run.p99Us;
    state.counters["sleeps/call"] = double(run.sleeps) / double(run.calls);
}

void Load(benchmark::State& state, const Connect& connect)
{
    for (auto _ : state) {
        LoadRun run = RunLoad(static_cast<int>(state.range(0)), connect, kLoadTime, g_host->host.Pid());
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            break;
        }
        ReportLoad(state, run);
    }
}

void LoadOfBareClients(benchmark::State& state) { Load(state, ConnectBareClient); }
void LoadThroughAccessPoints(benchmark::State& state) { Load(state, ConnectAccessPoint); }

// On a host of its own, so that what the cases before left in the shared one does not count.
void BurstOfBareClients(benchmark::State& state)
{
    for (auto _ : state) {
        EndToEnd::CallHost host;
        if (!host.Prepare() || !host.Start()) {
            state.SkipWithError(("the burst's host did not start: " + host.host.Errors()).c_str());
            break;
        }
        const pid_t pid = host.host.Pid();
        const double idleMib = double(HostKib(pid, "VmRSS")) / 1024;
        const bool peakReset = ResetPeak(pid);
        long peakKib = 0;
        LoadRun run = RunLoad(static_cast<int>(state.range(0)), ConnectBareClient, kBurstTime, pid,
                              [&] { peakKib = std::max(peakKib, HostKib(pid, "VmRSS")); });
        if (peakReset)
            peakKib = std::max(peakKib, HostKib(pid, "VmHWM"));
        std::this_thread::sleep_for(kAfterBurst);
        const double afterMib = double(HostKib(pid, "VmRSS")) / 1024;
        host.Stop();
        // The shared host's state directory is the process's again.
        Platform::SetStateDirectory(g_host->State());
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            break;
        }
        ReportLoad(state, run);
        state.counters["idle_MiB"] = idleMib;
        state.counters["peak_MiB"] = double(peakKib) / 1024;
        state.counters["after_MiB"] = afterMib;
    }
}

BENCHMARK(RawUnixSocketPingPong)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(RawPingPongWithOneHandOffEachSide)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoBodiesWithoutConnection)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoCallThroughTheHost)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoCallThroughAnAccessPoint)->Arg(100)->Arg(64 * 1024)->UseRealTime();
#ifdef CALL_BENCH_GRPC
BENCHMARK(GrpcUnaryCall)->Arg(100)->Arg(64 * 1024)->UseRealTime();
#endif
BENCHMARK(LoadOfBareClients)->ArgName("clients")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime();
BENCHMARK(LoadThroughAccessPoints)->ArgName("clients")->Arg(1)->Arg(8)->Arg(64)->Iterations(1)->UseManualTime();
BENCHMARK(BurstOfBareClients)->ArgName("clients")->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
    CallBench::ExitedTasks exits;
    if (!exits.Listening())
        std::fprintf(stderr, "No task accounting (it needs CAP_NET_ADMIN): the sleeps of the other process's "
                             "threads that end during a case are not counted.\n");
    g_exits = &exits;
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
