// How soon the real host listens on its local pipe: from just before agent-host is spawned
// to the first connect to STATE/pipe/local_add_qrv_pipe that succeeds, on a state
// directory that holds nothing but the agent's TCP port (the first start, which has no
// certificate of its own yet) and on one that an earlier start left (a restart). Each
// iteration is a host of its own; it is stopped before the next. Time is real time in
// milliseconds. Build and run in a Release tree:
//   cmake --build build/release --target start_bench && build/release/tests/start_bench
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// True once a client can connect to the Unix socket; polled every 0.2 ms, for 60 s at most.
bool WaitForPipe(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return false;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// One start of the host with the agent's module on the state directory: the time to its
// local pipe (negative when it did not listen), then a stop once the service reported its
// start. A host process of its own each time.
double StartAndStop(const std::string& state)
{
    EndToEnd::HostOptions options;
    options.module = EndToEnd::AgentModule();
    options.stateOption = state;
    EndToEnd::HostProcess host;
    const auto begin = Clock::now();
    if (!host.Start(options))
        return -1;
    const bool listening = WaitForPipe(state + "/pipe/local_add_qrv_pipe");
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const bool started = listening && host.WaitForLine("QRV Bundle started.");
    host.Signal(SIGTERM);
    return host.WaitForExit() == 0 && started ? seconds : -1;
}

bool TimeStart(EndToEnd::CallHost& host, benchmark::State& state)
{
    const double seconds = StartAndStop(host.State());
    if (seconds < 0)
        return false;
    state.SetIterationTime(seconds);
    return true;
}

void FirstStart(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        EndToEnd::CallHost host;
        if (!host.Prepare()) {
            state.SkipWithError("no state directory");
            return;
        }
        state.ResumeTiming();
        if (!TimeStart(host, state)) {
            state.SkipWithError("the host did not start and stop");
            return;
        }
    }
}

void Restart(benchmark::State& state)
{
    EndToEnd::CallHost host;
    if (!host.Prepare() || StartAndStop(host.State()) < 0) {
        state.SkipWithError("the first start failed");
        return;
    }
    for (auto _ : state) {
        if (!TimeStart(host, state)) {
            state.SkipWithError("the host did not start and stop");
            return;
        }
    }
}

BENCHMARK(FirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Restart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
