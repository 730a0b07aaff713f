#pragma once
// The code of the Common::Error that a piece of test code throws. Tests only.
#include "common/error.h"

#include <cstdint>
#include <functional>

namespace CommonTesting {

// The code of the Common::Error that `f` throws, 0 when it throws none.
inline uint32_t CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Common::Error& e) {
        return e.Code();
    }
    return 0;
}

}  // namespace CommonTesting
