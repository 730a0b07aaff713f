#pragma once
// Which form the text loops take (Base64, the copies between UTF-8 and UTF-16, the scans of
// XML text): AVX2, 32 bytes a step, where the processor has it; else SSE2, 16 bytes a step,
// which every x86-64 processor has (Base64 has no SSE2 form: it takes its portable one);
// else the portable form, one element a step. The tree is built for plain x86-64, so the
// AVX2 code sits in functions compiled for that instruction set alone, and the processor is
// asked once, at the first use. Every form gives the same results for every input,
// including what it refuses.
//
// An operation asks Current() once and hands the answer to the loops it runs. Tests and
// fuzz targets compare the forms: while an AtMost lives, Current() answers no wider a form
// than it names on the thread that made it, and on no other.
#include <cstdint>

namespace Common {
namespace Simd {

// Ordered from the narrowest.
enum class Path : uint8_t { kScalar, kSse2, kAvx2 };

// The widest form the processor has, within the AtMost held on this thread.
Path Current();

class AtMost {
public:
    explicit AtMost(Path widest);
    ~AtMost();
    AtMost(const AtMost&) = delete;
    AtMost& operator=(const AtMost&) = delete;

private:
    Path m_outer;  // the cap before this one, put back at its end
};

}  // namespace Simd
}  // namespace Common
