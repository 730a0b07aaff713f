#pragma once
// Which form the text loops take (Base64, the copies between UTF-8 and UTF-16, the scans of
// XML text): the vector form, 32 bytes a step with AVX2, where the processor has it, or the
// portable form. The tree is built for plain x86-64, so the AVX2 code sits in functions
// compiled for that instruction set alone, and the processor is asked once, at the first
// use. Both forms give the same results for every input, including what they refuse.
//
// An operation asks Current() once and hands the answer to the loops it runs. Tests and
// fuzz targets compare the two forms: while a ScalarOnly lives, Current() answers kScalar on
// the thread that made it, and on no other.
#include <cstdint>

namespace Common {
namespace Simd {

enum class Path : uint8_t { kScalar, kAvx2 };

// kAvx2 where the processor has it and no ScalarOnly is held on this thread.
Path Current();

class ScalarOnly {
public:
    ScalarOnly();
    ~ScalarOnly();
    ScalarOnly(const ScalarOnly&) = delete;
    ScalarOnly& operator=(const ScalarOnly&) = delete;

private:
    bool m_outer;  // whether one was held already, so that nested ones end in order
};

}  // namespace Simd
}  // namespace Common
