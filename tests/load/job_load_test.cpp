// Calls that name a job, under load, through the real agent: local clients each make their
// share of GetConnectedUserInfo (component 198) calls, every call on a new channel of the
// client's session and naming a job of its own, as the agent's own access points do on every
// connect, so that each call is tracked as a job by the job manager (component 143). The job
// table never holds more jobs than its limit ("JobTableLimit", lowered for the short run),
// the host's memory stays bounded, and the calls at the end take as long as those at the
// start (printed, never asserted). The run with the shipped limit and 100,000 calls is a
// figure run, disabled here and started by hand:
//   build/release/tests/e2e_load_tests --gtest_also_run_disabled_tests --gtest_filter='JobLoad.*'
#include "binding/argument.h"
#include "binding/request.h"
#include "binding/user.h"
#include "common/guid.h"
#include "common/registry.h"
#include "common/text.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "jobs/job_manager.h"
#include "jobs/job_manager_impl.h"
#include "jobs/job_table.h"
#include "network/session.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/client_sender.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/process_memory.h"
#include "tests/harness/process_threads.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEnd::CallClient;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Under ThreadSanitizer the host's resident set holds the sanitizer's shadow of every byte
// the calls touched and its records of their threads and locks, growing for as long as the
// load lasts whatever the table keeps: the run checks the table's bound and the threads'
// accesses there, not the memory.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// GetConnectedUserInfo under a job of its own, as a business call.
Common::Error CallNamingAJob(CallClient& client)
{
    Core::User user;
    Binding::Detail::MethodDescriptor d(198, 1, "ServiceCallsManager", "GetConnectedUserInfo", 1, 1);
    d.SelectedVersion = 1;
    std::unique_ptr<Binding::Request> request = Binding::Detail::MakeRequest<Core::User&>(d, {user, "info", 0});
    Common::GUID job;
    Common::Guid::CreateRandom(job);
    request->SetProperty(Core::kJobIdParameter, Common::GuidToWString(job));
    return client.Call(*request, std::chrono::seconds(30));
}

struct JobLoadCase {
    const char* name;
    uint32_t tableLimit;  // 0: the shipped default
    int calls;
    // The bound of the host's resident set in the build without a sanitizer, and of its
    // growth from once the table is full in the sanitizer build, whose host starts several
    // hundred MiB larger.
    long mostKib;
    long growthKib;
    // How often the table's jobs are listed: a listing of thousands of IDs builds a packet of
    // as many records, and under this load each leaves some MiB of heap that the allocator
    // keeps, which would stand for the table's growth.
    std::chrono::milliseconds listEvery;
};

void PrintTo(const JobLoadCase& c, std::ostream* out) { *out << c.name; }

// What the run saw: the times of the calls in order of their end, the host's largest resident
// set and thread count, the most jobs listed.
struct Figures {
    std::mutex lock;
    std::vector<Clock::time_point> ends;
    std::atomic<size_t> calls{0};
    std::string failure;
    std::atomic<long> mostKib{0};
    std::atomic<int> mostThreads{0};
    std::atomic<size_t> mostJobs{0};

    void Ended()
    {
        std::lock_guard<std::mutex> hold(lock);
        ends.push_back(Clock::now());
        ++calls;
    }
    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (failure.empty())
            failure = why;
    }
    // Seconds taken by the calls from `first` to `first + count` in order of their end.
    double Span(Clock::time_point start, size_t first, size_t count)
    {
        std::lock_guard<std::mutex> hold(lock);
        const Clock::time_point from = first == 0 ? start : ends[first - 1];
        return std::chrono::duration<double>(ends[first + count - 1] - from).count();
    }
};

class JobLoad : public testing::TestWithParam<JobLoadCase> {
protected:
    static constexpr int kClients = 8;

    // One client: its session, and each call on a new channel of it.
    static void Client(int calls, Figures& figures, Clock::time_point deadline)
    {
        Common::Error why;
        std::unique_ptr<Network::StreamSocket> stream;
        Connectivity::ConnectLocalPipe(why, "local_add_qrv_pipe", Connectivity::GetCurrentToken(), stream);
        if (why.IsFailure())
            return figures.Fail("no connection: " + Describe(why));
        boost::shared_ptr<Network::Session> session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
        for (int s = 0; s < calls; ++s) {
            if (Clock::now() > deadline) {
                figures.Fail("the run did not end in time");
                break;
            }
            std::unique_ptr<CallClient> caller = CallClient::OverChannel(why, session->OpenChannel(nullptr, 0, 1));
            Common::Error e = caller ? CallNamingAJob(*caller) : why;
            if (e.IsFailure()) {
                figures.Fail("call " + std::to_string(s) + ": " + Describe(e));
                break;
            }
            figures.Ended();
        }
        session->Close();
    }
};

