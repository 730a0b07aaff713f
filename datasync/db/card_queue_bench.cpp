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

std::unique_ptr<QueueWithConsolidation> OpenQueue(const QueueFolder& folder)
{
    boost::shared_ptr<QueueStorage> storage(new QueueStorageQrvImpl(folder.Folder(), folder.Temporary()));
    return std::unique_ptr<QueueWithConsolidation>(new QueueWithConsolidation(storage));
}

// Every card of its own object, so that no push merges.
void PushAll(QueueWithConsolidation& queue)
{
    for (uint32_t i = 0; i < kCards; ++i)
        queue.Push(MarkedCard(PERFORM_CREATE, i, CardType::kPolicy, "payload of card " + std::to_string(i)));
}

void PushingTheCards(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QueueFolder> folder(new QueueFolder);
        if (!folder->Make("card-queue-bench-")) {
            state.SkipWithError("no folder");
            return;
        }
        std::unique_ptr<QueueWithConsolidation> queue = OpenQueue(*folder);
        state.ResumeTiming();
        PushAll(*queue);
        state.PauseTiming();
        queue.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}

void DrainingTheCardsOneByOne(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<QueueFolder> folder(new QueueFolder);
        if (!folder->Make("card-queue-bench-")) {
            state.SkipWithError("no folder");
            return;
        }
        std::unique_ptr<QueueWithConsolidation> queue = OpenQueue(*folder);
        PushAll(*queue);
        state.ResumeTiming();
        while (!queue->IsEmpty()) {
            benchmark::DoNotOptimize(queue->Take());
            queue->Commit();
        }
        state.PauseTiming();
        queue.reset();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCards);
}

BENCHMARK(PushingTheCards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DrainingTheCardsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
