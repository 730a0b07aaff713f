#pragma once
// Keeps a test component plugin loaded for good, as the module is, so that what its code
// keeps in static storage (the shared records of the error values its components return,
// which the module may hold in its records after the plugin's reference is gone) stays
// reachable to the end of the process. Tests only.
#include <dlfcn.h>

namespace EndToEnd {

// `anyFunction`: the address of a function of the plugin itself.
inline void KeepPluginResident(void* anyFunction)
{
    Dl_info self{};
    if (::dladdr(anyFunction, &self) && self.dli_fname)
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace EndToEnd
