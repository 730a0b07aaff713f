#include "common/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Common {

boost::shared_ptr<MemoryFile> MemoryFile::Create(size_t limit) { return boost::shared_ptr<MemoryFile>(new MemoryFile(limit)); }

MemoryFile::MemoryFile(size_t limit) : m_limit(limit) {}

MemoryFile::MemoryFile(std::vector<uint8_t> content, size_t limit) : m_data(std::move(content)), m_limit(limit) {}

size_t MemoryFile::read(void* buffer, size_t size)
{
    if (HasError() || size == 0 || m_position >= m_data.size())
        return 0;
    size_t n = std::min<uint64_t>(size, m_data.size() - m_position);
    std::memcpy(buffer, m_data.data() + m_position, n);
    m_position += n;
    return n;
}

size_t MemoryFile::write(const void* data, size_t size)
{
    if (HasError() || size == 0)
        return 0;
    // What fits below the limit goes in; the rest is a short write, as on a full disk.
    size_t room = m_position >= m_limit ? 0 : m_limit - static_cast<size_t>(m_position);
    size_t n = std::min(size, room);
    try {
        uint64_t end = m_position + n;
        if (end > m_data.size())
            m_data.resize(static_cast<size_t>(end));  // a gap after a seek past the end reads as zeros
    } catch (const std::bad_alloc&) {
        n = 0;
    } catch (const std::length_error&) {
        n = 0;
    }
    if (n > 0) {
        std::memcpy(m_data.data() + m_position, data, n);
        m_position += n;
    }
    if (n < size)
        SetError(FileError::Make(0x0004000200000001ull, FileError::kShortWrite, "memory file full"));
    return n;
}

bool MemoryFile::seek(int64_t offset, origin from)
{
    int64_t base = from == from_begin ? 0 : from == from_current ? static_cast<int64_t>(m_position)
                                                                 : static_cast<int64_t>(m_data.size());
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) {
        SetError(FileError::Make(0x0004000200000002ull, FileError::kInvalidArgument, "seek outside the file"));
        return false;
    }
    m_position = static_cast<uint64_t>(base + offset);
    return true;
}

bool MemoryFile::set_size(uint64_t size)
{
    if (HasError())
        return false;
    if (size > m_limit) {
        SetError(FileError::Make(0x0004000200000003ull, FileError::kShortWrite, "memory file full"));
        return false;
    }
    try {
        m_data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        SetError(FileError::Make(0x0004000200000004ull, FileError::kOutOfMemory, "out of memory"));
        return false;
    }
    return true;
}

std::vector<uint8_t> MemoryFile::TakeData()
{
    std::vector<uint8_t> out;
    out.swap(m_data);
    m_position = 0;
    return out;
}

}  // namespace Common
