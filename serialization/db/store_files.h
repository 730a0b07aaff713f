#pragma once
// The file handling of the stores: names of stored objects, whole-file writes that a crash
// cannot tear, and the lock that keeps writers of one folder apart (docs/formats.md,
// "Record store").
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DB {
namespace Detail {

// The longest file name an encoded key may take.
constexpr size_t kMaxEncodedName = 240;

// The file-name form of a key or store name: its UTF-8 bytes, where every byte but
// A-Z a-z 0-9 "-" "_" and a "." that is not the first becomes "%" and two upper-case
// hexadecimal digits. The name can therefore never be "..", hold a separator or start
// with a ".", which the stores keep for their own files. Throws Common::Error 0x40007 for
// an empty key or one whose name would be too long.
std::string EncodeName(const std::u16string& key);
// The key of a file name made by EncodeName; false for any other name.
bool DecodeName(const std::string& name, std::u16string& key);

// Writes `folder/name` through a temporary file in the folder: written, flushed to the
// device, renamed over the old file, and the folder flushed, so that after a crash the file
// holds the old content or the new, never a part. Throws Common::Error.
void WriteFileAtomically(const std::string& folder, const std::string& name, const void* data, size_t size);
// Removes `folder/name` (a missing file is fine) and flushes the folder. Throws on failure.
void RemoveFileDurably(const std::string& folder, const std::string& name);
// Reads a whole file of at most `limit` bytes. False when it does not exist; throws on a
// failure to read, or when the file is larger.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t limit);
// Whether a file name is that of a writer's temporary file (starting ".~", ending ".tmp"),
// which readers of a folder pass over: a writer killed in the middle may leave one behind.
bool IsTemporaryName(const std::string& name);
// Removes the temporary files that writers killed in the middle left in the folder. Only
// call it while holding the folder's lock exclusively.
void RemoveStaleTemporaries(const std::string& folder);
// Makes a folder with its parents. Throws on failure.
void MakeFolder(const std::string& folder);
// The lock file of a folder.
std::string LockPathOf(const std::string& folder);

}  // namespace Detail
}  // namespace DB
