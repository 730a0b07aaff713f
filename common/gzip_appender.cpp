/*
 * Compresses what is written into gzip members on an output file, and can first carry over the
 * contents of an existing gzip image. write opens a member when none is open and feeds Deflate,
 * which hands full or final blocks to Emit; flush or the destructor ends the member. GzipAppender
 * unpacks the image in its constructor and passes the data through the same write, so later writes
 * continue the member this opened. An error held in the object stops further writing.
 */
#include "common/gzip_appender.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kBlock = 65536;
// deflateInit2's window bits with 16 added: a gzip header and trailer instead of zlib's.
constexpr int kGzipWindow = 15 + 16;

using Common::FileError::Make;

}  // namespace

// initialised guards deflateEnd, which must run only after deflateInit2 has succeeded.
struct GzipOutputFile::Stream {
    z_stream z{};
    bool initialised = false;
    ~Stream()
    {
        if (initialised)
            deflateEnd(&z);
    }
};

// Does not throw for bad arguments: the error is held, and write then returns 0. Level -1 is
// zlib's own default. The compressor itself is set up only by the first Start.
GzipOutputFile::GzipOutputFile(const boost::shared_ptr<o_file>& output, int level)
    : m_output(output), m_level(level), m_stream(new Stream), m_out(kBlock)
{
    if (!m_output)
        SetError(Make(0x0004000700000001ull, Common::FileError::kNoOutput, "no output file"));
    else if (level < -1 || level > 9)
        SetError(Make(0x0004000700000002ull, Common::FileError::kInvalidArgument, "deflate level outside -1 to 9"));
}

GzipOutputFile::~GzipOutputFile()
{
    // After an error the member stays without its trailer, so a reader can tell that it is
    // incomplete.
    if (m_open && !HasError())
        Deflate(nullptr, 0, Z_FINISH);
}

bool GzipOutputFile::Start()
{
    if (m_open)
        return true;
    z_stream& z = m_stream->z;
    // A later member reuses the compressor: deflateReset keeps its memory and level and begins a
    // new header.
    int r = m_stream->initialised ? deflateReset(&z)
                                  : deflateInit2(&z, m_level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY);
    if (r != Z_OK) {
        SetError(Make(0x0004000700000003ull,
                      r == Z_MEM_ERROR ? Common::FileError::kOutOfMemory : Common::FileError::kIoFailure,
                      "the compressor cannot start"));
        return false;
    }
    m_stream->initialised = true;
    m_open = true;
    m_anyMember = true;
    return true;
}

bool GzipOutputFile::Emit(const uint8_t* data, size_t size)
{
    size_t n = m_output->write(data, size);
    SetError(m_output->GetErrorState());
    if (n != size)
        SetError(Make(0x0004000700000004ull, Common::FileError::kShortWrite, "short write"));
    return !HasError();
}

// Runs deflate over the input with the given flush mode, passing every output block on.
bool GzipOutputFile::Deflate(const uint8_t* data, size_t size, int mode)
{
    // With size 0 the loop still makes one pass, which is how Z_FINISH is delivered without input.
    z_stream& z = m_stream->z;
    const uint8_t* p = data;
    size_t left = size;
    for (;;) {
        // zlib counts input in 32 bits: larger writes go in slices.
        uInt slice = static_cast<uInt>(std::min<size_t>(left, std::numeric_limits<uInt>::max()));
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = slice;
        bool last = slice == left;
        // Only the last slice may carry the caller's mode, since Z_FINISH on an earlier one would
        // end the member with input left. For 5 GiB the slices are 4294967295 bytes with
        // Z_NO_FLUSH, then 1073741825 with mode.
        int flush = last ? mode : Z_NO_FLUSH;
        int r;
        // A completely filled block may mean that more output is waiting, so deflate is called
        // again. Once the block has room left, the slice is used up; finishing also has to reach
        // Z_STREAM_END.
        do {
            z.next_out = m_out.data();
            z.avail_out = static_cast<uInt>(m_out.size());
            r = deflate(&z, flush);
            // Z_BUF_ERROR is not a failure here: it comes when the previous call filled the block
            // exactly and nothing remained.
            if (r == Z_STREAM_ERROR) {
                SetError(Make(0x0004000700000005ull, Common::FileError::kIoFailure, "the compressor failed"));
                return false;
            }
            size_t have = m_out.size() - z.avail_out;
            if (have > 0 && !Emit(m_out.data(), have))
                return false;
        } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        p += slice;
        left -= slice;
        if (last)
            break;
    }
    if (mode == Z_FINISH)
        m_open = false;
    return true;
}

