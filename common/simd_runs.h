#pragma once
// The loops under the text forms, for implementation files only: the leading run of code
// units or bytes that a class of characters keeps, scanned, or copied between the 8- and
// 16-bit forms (a unit narrowed to its low byte, a byte widened to the unit of its value).
// Each runs 32 bytes a step in its AVX2 form and one element a step in its portable form;
// the path comes from Common::Simd::Current(), asked once by the operation that runs them.
//
// A class of characters is a type with
//   static constexpr bool kEvery;             whether it keeps every unit and byte
//   static bool Keeps(uint32_t c);            the portable test of one unit or byte
//   COMMON_AVX2 static __m256i Units(__m256i); lanes of 16-bit units it keeps all ones
//   COMMON_AVX2 static __m256i Bytes(__m256i); lanes of bytes it keeps all ones
// (only what a loop uses need be there: Units for scans of units, Bytes for the rest, kEvery
// for the narrowing copy). The narrowing copy judges each unit as a byte, a unit above 0xFF
// as the byte 0xFF: a class used there keeps every unit or not the byte 0xFF.
//
// The copies answer the run's length like the scans; they may write to all of [out, out + n),
// and what they leave past the run is unspecified.
#include "common/simd.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define COMMON_SIMD_AVX2 1
// Compiled for AVX2 alone; called only on the path Current() gave as kAvx2.
#define COMMON_AVX2 __attribute__((target("avx2")))
#endif

namespace Common {
namespace Simd {

#ifdef COMMON_SIMD_AVX2

COMMON_AVX2 inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
COMMON_AVX2 inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Lanes of unsigned 16-bit units, or bytes, in [low, high): v - low at most high - low - 1.
COMMON_AVX2 inline __m256i UnitsIn(__m256i v, uint16_t low, uint16_t high)
{
    const __m256i t = _mm256_sub_epi16(v, _mm256_set1_epi16(static_cast<short>(low)));
    return _mm256_cmpeq_epi16(_mm256_min_epu16(t, _mm256_set1_epi16(static_cast<short>(high - low - 1))), t);
}
COMMON_AVX2 inline __m256i BytesIn(__m256i v, uint8_t low, uint16_t high)
{
    const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(high - low - 1))), t);
}
COMMON_AVX2 inline __m256i BytesEqual(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
COMMON_AVX2 inline __m256i AllLanes() { return _mm256_set1_epi8(-1); }

// The place of the first lane a mask of one bit per lane does not keep.
inline size_t FirstMiss(uint32_t kept) { return static_cast<size_t>(__builtin_ctz(~kept)); }

// Two vectors of 16-bit units narrowed to their low bytes, in order.
COMMON_AVX2 inline __m256i LowBytes(__m256i a, __m256i b)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    return _mm256_permute4x64_epi64(packed, 0xD8);  // packing works per half: put the quarters back in order
}

// The same with every unit above 0xFF as 0xFF.
COMMON_AVX2 inline __m256i SaturatedBytes(__m256i a, __m256i b)
{
    const __m256i top = _mm256_set1_epi16(0xFF);
    const __m256i packed = _mm256_packus_epi16(_mm256_min_epu16(a, top), _mm256_min_epu16(b, top));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Bytes widened to 16-bit units: 32 bytes make 32 units at `out`.
COMMON_AVX2 inline void StoreWidened(char16_t* out, __m256i bytes)
{
    Store(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    Store(out + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
}

template <class Class>
COMMON_AVX2 size_t ScanAvx2(const char16_t* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const uint32_t kept = static_cast<uint32_t>(_mm256_movemask_epi8(Class::Units(Load(p + i))));
        if (kept != 0xFFFFFFFFu)
            return i + FirstMiss(kept) / 2;  // two mask bits per unit
    }
    return i;
}

template <class Class>
COMMON_AVX2 size_t ScanAvx2(const uint8_t* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const uint32_t kept = static_cast<uint32_t>(_mm256_movemask_epi8(Class::Bytes(Load(p + i))));
        if (kept != 0xFFFFFFFFu)
            return i + FirstMiss(kept);
    }
    return i;
}

// Units narrowed to bytes.
template <class Class>
COMMON_AVX2 size_t CopyAvx2(char* out, const char16_t* in, size_t n)
{
    size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i a = Load(in + i);
        const __m256i b = Load(in + i + 16);
        if constexpr (Class::kEvery) {
            Store(out + i, LowBytes(a, b));
        } else {
            // The class keeps no 0xFF, so that the bytes are judged and stored as they are.
            const __m256i bytes = SaturatedBytes(a, b);
            const uint32_t kept = static_cast<uint32_t>(_mm256_movemask_epi8(Class::Bytes(bytes)));
            Store(out + i, bytes);
            if (kept != 0xFFFFFFFFu)
                return i + FirstMiss(kept);
        }
    }
    return i;
}

// Bytes widened to units.
template <class Class>
COMMON_AVX2 size_t CopyAvx2(char16_t* out, const uint8_t* in, size_t n)
{
    size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i v = Load(in + i);
        const uint32_t kept = static_cast<uint32_t>(_mm256_movemask_epi8(Class::Bytes(v)));
        StoreWidened(out + i, v);
        if (kept != 0xFFFFFFFFu)
            return i + FirstMiss(kept);
    }
    return i;
}

#endif  // COMMON_SIMD_AVX2

// The runs on either path, of units (char16_t) or bytes (uint8_t); the copies narrow units
// to char or widen bytes to char16_t. The portable loop also ends what the vector loop
// leaves (the last elements short of a whole step), and stops at once where the vector loop
// found the run's end.
template <class Class, class In>
size_t Scan(const In* p, size_t n, Path path)
{
    size_t i = 0;
#ifdef COMMON_SIMD_AVX2
    if (path == Path::kAvx2)
        i = ScanAvx2<Class>(p, n);
#else
    (void)path;
#endif
    while (i < n && Class::Keeps(p[i]))
        ++i;
    return i;
}

template <class Class, class Out, class In>
size_t Copy(Out* out, const In* in, size_t n, Path path)
{
    size_t i = 0;
#ifdef COMMON_SIMD_AVX2
    if (path == Path::kAvx2)
        i = CopyAvx2<Class>(out, in, n);
#else
    (void)path;
#endif
    for (; i < n && Class::Keeps(in[i]); ++i)
        out[i] = static_cast<Out>(in[i] & 0xFF);
    return i;
}

// Every unit, or byte: for the plain copies.
struct AnyCharacter {
    static constexpr bool kEvery = true;
    static bool Keeps(uint32_t) { return true; }
#ifdef COMMON_SIMD_AVX2
    COMMON_AVX2 static __m256i Bytes(__m256i) { return AllLanes(); }
#endif
};

// Units and bytes below 0x80, the same characters in UTF-8 and UTF-16.
struct AsciiCharacter {
    static constexpr bool kEvery = false;
    static bool Keeps(uint32_t c) { return c < 0x80; }
#ifdef COMMON_SIMD_AVX2
    COMMON_AVX2 static __m256i Bytes(__m256i v) { return _mm256_cmpgt_epi8(v, _mm256_set1_epi8(-1)); }
#endif
};

}  // namespace Simd
}  // namespace Common
