// Test helper: loads a module the way the host will and reports its start-up.
//
//   agent_probe MODULE
//
// Exit status 0 and "started" when the module started; 3 and the failure's text when its
// start-up stopped; 2 when it could not be loaded at all.
#include "platform/shared_library.h"

#include <cstdint>
#include <cstdio>
#include <string>

// LeakSanitizer of this compiler misreads the dynamic thread-local blocks of a library
// loaded with dlopen on this C library and crashes at exit; the leak check still runs, but
// without scanning thread-local storage.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: agent_probe MODULE\n");
        return 2;
    }
    std::string detail;
    void* module = Platform::LoadSharedLibrary(argv[1], &detail);
    if (!module) {
        std::printf("not loaded: %s\n", detail.c_str());
        return 2;
    }
    using StartupError = uint32_t (*)(char*, size_t);
    auto check = reinterpret_cast<StartupError>(Platform::FindExport(module, "AgentStartupError"));
    if (!check) {
        std::printf("no AgentStartupError\n");
        return 2;
    }
    char text[4096];
    uint32_t code = check(text, sizeof text);
    if (code == 0)
        std::printf("started\n");
    else
        std::printf("stopped: 0x%08X %s\n", code, text);
    // The module stays loaded until the process ends, as in the host: its process-wide
    // objects live that long.
    return code == 0 ? 0 : 3;
}
