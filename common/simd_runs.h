#pragma once
// The loops under the text forms, for implementation files only: the leading run of code
// units or bytes that a class of characters keeps, scanned, or copied between the 8- and
// 16-bit forms (a unit narrowed to its low byte, a byte widened to the unit of its value).
// They take the path of Common::Simd::Current() that their operation asked once: 32 bytes a
// step with AVX2, 16 with SSE2, or one element a step in the portable form, which also ends
// what the others leave short of a whole step.
//
// A class of characters is a type with
//   static bool Keeps(uint32_t c);  the portable test of one unit or byte;
//   Units(v) or Bytes(v), one expression for both widths (COMMON_SIMD_TEST): all ones in
//     the lanes of 16-bit units (scans of units) or of bytes (the rest) that it keeps;
//   static constexpr bool kEvery, for the narrowing copy: whether it keeps every unit.
// The narrowing copy judges each unit as a byte, a unit above 0xFF as the byte 0xFF: a class
// used there keeps every unit or not the byte 0xFF.
//
// The copies answer the run's length like the scans; they may write to all of [out, out + n),
// and what they leave past the run is unspecified.
#include "common/simd.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define COMMON_SIMD_X86 1
// Compiled for AVX2 alone; called only on the path Current() gave as kAvx2.
#define COMMON_AVX2 __attribute__((target("avx2")))
// A class's test of the vector `v` in both widths, from one expression of the helpers
// below, which have forms of both.
#define COMMON_SIMD_TEST(name, expression)                \
    static __m128i name(__m128i v) { return expression; } \
    COMMON_AVX2 static __m256i name(__m256i v) { return expression; }
#else
#define COMMON_SIMD_TEST(name, expression)
#endif

namespace Common {
namespace Simd {

#ifdef COMMON_SIMD_X86

// ---- helpers of both widths ---------------------------------------------------------------

// Lanes of unsigned 16-bit units in [low, high). SSE2 has no unsigned comparison of units:
// v - low and the width are compared as signed numbers with their top bits flipped.
inline __m128i UnitsIn(__m128i v, uint16_t low, uint16_t high)
{
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i t = _mm_xor_si128(_mm_sub_epi16(v, _mm_set1_epi16(static_cast<short>(low))), flip);
    return _mm_cmplt_epi16(t, _mm_xor_si128(_mm_set1_epi16(static_cast<short>(high - low)), flip));
}
COMMON_AVX2 inline __m256i UnitsIn(__m256i v, uint16_t low, uint16_t high)
{
    const __m256i t = _mm256_sub_epi16(v, _mm256_set1_epi16(static_cast<short>(low)));
    return _mm256_cmpeq_epi16(_mm256_min_epu16(t, _mm256_set1_epi16(static_cast<short>(high - low - 1))), t);
}

// Lanes of bytes in [low, high): v - low at most high - low - 1.
inline __m128i BytesIn(__m128i v, uint8_t low, uint16_t high)
{
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
    return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(high - low - 1))), t);
}
COMMON_AVX2 inline __m256i BytesIn(__m256i v, uint8_t low, uint16_t high)
{
    const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(t, _mm256_set1_epi8(static_cast<char>(high - low - 1))), t);
}

inline __m128i BytesEqual(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
COMMON_AVX2 inline __m256i BytesEqual(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

// Lanes of bytes above `c` as signed numbers (bytes from 0x80 up are below 0).
inline __m128i SignedBytesAbove(__m128i v, char c) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(c)); }
COMMON_AVX2 inline __m256i SignedBytesAbove(__m256i v, char c) { return _mm256_cmpgt_epi8(v, _mm256_set1_epi8(c)); }

inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
COMMON_AVX2 inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
// The lanes of `b` that are not in `a`.
inline __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
COMMON_AVX2 inline __m256i AndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
inline __m128i AllLanes(__m128i v) { return _mm_cmpeq_epi8(v, v); }
COMMON_AVX2 inline __m256i AllLanes(__m256i v) { return _mm256_cmpeq_epi8(v, v); }

// Two vectors of 16-bit units narrowed to their low bytes, in order.
inline __m128i LowBytes(__m128i a, __m128i b)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}
COMMON_AVX2 inline __m256i LowBytes(__m256i a, __m256i b)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
    return _mm256_permute4x64_epi64(packed, 0xD8);  // packing works per half: put the quarters back in order
}

