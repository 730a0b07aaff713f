#pragma once
// Little-endian byte forms, written and read field by field. The reader is bounded: every
// read checks what remains, so a length from outside never leads past the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

inline void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}
// UTF-16 code units, each little-endian.
inline void PutUtf16(std::vector<uint8_t>& out, const std::u16string& s)
{
    for (char16_t c : s)
        PutU16(out, static_cast<uint16_t>(c));
}

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p)
{
    return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}
// The UTF-16LE code units of `size` bytes; an odd last byte is left out.
inline std::u16string GetUtf16(const uint8_t* p, size_t size)
{
    std::u16string out(size / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(GetU16(p + 2 * i));
    return out;
}
inline void SetU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void SetU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void SetU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

    size_t Remaining() const { return static_cast<size_t>(m_end - m_p); }
    bool AtEnd() const { return m_p == m_end; }
    const uint8_t* Position() const { return m_p; }

    bool U8(uint8_t& v)
    {
        if (Remaining() < 1)
            return false;
        v = *m_p++;
        return true;
    }
    bool U16(uint16_t& v) { return Fixed(v, 2, &GetU16); }
    bool U32(uint32_t& v) { return Fixed(v, 4, &GetU32); }
    bool U64(uint64_t& v) { return Fixed(v, 8, &GetU64); }
    bool Skip(size_t n)
    {
        if (Remaining() < n)
            return false;
        m_p += n;
        return true;
    }
    // `n` bytes into `out`, checked before anything is allocated.
    bool Bytes(size_t n, std::string& out)
    {
        if (Remaining() < n)
            return false;
        out.assign(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        return true;
    }
    bool Bytes(size_t n, std::vector<uint8_t>& out)
    {
        if (Remaining() < n)
            return false;
        out.assign(m_p, m_p + n);
        m_p += n;
        return true;
    }
    // `units` UTF-16LE code units.
    bool Utf16(size_t units, std::u16string& out)
    {
        if (units > Remaining() / 2)
            return false;
        out = GetUtf16(m_p, 2 * units);
        m_p += 2 * units;
        return true;
    }

private:
    template <class T, class F>
    bool Fixed(T& v, size_t n, F get)
    {
        if (Remaining() < n)
            return false;
        v = get(m_p);
        m_p += n;
        return true;
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
};

}  // namespace Common
