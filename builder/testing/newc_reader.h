#pragma once
// A reader of cpio newc archives for tests, written from the format the kernel unpacks, as
// a second reader beside cpio and bsdtar. It walks a whole uncompressed RAM-disk stream by
// the kernel's rule: zero bytes between archives are skipped, and every header must start
// at a multiple of 4 of the stream, with the magic "070701" and fields of 8 upper-case
// hexadecimal digits. Tests only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace BuilderTesting {

struct NewcMember {
    size_t offset = 0;  // of the header in the stream
    uint32_t inode = 0, mode = 0, uid = 0, gid = 0, links = 0, mtime = 0, size = 0;
    uint32_t devMajor = 0, devMinor = 0, rdevMajor = 0, rdevMinor = 0, nameSize = 0, check = 0;
    std::string name;
    std::string data;
};

struct NewcStream {
    std::vector<std::vector<NewcMember>> archives;  // each ended by its trailer (not listed)
    std::vector<NewcMember> unfinished;              // members after the last trailer
    std::string error;                               // empty when the whole stream read
};

inline size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

inline bool ReadHexField(const std::string& bytes, size_t at, uint32_t& value)
{
    value = 0;
    for (size_t i = 0; i < 8; ++i) {
        char c = bytes[at + i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// Reads from `start` to the end of `bytes`.
inline NewcStream ReadNewcStream(const std::string& bytes, size_t start = 0)
{
    NewcStream out;
    size_t pos = start;
    auto fail = [&](const std::string& why) {
        out.error = why + " at " + std::to_string(pos);
        return out;
    };
    for (;;) {
        while (pos < bytes.size() && bytes[pos] == '\0')
            ++pos;
        if (pos == bytes.size())
            break;
        if (pos % 4 != 0)
            return fail("a header off the 4-byte grid");
        if (bytes.size() - pos < 110)
            return fail("a short header");
        if (bytes.compare(pos, 6, "070701") != 0)
            return fail("no newc magic");
        NewcMember m;
        m.offset = pos;
        uint32_t* fields[] = {&m.inode, &m.mode, &m.uid, &m.gid, &m.links, &m.mtime, &m.size,
                              &m.devMajor, &m.devMinor, &m.rdevMajor, &m.rdevMinor, &m.nameSize, &m.check};
        for (size_t i = 0; i < 13; ++i)
            if (!ReadHexField(bytes, pos + 6 + 8 * i, *fields[i]))
                return fail("a header field that is not 8 upper-case hexadecimal digits");
        size_t nameAt = pos + 110;
        if (m.nameSize == 0 || bytes.size() - nameAt < m.nameSize)
            return fail("a name past the end");
        if (bytes[nameAt + m.nameSize - 1] != '\0')
            return fail("a name without its zero byte");
        m.name = bytes.substr(nameAt, m.nameSize - 1);
        size_t dataAt = Align4(nameAt + m.nameSize);
        if (dataAt > bytes.size() || bytes.size() - dataAt < m.size)
            return fail("data past the end");
        for (size_t i = nameAt + m.nameSize; i < dataAt; ++i)
            if (bytes[i] != '\0')
                return fail("name padding that is not zero");
        m.data = bytes.substr(dataAt, m.size);
        size_t next = Align4(dataAt + m.size);
        if (next > bytes.size())
            return fail("data padding past the end");
        for (size_t i = dataAt + m.size; i < next; ++i)
            if (bytes[i] != '\0')
                return fail("data padding that is not zero");
        pos = next;
        if (m.name == "TRAILER!!!") {
            out.archives.push_back(std::move(out.unfinished));
            out.unfinished.clear();
        } else {
            out.unfinished.push_back(std::move(m));
        }
    }
    return out;
}

}  // namespace BuilderTesting
