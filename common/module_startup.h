#pragma once
// The module's static start-up, as far as the foundation goes: the message catalogue is
// loaded from the resource bundle and must hold exactly 2512 texts.
//
// A failure does not end the loading process (a library that aborts its host from a static
// constructor takes the host's own error handling away): it is written to standard error
// and to the trace log, and kept, so that the host can ask for it and the add-on entry can
// refuse to start.
#include "common/error.h"

namespace Common {
namespace ModuleStartup {

// Loads the catalogue image "catalogue.bin" of the bundle and checks its count.
Error LoadCatalogueFromBundle();

// Runs the start-up steps once; later calls answer the first result.
Error Run();

// The failure of Run, or success (also when Run has not run).
Error Failure();

}  // namespace ModuleStartup
}  // namespace Common