// Returns either size or 0, never a partial count. Accepted bytes may stay inside zlib until the
// member is finished, and after a 0 some compressed bytes may already have reached the output.
size_t GzipOutputFile::write(const void* data, size_t size)
{
    if (HasError() || size == 0 || !Start())
        return 0;
    if (!Deflate(static_cast<const uint8_t*>(data), size, Z_NO_FLUSH))
        return 0;
    m_bytesIn += size;
    return size;
}

// Ends the member instead of only pushing data out, so the output is a complete gzip file at this
// point. The next write opens another member behind it, which gzip allows; frequent flushes
// therefore cost a header and trailer each and weaken compression. A second flush in a row adds no
// member.
void GzipOutputFile::flush()
{
    if (HasError())
        return;
    // A file that never got a byte still becomes a valid (empty) gzip file.
    if (m_open || !m_anyMember) {
        if (!Start() || !Deflate(nullptr, 0, Z_FINISH))
            return;
    }
    m_output->flush();
    SetError(m_output->GetErrorState());
}

GzipAppender::GzipAppender(const boost::shared_ptr<i_file>& image, const boost::shared_ptr<o_file>& output, int level)
    : GzipOutputFile(output, level)
{
    // The base constructor only holds its errors; here they become exceptions.
    if (HasError())
        throw GetErrorState();
    if (!image)
        throw Make(0x0004000700000006ull, Common::FileError::kNoInput, "no image file");
    try {
        CopyImage(*image);
    } catch (const Common::Error& e) {
        // Held, so that the stream is not completed: a half image must not look whole.
        SetError(e);
        // The base part is already built, so its destructor runs during this throw and finds the
        // error set above.
        throw;
    }
}

void GzipAppender::CopyImage(i_file& image)
{

    // Releases the decompressor on every way out, including the throws below.
    struct Inflater {
        z_stream z{};
        bool initialised = false;
        ~Inflater()
        {
            if (initialised)
                inflateEnd(&z);
        }
    } inf;
    if (inflateInit2(&inf.z, kGzipWindow) != Z_OK)
        throw Make(0x0004000700000007ull, Common::FileError::kOutOfMemory, "the decompressor cannot start");
    inf.initialised = true;

    auto corrupt = [] { return Make(0x0004000700000008ull, Common::FileError::kCorrupt, "the image is not a gzip file"); };
    std::vector<uint8_t> in(kBlock), out(kBlock);
    bool inMember = true;   // the first member must be there
    bool padding = false;   // zero bytes after the last member
    uint64_t total = 0;
    for (;;) {
        size_t got = image.read(in.data(), in.size());
        // Tested before the count, so that a failed read returning 0 is not taken for the end of
        // the image.
        if (image.HasError())
            throw image.GetErrorState();
        if (got == 0)
            break;
        total += got;
        z_stream& z = inf.z;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0) {
            // A member followed by 00 00 and the end is accepted, and a member followed directly
            // by a non-zero byte must start another one. Once a zero has been seen, a non-zero
            // byte makes the image corrupt.
            if (padding || !inMember) {
                // Between members: another member, or zero padding up to the end.
                if (*z.next_in == 0) {
                    padding = true;
                    ++z.next_in;
                    --z.avail_in;
                    continue;
                }
                if (padding)
                    throw corrupt();
                // inflateReset leaves next_in and avail_in alone, so the new member is read from
                // the current position in the block.
                if (inflateReset(&z) != Z_OK)
                    throw corrupt();
                inMember = true;
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            int r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                throw r == Z_MEM_ERROR ? Make(0x0004000700000009ull, Common::FileError::kOutOfMemory, "out of memory")
                                       : corrupt();
            size_t have = out.size() - z.avail_out;
            if (have > 0) {
                // Recompresses the data into this object's own member; the outcome is read from
                // the held error, not from the returned count.
                write(out.data(), have);
                if (HasError())
                    throw GetErrorState();
            }
            // Input left in the block after a member's end is handled by the next pass as the
            // space between members.
            if (r == Z_STREAM_END)
                inMember = false;
            else if (r == Z_BUF_ERROR && have == 0)
                break;  // needs more input
        }
    }
    // An empty image or one that ends inside a member is not a gzip file.
    if (total == 0 || inMember)
        throw corrupt();
}
