#pragma once
// gzip output (RFC 1952, on zlib).
//
// GzipOutputFile compresses what is written to it into a gzip stream on another output
// file. Its flush completes the stream (a gzip member) and flushes the output; a write after
// that starts a new member, which gzip readers take as the continuation of the same content.
// A flush before anything was written still gives a valid, empty gzip file.
//
// GzipAppender is a gzip output file that starts with the content of an existing gzip file
// (the image): it unpacks the image and compresses its content anew into the output, so
// that the bytes written to the appender follow the image's content in one gzip stream.
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class GzipOutputFile : public o_file {
public:
    // `level` is the deflate level 0 to 9, or -1 for zlib's default; another level records
    // 0x40007 and the file writes nothing.
    explicit GzipOutputFile(const boost::shared_ptr<o_file>& output, int level = -1);
    // Completes a stream that was not completed; a failure then stays in the output.
    ~GzipOutputFile() override;

    size_t write(const void* data, size_t size) override;
    void flush() override;

    // Uncompressed bytes taken since construction.
    uint64_t BytesIn() const noexcept { return m_bytesIn; }

private:
    struct Stream;
    bool Start();
    bool Deflate(const uint8_t* data, size_t size, int mode);
    bool Emit(const uint8_t* data, size_t size);

    boost::shared_ptr<o_file> m_output;
    int m_level;
    std::unique_ptr<Stream> m_stream;
    bool m_open = false;    // a member is being written
    bool m_anyMember = false;
    uint64_t m_bytesIn = 0;
    std::vector<uint8_t> m_out;
};

class GzipAppender : public GzipOutputFile {
public:
    // Writes the image's content into the output at once. Throws Common::Error: 0x4000d
    // (text 984) when the image is not a complete gzip file, the image's or the output's
    // own error when reading or writing fails. Trailing zero bytes after the last member
    // are taken as padding.
    GzipAppender(const boost::shared_ptr<i_file>& image, const boost::shared_ptr<o_file>& output, int level = -1);

private:
    void CopyImage(i_file& image);
};
