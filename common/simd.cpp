#include "common/simd.h"

namespace Common {
namespace Simd {

namespace {

thread_local bool t_scalarOnly = false;

bool ProcessorHasAvx2()
{
#if defined(__x86_64__)
    // The check also asks whether the system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

Path Current()
{
    static const bool avx2 = ProcessorHasAvx2();
    return avx2 && !t_scalarOnly ? Path::kAvx2 : Path::kScalar;
}

ScalarOnly::ScalarOnly() : m_outer(t_scalarOnly) { t_scalarOnly = true; }

ScalarOnly::~ScalarOnly() { t_scalarOnly = m_outer; }

}  // namespace Simd
}  // namespace Common
