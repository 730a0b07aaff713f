// Test helper: loads a module the way the host does, hands its LoadAddons a registry that
// keeps the add-ons, and reports them.
//
//   agent_probe MODULE
//
// Exit status 0 and "registered N: NAME..." when the module registered add-ons; 3 and
// "no add-on registered" when it registered none (its start-up stopped; the module wrote
// why on standard error); 2 when it could not be loaded at all.
#include "core/service/addon.h"
#include "platform/shared_library.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: agent_probe MODULE\n");
        return 2;
    }
    std::string detail;
    void* module = Platform::LoadResidentLibrary(argv[1], &detail);
    if (!module) {
        std::printf("not loaded: %s\n", detail.c_str());
        return 2;
    }
    auto entry = reinterpret_cast<Core::LoadAddonsFunction>(Platform::FindExport(module, "LoadAddons"));
    if (!entry) {
        std::printf("no LoadAddons\n");
        return 2;
    }
    Core::AddonCollection registry;
    entry(&registry);
    if (registry.addons.empty()) {
        std::printf("no add-on registered\n");
        return 3;
    }
    std::printf("registered %zu:", registry.addons.size());
    for (const auto& addon : registry.addons)
        std::printf(" %s %u", addon->GetName().c_str(), addon->GetVersion());
    std::printf("\n");
    std::fflush(stdout);
    // The add-ons go before the process ends; the module stays loaded until then.
    registry.addons.clear();
    return 0;
}