// The same with every unit above 0xFF as 0xFF (a unit less what it has above 0xFF is the
// smaller of it and 0xFF).
inline __m128i SaturatedBytes(__m128i a, __m128i b)
{
    const __m128i top = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_sub_epi16(a, _mm_subs_epu16(a, top)), _mm_sub_epi16(b, _mm_subs_epu16(b, top)));
}
COMMON_AVX2 inline __m256i SaturatedBytes(__m256i a, __m256i b)
{
    const __m256i top = _mm256_set1_epi16(0xFF);
    const __m256i packed = _mm256_packus_epi16(_mm256_min_epu16(a, top), _mm256_min_epu16(b, top));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Bytes widened to 16-bit units at `out`.
inline void StoreWidened(char16_t* out, __m128i bytes)
{
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
}
COMMON_AVX2 inline void StoreWidened(char16_t* out, __m256i bytes)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
}

inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
COMMON_AVX2 inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
COMMON_AVX2 inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// The place of the first lane a mask of one bit per lane does not keep (there is one).
inline size_t FirstMiss(uint32_t kept) { return static_cast<size_t>(__builtin_ctz(~kept)); }

// ---- the loops, 16 bytes a step ----------------------------------------------------------

template <class Class>
size_t ScanSse2(const char16_t* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 8; i += 8) {
        const uint32_t kept = static_cast<uint32_t>(_mm_movemask_epi8(Class::Units(Load128(p + i))));
        if (kept != 0xFFFFu)
            return i + FirstMiss(kept) / 2;  // two mask bits per unit
    }
    return i;
}

template <class Class>
size_t ScanSse2(const uint8_t* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const uint32_t kept = static_cast<uint32_t>(_mm_movemask_epi8(Class::Bytes(Load128(p + i))));
        if (kept != 0xFFFFu)
            return i + FirstMiss(kept);
    }
    return i;
}

template <class Class>
size_t CopySse2(char* out, const char16_t* in, size_t n)
{
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i a = Load128(in + i);
        const __m128i b = Load128(in + i + 8);
        if constexpr (Class::kEvery) {
            Store128(out + i, LowBytes(a, b));
        } else {
            const __m128i bytes = SaturatedBytes(a, b);
            const uint32_t kept = static_cast<uint32_t>(_mm_movemask_epi8(Class::Bytes(bytes)));
            Store128(out + i, bytes);
            if (kept != 0xFFFFu)
                return i + FirstMiss(kept);
        }
    }
    return i;
}

template <class Class>
size_t CopySse2(char16_t* out, const uint8_t* in, size_t n)
{
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i v = Load128(in + i);
        const uint32_t kept = static_cast<uint32_t>(_mm_movemask_epi8(Class::Bytes(v)));
        StoreWidened(out + i, v);
        if (kept != 0xFFFFu)
            return i + FirstMiss(kept);
    }
    return i;
}

// ---- the loops, 32 bytes a step ----------------------------------------------------------

template <class Class>
COMMON_AVX2 size_t ScanAvx2(const char16_t* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const uint32_t kept = static_cast<uint32_t>(_mm256_movemask_epi8(Class::Units(Load(p + i))));
        if (kept != 0xFFFFFFFFu)
            return i + FirstMiss(kept) / 2;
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

#endif  // COMMON_SIMD_X86

// ---- the runs on any path ----------------------------------------------------------------

// Of units (char16_t) or bytes (uint8_t).
template <class Class, class In>
size_t Scan(const In* p, size_t n, Path path)
{
    size_t i = 0;
#ifdef COMMON_SIMD_X86
    if (path == Path::kAvx2)
        i = ScanAvx2<Class>(p, n);
    else if (path == Path::kSse2)
        i = ScanSse2<Class>(p, n);
#else
    (void)path;
#endif
    while (i < n && Class::Keeps(p[i]))
        ++i;
    return i;
}

// Units narrowed to char, or bytes widened to char16_t.
template <class Class, class Out, class In>
size_t Copy(Out* out, const In* in, size_t n, Path path)
{
    size_t i = 0;
#ifdef COMMON_SIMD_X86
    if (path == Path::kAvx2)
        i = CopyAvx2<Class>(out, in, n);
    else if (path == Path::kSse2)
        i = CopySse2<Class>(out, in, n);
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
    COMMON_SIMD_TEST(Bytes, AllLanes(v))
};

// Units and bytes below 0x80, the same characters in UTF-8 and UTF-16.
struct AsciiCharacter {
    static constexpr bool kEvery = false;
    static bool Keeps(uint32_t c) { return c < 0x80; }
    COMMON_SIMD_TEST(Bytes, SignedBytesAbove(v, -1))
};

}  // namespace Simd
}  // namespace Common
