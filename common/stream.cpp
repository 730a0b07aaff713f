/*
 * Each helper loops over a file's read, which may hand over fewer bytes than asked, and takes a
 * read of zero bytes as the end. Failures live in the file objects: the helpers test that state
 * after each call and store their own verdict there too. Copy instead returns its error, and
 * records only a short write, in the output.
 */
#include "common/stream.h"

#include <algorithm>

namespace Common {
namespace Stream {

bool ReadExact(i_file& file, void* buffer, size_t size)
{
    if (file.HasError())
        return false;
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    // A file may answer in pieces; only a read of nothing means the end.
    while (done < size) {
        size_t n = file.read(p + done, size - done);
        // Bytes that arrive together with an error are not added, so the size check below cannot
        // pass on them.
        if (n == 0 || file.HasError())
            break;
        done += n;
    }
    if (done == size)
        return true;
    file.SetError(FileError::Make(0x0004000600000001ull, FileError::kEndOfData, "the file ended before the expected data"));
    return false;
}

bool ReadToEnd(i_file& file, std::vector<uint8_t>& out, size_t limit)
{
    out.clear();
    if (file.HasError())
        return false;
    constexpr size_t kBlock = 65536;
    for (;;) {
        size_t old = out.size();
        // One byte beyond the limit is asked for, to tell "exactly at the limit" from "more".
        size_t room = limit - old;
        // With limit 10 the first pass asks for 11 bytes. Getting 11 proves there is more; getting
        // 10 leaves room 0, so the next pass asks for 1 byte and 0 confirms the end.
        size_t want = room >= kBlock ? kBlock : room + 1;
        out.resize(old + want);
        size_t n = file.read(out.data() + old, want);
        out.resize(old + n);
        if (file.HasError())
            return false;
        if (out.size() > limit) {
            out.resize(limit);
            file.SetError(FileError::Make(0x0004000600000002ull, FileError::kOutOfMemory, "the file is too large"));
            return false;
        }
        if (n == 0)
            return true;
    }
}

Error Copy(i_file* input, o_file* output, size_t chunkSize, uint64_t& copied)
{
    copied = 0;
    if (!input)
        return FileError::Make(0x0004000600000003ull, FileError::kNoInput, "no input file");
    if (!output)
        return FileError::Make(0x0004000600000004ull, FileError::kNoOutput, "no output file");
    if (chunkSize == 0)
        return FileError::Make(0x0004000600000005ull, FileError::kInvalidArgument, "copy chunk size 0");
    std::vector<uint8_t> chunk(chunkSize);
    for (;;) {
        size_t n = input->read(chunk.data(), chunk.size());
        if (input->HasError())
            return input->GetErrorState();
        if (n == 0)
            return Error();
        size_t w = output->write(chunk.data(), n);
        // Counted before the error check, so a failed or short write still reports the bytes it
        // took.
        copied += w;
        if (output->HasError())
            return output->GetErrorState();
        if (w != n)
            return output->SetError(FileError::Make(0x0004000600000006ull, FileError::kShortWrite, "short write"));
    }
}

}  // namespace Stream
}  // namespace Common
