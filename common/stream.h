#pragma once
// Whole-stream helpers of the file layer: reading an exact count, reading to the end with a
// bound, and copying one file into another.
#include "common/error.h"
#include "common/file_object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Common {
namespace Stream {

// Reads exactly `size` bytes. A short read records 0x40002 in the file (unless it holds a
// failure already, which then stays); true when all bytes were read.
bool ReadExact(i_file& file, void* buffer, size_t size);

// Reads what is left of the file, at most `limit` bytes. More data than that records
// 0x40006 in the file and answers false; so does a read failure (the file's own error).
bool ReadToEnd(i_file& file, std::vector<uint8_t>& out, size_t limit);

// Copies the input to the output in chunks of `chunkSize` bytes until the input ends.
// No input: 0x40001; no output: 0x40003 (text 1016); a short write: 0x40004 (text 988),
// also recorded in the output; a read failure: the input's error. `copied` counts the bytes
// written.
Error Copy(i_file* input, o_file* output, size_t chunkSize, uint64_t& copied);

}  // namespace Stream
}  // namespace Common
