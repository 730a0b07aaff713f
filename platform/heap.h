#pragma once
// The process heap's policy for programs that make or serve calls.

namespace Platform {

// Call bodies of some hundred KiB are built and dropped on every call: from now on the
// process keeps freed heap memory (up to a few MiB per heap) for the next one instead of
// handing it back to the system and faulting it in again each time. The heaps are at most
// four per processor and never more than 64, however many threads allocate: what each
// keeps stays with the process, and a heap of its own for each of some hundred threads
// would keep that much more. For programs that make or serve calls; call it once, early,
// before other threads start. What is kept goes back with GiveBackFreedHeap.
void KeepFreedHeapForReuse();

// Hands the freed memory that the heaps keep back to the system, from every heap: for when
// the calls have stopped, so that the memory of a burst does not stay with the process.
// The next calls fault in what they use again. Safe from any thread at any time.
void GiveBackFreedHeap();

}  // namespace Platform
