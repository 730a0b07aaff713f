#pragma once
// Whole files read and written by tests, byte for byte. Tests only.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <vector>

namespace CommonTesting {

// The bytes of the file; empty when it cannot be read. A read that fails after the open (a
// /proc file of a process that ended meanwhile: ESRCH) throws out of the stream buffer,
// which the stream's own state does not catch.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::string();
    }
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

// The names in a folder (not below it), sorted; empty when it cannot be listed.
inline std::vector<std::string> NamesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The permission bits of what the path names, 0 when nothing is there.
inline unsigned ModeOf(const std::string& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace CommonTesting
