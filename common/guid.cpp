/*
 * Converts GUIDs between numbers and 36-character text, makes random ones and orders them. The
 * Parse overloads and ParseOrThrow end in the ParseText template, which serves narrow and wide
 * text alike, while GuidToString and GuidToWString go through Format. Results are built in locals,
 * so a parse writes the caller's GUID only after the whole text has passed.
 */
#include "common/guid.h"

#include "common/random.h"
#include "common/text.h"

namespace Common {

namespace {

const char kHex[] = "0123456789ABCDEF";

// The 16 bytes in text order: Data1..Data3 as big-endian numbers, then Data4.
template <class Char>
bool ParseText(const Char* text, size_t length, GUID& out)
{
    // The exact length also bounds the loop: the digit groups have 8, 4, 4, 4 and 12 characters,
    // all even, so text[i + 1] stays inside the group that text[i] is in.
    if (!text || length != Guid::kTextLength)
        return false;
    uint8_t bytes[16];
    size_t b = 0;
    for (size_t i = 0; i < length;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return false;
            ++i;
            continue;
        }
        // The whole character is passed on, not its low byte; otherwise a wide 0x0136 would read
        // as '6' (0x36).
        int hi = Text::HexDigitValue(static_cast<uint32_t>(text[i]));
        int lo = Text::HexDigitValue(static_cast<uint32_t>(text[i + 1]));
        if (hi < 0 || lo < 0)
            return false;
        bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    GUID g;
    g.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
              static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    out = g;
    return true;
}

}  // namespace

namespace Guid {

bool CreateRandom(GUID& guid)
{
    uint8_t bytes[16];
    if (!RandomBytes(bytes, sizeof(bytes))) {
        guid = GUID();
        return false;
    }
    GUID g = GUID::FromBytes(bytes);
    // The top four bits become the version: a random 0xABCD turns into 0x4BCD.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
    // The top two bits become binary 10, the variant: 0xFF turns into 0xBF and 0x00 into 0x80.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    guid = g;
    return true;
}

void Format(char* buffer, const GUID& guid)
{
    char* p = buffer;
    // Highest digit first, leading zeros kept: 0x1067 with 4 digits is shifted by 12, 8, 4 and 0
    // and gives 1, 0, 6, 7.
    auto put = [&p](uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            *p++ = kHex[(value >> (4 * i)) & 0xF];
    };
    put(guid.Data1, 8);
    *p++ = '-';
    put(guid.Data2, 4);
    *p++ = '-';
    put(guid.Data3, 4);
    *p++ = '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *p++ = '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    *p = '\0';
}

// Null is tested first because strlen needs a real, zero-terminated text.
bool Parse(GUID& guid, const char* text) { return text && ParseText(text, std::strlen(text), guid); }
bool Parse(GUID& guid, const std::string& text) { return ParseText(text.data(), text.size(), guid); }
bool Parse(const char* text, GUID& guid) { return Parse(guid, text); }
bool Parse(const std::string& text, GUID& guid) { return Parse(guid, text); }
bool Parse(GUID& guid, const std::u16string& text) { return ParseText(text.data(), text.size(), guid); }
bool Parse(const std::u16string& text, GUID& guid) { return Parse(guid, text); }

GUID ParseOrThrow(const std::string& text)
{
    GUID g;
    if (!Parse(g, text)) {
        Error e(0x0000000000010A01ULL, ErrorCode::kGuidInvalidText, "Invalid GUID text");
        // Enough of the text to recognise it, bounded so that a huge input stays out of logs.
        e.SetParameter("text", WidenAscii(text.substr(0, 64)));
        throw e;
    }
    return g;
}

}  // namespace Guid

std::string GuidToString(const GUID& guid)
{
    char buffer[Guid::kBufferSize];
    Guid::Format(buffer, guid);
    return std::string(buffer, Guid::kTextLength);
}

std::u16string GuidToWString(const GUID& guid) { return WidenAscii(GuidToString(guid)); }

bool GuidLess(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    // Shifting the bytes in gives Data4[0] the most weight whatever the machine's byte order;
    // eight bytes fill the 64 bits exactly.
    uint64_t x = 0, y = 0;
    for (int i = 0; i < 8; ++i) {
        x = x << 8 | a.Data4[i];
        y = y << 8 | b.Data4[i];
    }
    return x < y;
}

}  // namespace Common
