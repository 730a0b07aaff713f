#include "common/base64.h"

#include "common/simd_runs.h"

#include <algorithm>
#include <cstring>

namespace Common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum : int8_t { kBad = -1, kBlank = -2, kPad = -3 };

struct DecodeTable {
    int8_t value[256] = {};
    constexpr DecodeTable()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = kBad;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        value[static_cast<unsigned char>('\t')] = kBlank;
        value[static_cast<unsigned char>('\n')] = kBlank;
        value[static_cast<unsigned char>('\r')] = kBlank;
        value[static_cast<unsigned char>(' ')] = kBlank;
        value[static_cast<unsigned char>('=')] = kPad;
    }
};

constexpr DecodeTable kTable;

// The bulk of both directions works on whole groups through tables: two digits per 12 bits
// when encoding, and when decoding each place's 6 bits already shifted into their position
// of the group, with bit 31 set for anything that is not a digit. Every table is made by the
// compiler, so that no caller during static initialisation can find one still empty.
struct PairTable {
    uint16_t pair[4096] = {};  // the two digits of 12 bits, first digit in the low byte
    constexpr PairTable()
    {
        for (int i = 0; i < 4096; ++i)
            pair[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                            static_cast<unsigned char>(kAlphabet[i & 63]) << 8);
    }
};

constexpr PairTable kPairs;

constexpr uint32_t kNotDigit = 0x80000000u;

struct PlaceTables {
    uint32_t place[4][256] = {};
    constexpr PlaceTables()
    {
        for (int c = 0; c < 256; ++c) {
            const int8_t v = kTable.value[c];
            for (int k = 0; k < 4; ++k)
                place[k][c] = v < 0 ? kNotDigit : static_cast<uint32_t>(v) << (18 - 6 * k);
        }
    }
};

constexpr PlaceTables kPlaces;

#ifdef COMMON_SIMD_X86

// The vector forms, 24 bytes to 32 digits a step and back, after the published method of
// Mula and Lemire: each 128-bit half of a vector holds four groups of three bytes, or of
// four digits, so that every move of bytes stays within its half.

// The 32 digits of 24 bytes, 12 in each half (at its bytes 0 to 11).
COMMON_AVX2 inline __m256i EncodeStep(__m256i in)
{
    // Each group's bytes a, b, c as the 32-bit word b a c b, so that each of the four 6-bit
    // values can be moved into a byte of its own by one multiply.
    in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                  1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    // The first and third values: (a >> 2) into byte 0 and ((b << 2 | c >> 6) & 63) into
    // byte 2; the second and fourth: ((a << 4 | b >> 4) & 63) into byte 1 and (c & 63) into byte 3.
    const __m256i firstThird = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                                  _mm256_set1_epi32(0x04000040));
    const __m256i secondFourth = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                                    _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(firstThird, secondFourth);
    // Values to digits: 0..25 + 'A', 26..51 + 'a' - 26, 52..61 + '0' - 52, 62 '+', 63 '/'.
    // The offset is picked by a small index: 13 for the capitals, 0 for the small letters,
    // and value - 51 (1 to 12) for the rest.
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i capital = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    index = _mm256_or_si256(index, _mm256_and_si256(capital, _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

// Whole steps while 28 bytes remain (each step reads 4 bytes beyond its own 24); answers
// the bytes encoded.
template <class Char>
COMMON_AVX2 size_t EncodeSteps(Char* out, const uint8_t* in, size_t n)
{
    size_t i = 0;
    for (; n - i >= 28; i += 24, out += 32) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
        const __m256i digits = EncodeStep(bytes);
        if constexpr (sizeof(Char) == 1)
            Simd::Store(out, digits);
        else
            Simd::StoreWidened(out, digits);
    }
    return i;
}

// The six bits of 32 digits, each in its byte, or false when any of them is no digit of
// the alphabet (a blank, a pad, anything else).
COMMON_AVX2 inline bool DigitValues(__m256i digits, __m256i& values)
{
    // A character is a digit when the bits its low nibble sets and those its high nibble
    // sets do not meet; every byte from 0x80 up meets through bit 0x10.
    const __m256i lowBits = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highBits = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What each high nibble adds to its digits; "/" (high nibble 2, like "+") takes the
    // entry below.
    const __m256i offsets = _mm256_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0,
                                             0, 0, 0, 0, 0, 0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a',
                                             26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(digits, 4), nibble);
    // The low nibble without bit 7, so that the table is looked up for every byte.
    const __m256i low = _mm256_and_si256(digits, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowBits, low), _mm256_shuffle_epi8(highBits, high)))
        return false;
    const __m256i slash = _mm256_cmpeq_epi8(digits, _mm256_set1_epi8('/'));
    values = _mm256_add_epi8(digits, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(high, slash)));
    return true;
}

