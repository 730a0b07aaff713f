#pragma once
// buf_ifile: an input file over a byte buffer, or a buffered reader over another input file
// (large reads go straight through; a failure of the source becomes this file's failure).
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

class buf_ifile : public i_file {
public:
    // Over the caller's bytes, which are not copied and must outlive the reader.
    buf_ifile(const void* data, size_t size);
    // Over bytes of its own.
    explicit buf_ifile(std::vector<uint8_t> bytes);
    // Over another input file, read in blocks of `bufferSize` bytes.
    explicit buf_ifile(const boost::shared_ptr<i_file>& source, size_t bufferSize = 65536);

    size_t read(void* buffer, size_t size) override;
    std::u16string GetPath() const override;

    // The next byte without taking it, or -1 at the end or on a failure.
    int peek();
    // The next byte, or -1 at the end or on a failure.
    int get();

private:
    bool Fill();

    boost::shared_ptr<i_file> m_source;
    std::vector<uint8_t> m_own;
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
