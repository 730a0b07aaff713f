#pragma once
// Test support: packets of the XML packet form as text, for comparing with goldens laid out
// by hand. Tests and fuzz targets only.
#include <cstdint>
#include <string>
#include <vector>

namespace SerializationTesting {

// Line ends of a text written with "\n" as the indented packet form writes them (CR LF).
inline std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace SerializationTesting
