#include "core/service/service_error.h"

#include <exception>

namespace Core {

Common::Error CurrentFailure(uint64_t site, uint32_t code)
{
    try {
        throw;
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::exception& e) {
        return Common::Error(site, code, e.what());
    } catch (...) {
        return Common::Error(site, code, "unknown exception");
    }
}

}  // namespace Core
