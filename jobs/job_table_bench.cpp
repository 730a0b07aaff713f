// What a job costs the table at 100 and at 100,000 jobs kept: adding one (which forgets the
// finished job that finished first, the table being at its limit) and finishing it, finding
// one, and the GetList of one ID. Each should cost about the same at every size, within the
// few cache misses a larger tree adds, each fitted against lg N: a walk over the jobs would
// make the figure at 100,000 a thousand times the one at 100.
// Build in a Release tree: cmake --build build/release --target job_table_bench.
#include "jobs/job_table.h"

#include "core/zul/time_helpers.h"
#include "jobs/testing/records.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace JobManagement;
using JobsTesting::Guid;

// A table at its limit of n jobs, every one finished within the last ten minutes, events
// going nowhere.
std::unique_ptr<JobTable> Full(uint32_t n)
{
    std::unique_ptr<JobTable> table = JobTable::Create(std::unique_ptr<EventManagement::EventSender>(), n);
    const int64_t now = ZUL::GetCurrentTimeSeconds();
    for (uint32_t i = 1; i <= n; ++i) {
        CentralizedJobInfo job = JobsTesting::FullJob(i);
        job.Status = kJobCompleted;
        job.WhenFinished = now;
        table->AddJob(job);
    }
    return table;
}

void AddAndFinish(benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<JobTable> table = Full(n);
    uint32_t next = n;
    for (auto _ : state) {
        table->CreateJob(Guid(++next), Guid(1), {{"origin", u"bench"}}, Guid(2));
        table->SetStatus(Guid(next), kJobCompleted);
    }
    if (table->Size() != n)
        state.SkipWithError("the table left its limit");
    state.SetComplexityN(n);
}

void Find(benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<JobTable> table = Full(n);
    uint32_t i = 0;
    for (auto _ : state) {
        i = i % n + 1;
        benchmark::DoNotOptimize(&table->Find(Guid(i)));
    }
    state.SetComplexityN(n);
}

// What GetList does for each ID it is given.
void ListOne(benchmark::State& state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<JobTable> table = Full(n);
    uint32_t i = 0;
    for (auto _ : state) {
        i = i % n + 1;
        JobInfoList list;
        if (table->Contains(Guid(i)))
            list.push_back(table->GetJob(Guid(i)));
        benchmark::DoNotOptimize(list);
    }
    state.SetComplexityN(n);
}

BENCHMARK(AddAndFinish)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oLogN);
BENCHMARK(Find)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oLogN);
BENCHMARK(ListOne)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oLogN);

}  // namespace

BENCHMARK_MAIN();
