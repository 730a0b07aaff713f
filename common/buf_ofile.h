#pragma once
// buf_ofile: a buffered writer. Made without a target it collects everything written into a
// memory file whose bytes the caller takes afterwards; made over another output file it
// passes the bytes on in blocks, and a failure of the target becomes its own.
#include "common/file_object.h"
#include "common/memory_file.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

class buf_ofile : public o_file {
public:
    buf_ofile();
    explicit buf_ofile(const boost::shared_ptr<o_file>& target, size_t bufferSize = 65536);
    // Passes on what is still buffered; a failure then stays in the target.
    ~buf_ofile() override;

    size_t write(const void* data, size_t size) override;
    // Passes the buffered bytes on and flushes the target.
    void flush() override;

    // Without a target: the bytes written so far, moved out (the writer starts over empty).
    // Over a target: empty.
    std::vector<uint8_t> TakeBytes();

private:
    bool Drain();

    boost::shared_ptr<o_file> m_target;
    boost::shared_ptr<Common::MemoryFile> m_memory;
    std::vector<uint8_t> m_buffer;
    size_t m_capacity;
};