// The 24 bytes of 32 digits' values, at `out`.
COMMON_AVX2 inline void StoreDecoded(uint8_t* out, __m256i values)
{
    // Pairs of values into 12 bits, pairs of those into the 24 bits of a group (first value
    // highest), then each group's three bytes first byte first, and the halves closed up.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1,
                                                                       -1, -1, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12,
                                                                       -1, -1, -1, -1));
    const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    // Exactly 24 bytes, so that the destination needs no room beyond its bound.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
}

// Whole steps of 32 digits up to the first step that holds anything else; answers the
// characters decoded.
template <class Char>
COMMON_AVX2 size_t DecodeSteps(uint8_t* out, const Char* in, size_t n)
{
    size_t i = 0;
    for (; n - i >= 32; i += 32, out += 24) {
        __m256i digits;
        if constexpr (sizeof(Char) == 1) {
            digits = Simd::Load(in + i);
        } else {
            // Units beyond one byte saturate to 0x00 or 0xFF, neither of them a digit.
            digits = _mm256_permute4x64_epi64(_mm256_packus_epi16(Simd::Load(in + i), Simd::Load(in + i + 16)), 0xD8);
        }
        __m256i values;
        if (!DigitValues(digits, values))
            break;
        StoreDecoded(out, values);
    }
    return i;
}

#endif  // COMMON_SIMD_X86

