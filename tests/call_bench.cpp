// The call benchmark: in one run, a raw ping-pong of the same sizes between two processes
// over a Unix socket pair (what this machine can do at all), and the Echo call of the test
// component 990 through the real host over the agent's local socket, with 100 B and 64 KiB.
// Built in a Release tree and run by hand:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/release --target call_bench && build/release/tests/call_bench
// A call is within its goal when it takes at most twice the raw ping-pong of its size.
#include "common/text.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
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

// A child process that sends back every message of the size it was made for.
struct Echoer {
    explicit Echoer(size_t size) : buffer(size)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::vector<uint8_t> b(size);
            while (ReadAll(fds[1], b.data(), b.size()) && WriteAll(fds[1], b.data(), b.size())) {
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        fd = fds[0];
    }
    ~Echoer()
    {
        if (fd >= 0)
            ::close(fd);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    int fd = -1;
    pid_t pid = -1;
    std::vector<uint8_t> buffer;
};

void RawUnixSocketPingPong(benchmark::State& state)
{
    Echoer echoer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        if (!WriteAll(echoer.fd, message.data(), message.size()) ||
            !ReadAll(echoer.fd, echoer.buffer.data(), echoer.buffer.size())) {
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

BENCHMARK(RawUnixSocketPingPong)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(EchoCallThroughTheHost)->Arg(100)->Arg(64 * 1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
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
    g_host = &host;
    g_client = client.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    client.reset();
    return host.Stop() == 0 ? 0 : 1;
}
