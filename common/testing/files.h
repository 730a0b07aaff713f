#pragma once
// Whole files read and written by tests, byte for byte. Tests only.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace CommonTesting {

// The bytes of the file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::string bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Makes the file hold exactly `bytes`.
inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace CommonTesting