template <class Char>
Char* EncodeTo(Char* destination, const uint8_t* first, const uint8_t* end, Simd::Path path)
{
    Char* out = destination;
#ifdef COMMON_SIMD_X86
    if (path == Simd::Path::kAvx2) {
        const size_t done = EncodeSteps(out, first, static_cast<size_t>(end - first));
        first += done;
        out += done / 3 * 4;
    }
#else
    (void)path;
#endif
    while (end - first >= 3) {
        const uint32_t v = static_cast<uint32_t>(first[0]) << 16 | static_cast<uint32_t>(first[1]) << 8 | first[2];
        const uint64_t high = kPairs.pair[v >> 12];
        const uint64_t low = kPairs.pair[v & 4095];
        if constexpr (sizeof(Char) == 1) {
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digits are stored as one little-endian word");
            const uint32_t four = static_cast<uint32_t>(high | low << 16);
            std::memcpy(out, &four, sizeof four);
        } else {
            // Each digit widened to its own 16 bits, the first at the lowest address.
            static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digits are stored as one little-endian word");
            const uint64_t four = (high & 0xFF) | (high >> 8) << 16 | (low & 0xFF) << 32 | (low >> 8) << 48;
            std::memcpy(out, &four, sizeof four);
        }
        out += 4;
        first += 3;
    }
    if (end - first == 1) {
        uint32_t v = static_cast<uint32_t>(first[0]) << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (end - first == 2) {
        uint32_t v = static_cast<uint32_t>(first[0]) << 16 | static_cast<uint32_t>(first[1]) << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    return out;
}

// The table's value of a character; every character beyond one byte is outside the
// alphabet.
inline int8_t ValueOf(char c) { return kTable.value[static_cast<unsigned char>(c)]; }
inline int8_t ValueOf(char16_t c) { return c < 256 ? kTable.value[c] : int8_t(kBad); }
inline uint32_t PlaceOf(int k, char c) { return kPlaces.place[k][static_cast<unsigned char>(c)]; }
inline uint32_t PlaceOf(int k, char16_t c) { return c < 256 ? kPlaces.place[k][c] : kNotDigit; }

template <class Char>
uint8_t* DecodeFrom(uint8_t* destination, const Char* first, const Char* end, Simd::Path path)
{
#ifndef COMMON_SIMD_X86
    (void)path;
#endif
    uint8_t* out = destination;
    uint32_t group = 0;
    int filled = 0;   // characters of the current group, padding included
    int padding = 0;  // "=" in the current group
    bool finished = false;
    for (const Char* p = first; p != end; ++p) {
        // Whole groups of four digits, the bulk of any text, without the checks below.
        if (filled == 0 && !finished) {
#ifdef COMMON_SIMD_X86
            if (path == Simd::Path::kAvx2) {
                const size_t done = DecodeSteps(out, p, static_cast<size_t>(end - p));
                p += done;
                out += done / 4 * 3;
            }
#endif
            while (end - p >= 4) {
                const uint32_t v = PlaceOf(0, p[0]) | PlaceOf(1, p[1]) | PlaceOf(2, p[2]) | PlaceOf(3, p[3]);
                if (v & kNotDigit)
                    break;
                out[0] = static_cast<uint8_t>(v >> 16);
                out[1] = static_cast<uint8_t>(v >> 8);
                out[2] = static_cast<uint8_t>(v);
                out += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        int8_t v = ValueOf(*p);
        if (v == kBlank)
            continue;
        if (v == kBad || finished)
            return nullptr;
        if (v == kPad) {
            // Only the third or fourth place of a group may hold padding.
            if (filled < 2)
                return nullptr;
            ++padding;
            group <<= 6;
        } else {
            if (padding)
                return nullptr;  // a digit after "="
            group = group << 6 | static_cast<uint32_t>(v);
        }
        if (++filled == 4) {
            *out++ = static_cast<uint8_t>(group >> 16);
            if (padding < 2)
                *out++ = static_cast<uint8_t>(group >> 8);
            if (padding < 1)
                *out++ = static_cast<uint8_t>(group);
            finished = padding > 0;
            group = 0;
            filled = 0;
            padding = 0;
        }
    }
    if (filled != 0)
        return nullptr;
    return out;
}

}  // namespace

namespace {

// Short texts never reach a whole vector step: they are spared the question.
Simd::Path PathFor(ptrdiff_t length) { return length >= 28 ? Simd::Current() : Simd::Path::kScalar; }

}  // namespace

char* Base64Encode(char* destination, const uint8_t* first, const uint8_t* end)
{
    return EncodeTo(destination, first, end, PathFor(end - first));
}

char16_t* Base64Encode(char16_t* destination, const uint8_t* first, const uint8_t* end)
{
    return EncodeTo(destination, first, end, PathFor(end - first));
}

uint8_t* Base64Decode(uint8_t* destination, const char* first, const char* end)
{
    return DecodeFrom(destination, first, end, PathFor(end - first));
}

uint8_t* Base64Decode(uint8_t* destination, const char16_t* first, const char16_t* end)
{
    return DecodeFrom(destination, first, end, PathFor(end - first));
}

namespace {

// Texts and byte vectors are filled through a block on the stack and appended to, so that
// no room is zeroed first only to be written over. A block of input is a whole number of
// groups: the blocks' results joined are the whole text's.
constexpr size_t kBlockBytes = 3 * 1024;
constexpr size_t kBlockDigits = 4 * 1024;

template <class Text>
Text EncodeText(const void* data, size_t size)
{
    Text out;
    out.reserve(Base64EncodedSize(size));
    typename Text::value_type block[kBlockDigits];
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* const end = p + size;
    while (p < end) {
        const uint8_t* stop = p + std::min(kBlockBytes, static_cast<size_t>(end - p));
        const auto* written = Base64Encode(block, p, stop);
        out.append(block, static_cast<size_t>(written - block));
        p = stop;
    }
    return out;
}

template <class Text>
bool DecodeText(const Text& text, std::vector<uint8_t>& out)
{
    out.clear();
    out.reserve(Base64DecodedBound(text.size()));
    uint8_t block[kBlockBytes];
    const auto* p = text.data();
    const auto* const end = p + text.size();
    // A block of digits alone decodes to three bytes a group and leaves nothing open; one
    // with a blank or padding in it (or a fault) does not, and is decoded with the rest.
    while (static_cast<size_t>(end - p) > kBlockDigits) {
        const uint8_t* stop = Base64Decode(block, p, p + kBlockDigits);
        if (!stop || static_cast<size_t>(stop - block) != kBlockBytes)
            break;
        out.insert(out.end(), block, block + kBlockBytes);
        p += kBlockDigits;
    }
    uint8_t* last = nullptr;
    if (static_cast<size_t>(end - p) <= kBlockDigits) {
        if (uint8_t* stop = Base64Decode(block, p, end)) {
            out.insert(out.end(), block, stop);
            last = stop;
        }
    } else {
        // The rest of a text that has blanks: in room made for it.
        const size_t have = out.size();
        out.resize(have + Base64DecodedBound(static_cast<size_t>(end - p)) + 1);
        if ((last = Base64Decode(out.data() + have, p, end)))
            out.resize(static_cast<size_t>(last - out.data()));
    }
    if (!last) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

std::u16string Base64EncodeWide(const void* data, size_t size) { return EncodeText<std::u16string>(data, size); }
bool Base64Decode(const std::u16string& text, std::vector<uint8_t>& out) { return DecodeText(text, out); }
std::string Base64Encode(const void* data, size_t size) { return EncodeText<std::string>(data, size); }

std::string Base64Encode(const std::vector<uint8_t>& data) { return Base64Encode(data.data(), data.size()); }
std::string Base64Encode(const std::string& data) { return Base64Encode(data.data(), data.size()); }

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out) { return DecodeText(text, out); }

bool Base64Decode(const std::string& text, std::string& out)
{
    std::vector<uint8_t> bytes;
    if (!Base64Decode(text, bytes)) {
        out.clear();
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace Common
