#pragma once

namespace Platform {

// Call bodies of some hundred KiB are built and dropped on every call: from now on the
// process keeps freed heap memory (up to a few MiB per heap) for the next one instead of
// handing it back to the system and faulting it in again each time. For programs that make
// or serve calls; call it once, early.
void KeepFreedHeapForReuse();

}  // namespace Platform