// The job table never holds more than its limit however many calls name a job, the host's
// memory stays within its bound, and the calls of the end take about as long as those of the
// start (printed).
TEST_P(JobLoad, TheJobTableStaysWithinItsLimitAndTheHostWithinItsMemory)
{
    const JobLoadCase& c = GetParam();
    const uint32_t limit = c.tableLimit ? c.tableLimit : JobManagement::kDefaultJobTableLimit;
    EndToEnd::CallHost host;
    ASSERT_TRUE(host.Prepare());
    if (c.tableLimit) {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\PlateMarshal\\Settings", 0,
                                          JobManagement::kJobTableLimitValue, Common::RegVariant(c.tableLimit))
                        .IsSuccess());
    }
    host.UseModule(EndToEnd::AgentModule());
    // What the sanitizer keeps for itself must not stand for the host's growth: no
    // quarantine of freed blocks, no stacks of allocations (the checks stay on).
    ASSERT_TRUE(host.Start({{"ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                                             "malloc_context_size=0"}}))
        << host.host.Errors();
    const pid_t pid = host.host.Pid();
    Common::Error why;
    std::unique_ptr<CallClient> lister = CallClient::OverLocalPipe(why);
    ASSERT_TRUE(lister) << Describe(why);
    JobManagement::JobManager_Proxy jobs(boost::make_shared<EndToEnd::ClientSender>(*lister));
    auto countJobs = [&](size_t& count) {
        JobManagement::JobIdList ids;
        Common::Error e = jobs.GetIDs(JobManagement::JobFilter(), ids);
        count = ids.size();
        return e;
    };
    const long idleKib = EndToEnd::ResidentKib(pid);

    Figures figures;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(kSanitized ? 300 : 600);
    std::atomic<bool> done{false};
    // The table fills with the first `limit` calls; from a little later on the host holds what
    // the load needs at once.
    std::atomic<long> fullKib{-1};
    std::thread watch([&] {
        auto nextCount = Clock::now();
        while (!done) {
            const long kib = EndToEnd::ResidentKib(pid);
            figures.mostKib = std::max(figures.mostKib.load(), kib);
            figures.mostThreads = std::max(figures.mostThreads.load(), EndToEnd::ThreadCount(pid));
            if (fullKib < 0 && figures.calls > 2 * size_t(limit))
                fullKib = kib;
            if (Clock::now() >= nextCount) {
                size_t count = 0;
                Common::Error e = countJobs(count);
                if (e.IsFailure())
                    figures.Fail("GetIDs: " + Describe(e));
                figures.mostJobs = std::max(figures.mostJobs.load(), count);
                nextCount = Clock::now() + c.listEvery;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::vector<std::thread> clients;
    for (int n = 0; n < kClients; ++n)
        clients.emplace_back([&] { Client(c.calls / kClients, figures, deadline); });
    for (std::thread& t : clients)
        t.join();
    done = true;
    watch.join();
    size_t after = 0;
    ASSERT_TRUE(countJobs(after).IsSuccess());

    ASSERT_EQ(figures.failure, "");
    const size_t calls = figures.ends.size();
    ASSERT_EQ(calls, size_t(c.calls / kClients * kClients));
    const size_t block = std::min<size_t>(10000, calls / 5);
    std::printf("%zu calls naming a job, %d clients, table limit %u: first %zu calls %.2f s, last %zu calls %.2f s, "
                "all %.2f s\n",
                calls, kClients, limit, block, figures.Span(start, 0, block), block,
                figures.Span(start, calls - block, block), figures.Span(start, 0, calls));
    std::printf("host: %ld KiB idle, %ld KiB once the table was full, at most %ld KiB and %d threads; at most %zu jobs "
                "listed, %zu at the end\n",
                idleKib, fullKib.load(), figures.mostKib.load(), figures.mostThreads.load(), figures.mostJobs.load(),
                after);
    std::fflush(stdout);

    EXPECT_LE(figures.mostJobs.load(), size_t(limit));
    // The last calls' jobs have finished and the oldest went for them: the table is full.
    EXPECT_EQ(after, size_t(limit));
    if (kMemoryMeasured && kSanitized) {
        ASSERT_GT(fullKib.load(), 0);
        EXPECT_LT(figures.mostKib - fullKib, c.growthKib)
            << fullKib.load() << " KiB once the table was full, at most " << figures.mostKib.load() << " KiB";
    } else if (kMemoryMeasured) {
        EXPECT_LT(figures.mostKib.load(), c.mostKib) << "idle " << idleKib << " KiB";
    }
    lister.reset();
    EXPECT_EQ(host.Stop(), 0) << host.host.Errors().substr(0, 4000);
    EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
}

std::string CaseName(const testing::TestParamInfo<JobLoadCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Calls, JobLoad,
                         testing::Values(JobLoadCase{"TwentyThousandAtALimitOfAThousand", 1000, 20000, 64 * 1024,
                                                     16 * 1024, std::chrono::milliseconds(250)}),
                         CaseName);
// The figure runs, by hand in a Release build.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_Figures, JobLoad,
    testing::Values(JobLoadCase{"HundredThousandAtTheShippedLimit", 0, 100000, 64 * 1024, 48 * 1024,
                                std::chrono::seconds(5)},
                    JobLoadCase{"HundredThousandAtALimitOfAThousand", 1000, 100000, 64 * 1024, 16 * 1024,
                                std::chrono::milliseconds(250)}),
    CaseName);

}  // namespace
