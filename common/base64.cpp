#include "common/base64.h"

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

template <class Char>
Char* EncodeTo(Char* destination, const uint8_t* first, const uint8_t* end)
{
    Char* out = destination;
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
uint8_t* DecodeFrom(uint8_t* destination, const Char* first, const Char* end)
{
    uint8_t* out = destination;
    uint32_t group = 0;
    int filled = 0;   // characters of the current group, padding included
    int padding = 0;  // "=" in the current group
    bool finished = false;
    for (const Char* p = first; p != end; ++p) {
        // Whole groups of four digits, the bulk of any text, without the checks below.
        if (filled == 0 && !finished) {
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

char* Base64Encode(char* destination, const uint8_t* first, const uint8_t* end)
{
    return EncodeTo(destination, first, end);
}

char16_t* Base64Encode(char16_t* destination, const uint8_t* first, const uint8_t* end)
{
    return EncodeTo(destination, first, end);
}

uint8_t* Base64Decode(uint8_t* destination, const char* first, const char* end)
{
    return DecodeFrom(destination, first, end);
}

uint8_t* Base64Decode(uint8_t* destination, const char16_t* first, const char16_t* end)
{
    return DecodeFrom(destination, first, end);
}

namespace {

template <class Text>
Text EncodeText(const void* data, size_t size)
{
    Text out(Base64EncodedSize(size), '\0');
    const auto* p = static_cast<const uint8_t*>(data);
    auto* end = Base64Encode(&out[0], p, p + size);
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

template <class Text>
bool DecodeText(const Text& text, std::vector<uint8_t>& out)
{
    // One spare byte keeps the destination non-null when nothing is decoded.
    out.resize(Base64DecodedBound(text.size()) + 1);
    uint8_t* end = Base64Decode(out.data(), text.data(), text.data() + text.size());
    if (!end) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(end - out.data()));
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
