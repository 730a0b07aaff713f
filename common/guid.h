#pragma once
// GUIDs: the 16-byte identifiers of jobs, tasks, policies, instances and machines.
//
// Text form: "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", 36 characters of
// upper-case hexadecimal without braces, e.g. "6B29FC40-CA47-1067-B31D-00DD010662DA".
// Byte form: 16 bytes, Data1, Data2 and Data3 little-endian, then Data4 as it stands.
#include "common/bytes.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Common {

// Tag of the byte order in which a GUID's numbers are exchanged.
struct LittleEndian {};

template <class Endian>
struct GuidTemplate {
    static constexpr size_t kByteSize = 16;

    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    bool IsNull() const { return *this == GuidTemplate(); }

    // The 16-byte form.
    void ToBytes(uint8_t out[kByteSize]) const
    {
        SetU32(out, Data1);
        SetU16(out + 4, Data2);
        SetU16(out + 6, Data3);
        std::memcpy(out + 8, Data4, 8);
    }
    static GuidTemplate FromBytes(const uint8_t in[kByteSize])
    {
        GuidTemplate g;
        g.Data1 = GetU32(in);
        g.Data2 = GetU16(in + 4);
        g.Data3 = GetU16(in + 6);
        std::memcpy(g.Data4, in + 8, 8);
        return g;
    }

    // Byte-wise equality.
    friend bool operator==(const GuidTemplate& a, const GuidTemplate& b)
    {
        return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
               std::memcmp(a.Data4, b.Data4, 8) == 0;
    }
    friend bool operator!=(const GuidTemplate& a, const GuidTemplate& b) { return !(a == b); }
};

typedef GuidTemplate<LittleEndian> GUID;

namespace Guid {

// Characters of the text form, and the buffer size with the terminating zero.
constexpr size_t kTextLength = 36;
constexpr size_t kBufferSize = 37;

// Code of the error that the throwing parse raises for a text that is not a GUID.
constexpr uint32_t kErrorInvalidText = ErrorCode::kGuidInvalidText;

// A version-4 GUID with the RFC 4122 variant from the kernel's random source. When no
// random bytes can be had the GUID is set to zero and the result is false; there is no
// weaker source to fall back on.
bool CreateRandom(GUID& guid);

// Writes the text form and a terminating zero into a buffer of at least 37 bytes.
void Format(char* buffer, const GUID& guid);
template <size_t N>
void Format(char (&buffer)[N], const GUID& guid)
{
    static_assert(N >= kBufferSize, "a GUID text needs 37 bytes");
    Format(static_cast<char*>(buffer), guid);
}

// Reads the text form: exactly 36 characters, hyphens at their places, hexadecimal digits
// of either case elsewhere. On failure the result is false and the GUID is left as it was
// (never half-filled). A null text fails.
bool Parse(GUID& guid, const char* text);
bool Parse(GUID& guid, const std::string& text);
bool Parse(const char* text, GUID& guid);
bool Parse(const std::string& text, GUID& guid);
// The same for wide text.
bool Parse(GUID& guid, const std::u16string& text);
bool Parse(const std::u16string& text, GUID& guid);
// Throws Common::Error kErrorInvalidText when the text is not a GUID.
GUID ParseOrThrow(const std::string& text);

}  // namespace Guid

std::string GuidToString(const GUID& guid);
std::u16string GuidToWString(const GUID& guid);

// The order of GUID-keyed maps: Data1, then Data2, then Data3 (unsigned), then Data4 as one
// big-endian 64-bit number.
bool GuidLess(const GUID& a, const GUID& b);
struct GuidLessOrder {
    bool operator()(const GUID& a, const GUID& b) const { return GuidLess(a, b); }
};

}  // namespace Common
