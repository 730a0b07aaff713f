/*
 * Converts text between UTF-8 and UTF-16, and holds the number, case, comparison and splitting
 * helpers that go with it. There are two attitudes to bad input: DecodeUtf8 and IsUtf8 refuse it,
 * while WideToUtf8 and Utf8ToWide put U+FFFD in its place and go on. Both converters alternate
 * between copying a run of ASCII in bulk and handling one other character through PutUtf8 or
 * PutUtf16. These two write into a caller's buffer without checking its size, so the sizing
 * reasoning sits in the loops that call them. No function keeps state between calls.
 */
#include "common/text.h"

#include "common/simd_runs.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Common {

// The caller provides room for up to 4 bytes and a code point that is fit to encode: surrogates
// and values above 0x10FFFF are not checked here. U+20AC, for instance, takes the three-byte form
// E2 82 AC.
size_t Text::PutUtf8(char* out, uint32_t cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void Text::AppendUtf8(std::string& out, uint32_t cp)
{
    char bytes[4];
    out.append(bytes, PutUtf8(bytes, cp));
}

// Returns the number of bytes used, or 0 for an empty range or a malformed sequence. On 0, `c` may
// already hold a partial value, so callers must test the result first.
size_t Text::DecodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t& c)
{
    if (p >= end)
        return 0;
    uint8_t b0 = p[0];
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t len;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1Fu;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0Fu;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by `end` is refused
    // without reading past it.
    if (static_cast<size_t>(end - p) < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    // `min` refuses overlong forms: C1 81 decodes to 0x41, which is below 0x80 and belongs in one
    // byte. Surrogates are refused too, as they are not characters in UTF-8.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

bool Text::IsUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* end = p + bytes.size();
    while (p < end) {
        uint32_t c = 0;
        size_t n = DecodeUtf8(p, end, c);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

// Needs room for 2 units. U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its
// lower ten DE00.
size_t Text::PutUtf16(char16_t* out, uint32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        return 2;
    }
    out[0] = static_cast<char16_t>(cp);
    return 1;
}

void Text::AppendUtf16(std::u16string& out, uint32_t cp)
{
    char16_t units[2];
    out.append(units, PutUtf16(units, cp));
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Texts too short for a whole vector step are spared the question.
Simd::Path PathFor(size_t length) { return length >= 16 ? Simd::Current() : Simd::Path::kScalar; }

std::string EncodeUtf8(const char16_t* p, size_t n)
{
    // Room for the text as ASCII; each character beyond it makes more (at most 3 bytes a unit).
    std::string out(n, '\0');
    const Simd::Path path = PathFor(n);
    size_t w = 0;
    for (size_t i = 0; i < n;) {
        // Room for the rest as ASCII is kept at every step.
        const size_t run = Simd::Copy<Simd::AsciiCharacter>(&out[w], p + i, n - i, path);
        w += run;
        i += run;
        if (i == n)
            break;
        uint32_t c = p[i];
        size_t units = 1;
        // A high surrogate counts as a pair only when a low one follows within the text: D83D DE00
        // gives back 0x1F600. A surrogate on its own falls to the next branch and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[i + 1]) - 0xDC00);
            units = 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        // PutUtf8 may write 4 bytes, and the units after this character still need one byte each
        // for the bulk copy. Growing by at least half keeps repeated resizing cheap in text that
        // is mostly not ASCII.
        const size_t need = w + 4 + (n - i - units);
        if (need > out.size())
            out.resize(std::max(need, out.size() + out.size() / 2));
        w += Text::PutUtf8(&out[w], c);
        i += units;
    }
    out.resize(w);
    return out;
}

template <class Char>
bool IsBlank(Char c)
{
    return c == ' ' || c == '\t';
}

// 99 is above the largest base allowed, 36, so the caller's single comparison with the base
// refuses both non-digits and digits too large.
template <class Char>
int DigitValue(Char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Blanks and tabs around the number are skipped, but signs and inner blanks are refused. `value`
// is untouched when the text is empty or the base is out of range; a later failure can leave part
// of the number in it.
template <class String>
bool ParseNumberImpl(uint64_t& value, const String& text, unsigned base)
{
    if (text.empty())
        return false;
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    // Base 10 also accepts hexadecimal marks: "0x1F" and "1Fh" both give 31. With base 16 given
    // outright, neither mark is accepted. The prefix is tried first, so "0x1h" fails on its "h".
    if (base == 10) {
        if (end - begin >= 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) {
            base = 16;
            begin += 2;
        } else if (end > begin && (text[end - 1] == 'h' || text[end - 1] == 'H')) {
            base = 16;
            --end;
        }
    }
    if (base < 2 || base > 36)
        return false;
    value = 0;
    bool digits = false;
    for (size_t i = begin; i < end; ++i) {
        int d = DigitValue(text[i]);
        if (d >= static_cast<int>(base))
            return false;
        uint64_t next = value * base + static_cast<uint64_t>(d);
        // Tests for overflow by division, before the possibly wrapped `next` is stored. With
        // 1844674407370955161 read so far in base 10, a final 5 gives exactly UINT64_MAX and a 6
        // is refused.
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / base)
            return false;
        value = next;
        digits = true;
    }
    // False for a bare "0x" or "h", where nothing is left once the mark is taken off.
    return digits;
}

// Digits come out lowest first and are then reversed. The largest 64-bit value has 20 digits, so
// 24 units suffice, and the do-while makes zero "0".
template <class Unsigned>
std::u16string Digits(Unsigned v)
{
    char16_t buf[24];
    size_t n = 0;
    do {
        buf[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    std::u16string out;
    out.reserve(n);
    while (n)
        out.push_back(buf[--n]);
    return out;
}

// The empty locale name selects ICU's root rules, so the result does not vary with the process's
// locale. `text` changes only on success.
bool MapCase(std::u16string& text, bool upper)
{
    if (text.empty())
        return true;
    std::vector<UChar> out(text.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = upper ? u_strToUpper(out.data(), static_cast<int32_t>(out.size()),
                                         reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), "", &status)
                          : u_strToLower(out.data(), static_cast<int32_t>(out.size()),
                                         reinterpret_cast<const UChar*>(text.data()),
                                         static_cast<int32_t>(text.size()), "", &status);
        // Mapping can lengthen text: twenty "ß" become forty "S", more than the 36 units first
        // reserved. ICU then reports the full length, and the second attempt has room for it.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(n) + 1);
            continue;
        }
        if (U_FAILURE(status))
            return false;
        text.assign(reinterpret_cast<const char16_t*>(out.data()), static_cast<size_t>(n));
        return true;
    }
    return false;
}

}  // namespace

std::string WideToUtf8(const std::u16string& text) { return EncodeUtf8(text.data(), text.size()); }

std::u16string Utf8ToWide(const std::string& text)
{
    // Every byte, sequence or refused byte makes at most one unit, and four bytes two.
    std::u16string out(text.size(), u'\0');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    const Simd::Path path = PathFor(n);
    size_t w = 0;
    for (size_t i = 0; i < n;) {
        const size_t run = Simd::Copy<Simd::AsciiCharacter>(&out[w], p + i, n - i, path);
        w += run;
        i += run;
        if (i == n)
            break;
        uint32_t c = p[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = kReplacement;
        if (len == 1) {
            cp = c;
        } else if (len > 1 && i + len <= n) {
            // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2,
            // 3 and 4.
            cp = c & (0x7F >> len);
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = kReplacement;
                // After a broken sequence only the lead byte is skipped, so E2 41 42 yields
                // U+FFFD, "A", "B". A complete sequence with a forbidden value, such as C0 80, is
                // skipped whole and yields a single U+FFFD.
                if (!ok)
                    len = 1;
            }
        } else {
            // Reached for a stray continuation byte, an impossible lead byte or a sequence cut off
            // by the end, each costing one byte and one U+FFFD.
            len = 1;
        }
        i += len;
        w += Text::PutUtf16(&out[w], cp);
    }
    out.resize(w);
    return out;
}

namespace {

std::u16string Widen(const char* text, size_t n)
{
    std::u16string out(n, u'\0');
    if (n)
        Simd::Copy<Simd::AnyCharacter>(&out[0], reinterpret_cast<const uint8_t*>(text), n, PathFor(n));
    return out;
}

}  // namespace

std::u16string WidenAscii(const char* text)
{
    if (!text)
        return std::u16string();
    return Widen(text, std::strlen(text));
}

std::u16string WidenAscii(const std::string& text) { return Widen(text.data(), text.size()); }

// Gives one byte per unit and does no encoding, so text that may go beyond ASCII belongs in
// WideToUtf8.
std::string NarrowAscii(const std::u16string& text)
{
    std::string out(text.size(), '\0');
    if (!text.empty())
        Simd::Copy<Simd::AnyCharacter>(&out[0], text.data(), text.size(), PathFor(text.size()));
    return out;
}

namespace Text {

bool ToUpper(std::u16string& text) { return MapCase(text, true); }
bool ToLower(std::u16string& text) { return MapCase(text, false); }

// Compares by full case folding, so "ß" equals "ss". The order is by UTF-16 code unit, not by code
// point, and the result is reduced to -1, 0 or 1.
int CompareNoCase(const std::u16string& a, const std::u16string& b)
{
    UErrorCode status = U_ZERO_ERROR;
    int r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                             reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                             U_FOLD_CASE_DEFAULT, &status);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool ParseNumber(uint64_t& value, const std::u16string& text, unsigned base)
{
    return ParseNumberImpl(value, text, base);
}

bool ParseNumber(uint64_t& value, const std::string& text, unsigned base)
{
    return ParseNumberImpl(value, text, base);
}

// Only `text` is folded, so a capital in `lowerWord` can never match.
bool EqualsAsciiNoCase(const std::u16string& text, const char* lowerWord)
{
    size_t i = 0;
    for (; i < text.size() && lowerWord[i]; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(lowerWord[i]))
            return false;
    }
    // Both must end together, else "ab" would equal "abc".
    return i == text.size() && !lowerWord[i];
}

int HexDigitValue(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Strips line ends as well, unlike the number parser; text made only of blanks becomes empty.
std::u16string Trim(const std::u16string& text)
{
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t b = 0, e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Keeps empty parts, so there is one more part than separators: "a,,b," gives "a", "", "b", "".
// Empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = text.find(separator, begin);
        if (end == std::string::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

// Stops at the first zero unit or after `count` units, so a fixed-size buffer need not be
// terminated. The overload taking a string converts zero units like other characters.
std::string WideToUtf8(const char16_t* text, size_t count)
{
    if (!text)
        return std::string();
    size_t n = 0;
    while (n < count && text[n])
        ++n;
    return EncodeUtf8(text, n);
}

}  // namespace Text

namespace Format {
std::u16string UIntToText(uint32_t value) { return Digits(value); }
std::u16string UInt64ToText(uint64_t value) { return Digits(value); }
std::u16string IntToText(int64_t value)
{
    if (value >= 0)
        return Digits(static_cast<uint64_t>(value));
    // Negating as unsigned also works for the lowest value, whose magnitude, 9223372036854775808,
    // does not fit in int64_t.
    return u"-" + Digits(0 - static_cast<uint64_t>(value));
}
}  // namespace Format

}  // namespace Common
