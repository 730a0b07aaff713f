// The agent's module (libagent.so): its static start-up. Loading the module loads the
// message catalogue from the resource bundle appended to this file and checks it; the
// add-on entry arrives with the service host.
#include "common/module_startup.h"
#include "common/text.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Runs while the loader maps the module, before the host sees any export.
const Common::Error g_startup = Common::ModuleStartup::Run();

}  // namespace

// For the host: 0 when the module started, else the code of the start-up failure, with its
// long text (UTF-8, cut to fit and zero-terminated) in `text` when a buffer is given.
extern "C" __attribute__((visibility("default"))) uint32_t AgentStartupError(char* text, size_t size)
{
    Common::Error e = Common::ModuleStartup::Failure();
    if (text && size > 0) {
        std::string t = e.IsFailure() ? Common::WideToUtf8(Common::ErrorLongText(e)) : std::string();
        size_t n = t.size() < size - 1 ? t.size() : size - 1;
        std::memcpy(text, t.data(), n);
        text[n] = '\0';
    }
    return e.Code();
}
