// The cost of draining a backlog of 2000 cards one at a time (Take, then Commit), reported
// beside pushing the same 2000 cards into an empty queue. Each push writes one file
// durably; each commit deletes one and rebuilds the index from memory, so the drain should
// stay within a small factor of the pushes rather than grow with the square of the backlog.
// Build in a Release tree: cmake --build build/release --target card_queue_bench.
#include "datasync/db/queue_storage_qrv_impl.h"
#include "datasync/db/queue_with_consolidation.h"
#include "datasync/db/testing/queue_files.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace DataSynchronization;
using namespace DataSynchronization::DB;
using namespace DataSyncTesting;

constexpr uint32_t kCards = 2000;

// A queue on a fresh folder; made and removed while the timing is paused.
struct FreshQueue {
    std::unique_ptr<QueueFolder> folder{new QueueFolder};
    std::unique_ptr<QueueWithConsolidation> queue;

    bool Make()
    {
        if (!folder->Make("card-queue-bench-"))
            return false;
        boost::shared_ptr<QueueStorage> storage(new QueueStorageQrvImpl(folder->Folder(), folder->Temporary()));
        queue.reset(new QueueWithConsolidation(storage));
        return true;
    }
};

// Every card of its own object, so that no push merges.
void PushAll(QueueWithConsolidation& queue)
{
    for (uint32_t i = 0; i < kCards; ++i)
        queue.Push(MarkedCard(PERFORM_CREATE, i, CardType::kPolicy, "payload of card " + std::to_string(i)));
}

// Runs `timed` on a fresh queue that `prepare` has filled, once per iteration.
template <class Prepare, class Timed>
void Measure(benchmark::State& state, Prepare prepare, Timed timed)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<FreshQueue> fresh(new FreshQueue);
        if (!fresh->Make()) {
            state.SkipWithError("no folder");
            return;
        }
        prepare(*fresh->queue);
        state.ResumeTiming();
        timed(*fresh->queue);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}

void PushingTheCards(benchmark::State& state)
{
    Measure(state, [](QueueWithConsolidation&) {}, PushAll);
}

void DrainingTheCardsOneByOne(benchmark::State& state)
{
    Measure(state, PushAll, [](QueueWithConsolidation& queue) {
        while (!queue.IsEmpty()) {
            benchmark::DoNotOptimize(queue.Take());
            queue.Commit();
        }
    });
}

BENCHMARK(PushingTheCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DrainingTheCardsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
