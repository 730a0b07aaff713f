#include "common/simd.h"

#include <algorithm>

namespace Common {
namespace Simd {

namespace {

thread_local Path t_widest = Path::kAvx2;

Path ProcessorsWidest()
{
#if defined(__x86_64__)
    // The check also asks whether the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Path::kAvx2 : Path::kSse2;
#else
    return Path::kScalar;
#endif
}

}  // namespace

Path Current()
{
    static const Path widest = ProcessorsWidest();
    return std::min(widest, t_widest);
}

AtMost::AtMost(Path widest) : m_outer(t_widest) { t_widest = std::min(widest, m_outer); }

AtMost::~AtMost() { t_widest = m_outer; }

}  // namespace Simd
}  // namespace Common
