#pragma once
// Common::MemoryFile: a file in memory, readable, writable and resizable. It is usually
// made empty, written, rewound and read from its start. A memory file can be given a
// largest size: a write that would pass it writes what fits and records 0x40004, as a full
// disk would.
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <limits>
#include <vector>

namespace Common {

class MemoryFile : public rio_file {
public:
    static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

    // The factory of the file layer: an empty memory file.
    static boost::shared_ptr<MemoryFile> Create(size_t limit = kUnlimited);

    explicit MemoryFile(size_t limit = kUnlimited);
    // A memory file that holds `content`, positioned at its start.
    explicit MemoryFile(std::vector<uint8_t> content, size_t limit = kUnlimited);

    size_t read(void* buffer, size_t size) override;
    size_t write(const void* data, size_t size) override;
    void flush() override {}
    bool seek(int64_t offset, origin from = from_begin) override;
    uint64_t position() const override { return m_position; }
    uint64_t size() override { return m_data.size(); }
    bool set_size(uint64_t size) override;

    const std::vector<uint8_t>& Data() const noexcept { return m_data; }
    // Moves the content out; the file is left empty at position 0.
    std::vector<uint8_t> TakeData();

private:
    std::vector<uint8_t> m_data;
    uint64_t m_position = 0;
    size_t m_limit;
};

}  // namespace Common
