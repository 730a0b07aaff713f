#include "serialization/db/store_files.h"

#include "common/file_object.h"
#include "common/random.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path_map.h"
#include "platform/system_error.h"

namespace DB {
namespace Detail {

namespace {

const char kTemporaryPrefix[] = ".~";
const char kTemporarySuffix[] = ".tmp";

bool Kept(unsigned char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           (c == '.' && !first);
}

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

Common::Error SystemFailure(uint64_t site, const char* call, const std::string& path)
{
    return Common::FileError::FromSystem(site, call, Platform::GetLastError(), Common::Utf8ToWide(path));
}

std::string TemporaryName()
{
    uint8_t bytes[12];
    if (!Common::RandomBytes(bytes, sizeof bytes))
        throw Common::FileError::Make(0x009d010100000001ull, Common::FileError::kIoFailure,
                                      "no random bytes for a temporary name");
    static const char kDigits[] = "0123456789abcdef";
    std::string name = kTemporaryPrefix;
    for (uint8_t b : bytes) {
        name += kDigits[b >> 4];
        name += kDigits[b & 15];
    }
    return name + kTemporarySuffix;
}

}  // namespace

std::string EncodeName(const std::u16string& key)
{
    if (key.empty())
        throw Common::FileError::Make(0x009d010100000002ull, Common::FileError::kInvalidArgument, "an empty key");
    std::string bytes = Common::WideToUtf8(key);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (Kept(c, i == 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
        if (out.size() > kMaxEncodedName)
            throw Common::FileError::Make(0x009d010100000003ull, Common::FileError::kInvalidArgument,
                                          "the key is too long");
    }
    return out;
}

bool DecodeName(const std::string& name, std::u16string& key)
{
    if (name.empty() || name.size() > kMaxEncodedName)
        return false;
    std::string bytes;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            if (i + 2 >= name.size() || Hex(name[i + 1]) < 0 || Hex(name[i + 2]) < 0)
                return false;
            bytes += static_cast<char>(Hex(name[i + 1]) * 16 + Hex(name[i + 2]));
            i += 2;
        } else if (Kept(static_cast<unsigned char>(name[i]), i == 0)) {
            bytes += name[i];
        } else {
            return false;
        }
    }
    std::u16string decoded = Common::Utf8ToWide(bytes);
    // Only the one name that EncodeName makes of the key counts.
    try {
        if (EncodeName(decoded) != name)
            return false;
    } catch (const Common::Error&) {
        return false;
    }
    key = decoded;
    return true;
}

void WriteFileAtomically(const std::string& folder, const std::string& name, const void* data, size_t size)
{
    std::string temporary = Platform::PathMap::Join(folder, TemporaryName());
    std::string target = Platform::PathMap::Join(folder, name);
    int fd = Platform::OpenFile(temporary, Platform::kFileWrite, Platform::kCreateNew);
    if (fd < 0)
        throw SystemFailure(0x009d010100000004ull, "open", temporary);
    size_t done = 0;
    bool ok = Platform::WriteFile(fd, data, size, done) && done == size;
    const char* failed = ok ? nullptr : "write";
    if (ok && !Platform::SyncFile(fd)) {
        ok = false;
        failed = "fsync";
    }
    Common::Error error;
    if (!ok)
        error = SystemFailure(0x009d010100000005ull, failed, temporary);
    if (!Platform::CloseFile(fd) && ok) {
        ok = false;
        error = SystemFailure(0x009d010100000006ull, "close", temporary);
    }
    if (ok && !Platform::RenameFile(temporary, target)) {
        ok = false;
        error = SystemFailure(0x009d010100000007ull, "rename", target);
    }
    if (!ok) {
        Platform::DeleteFile(temporary);
        throw error;
    }
    if (!Platform::SyncDirectory(folder))
        throw SystemFailure(0x009d010100000008ull, "fsync", folder);
}

void RemoveFileDurably(const std::string& folder, const std::string& name)
{
    std::string target = Platform::PathMap::Join(folder, name);
    if (!Platform::DeleteFile(target)) {
        uint32_t err = Platform::GetLastError();
        if (err == Platform::kErrorFileNotFound || err == Platform::kErrorPathNotFound)
            return;
        throw SystemFailure(0x009d010100000009ull, "unlink", target);
    }
    if (!Platform::SyncDirectory(folder))
        throw SystemFailure(0x009d01010000000aull, "fsync", folder);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t limit)
{
    out.clear();
    int fd = Platform::OpenRegularFile(path, Platform::kFileRead, Platform::kOpenExisting);
    if (fd < 0) {
        uint32_t err = Platform::GetLastError();
        if (err == Platform::kErrorFileNotFound || err == Platform::kErrorPathNotFound)
            return false;
        throw SystemFailure(0x009d01010000000bull, "open", path);
    }
    uint64_t size = 0;
    bool ok = Platform::GetFileSize(fd, size);
    if (ok && size > limit) {
        Platform::CloseFile(fd);
        throw Common::FileError::Make(0x009d01010000000cull, Common::FileError::kCorrupt, "the stored file is too large");
    }
    size_t done = 0;
    if (ok) {
        out.resize(static_cast<size_t>(size));
        ok = Platform::ReadFile(fd, out.data(), out.size(), done);
        out.resize(done);
    }
    Common::Error error;
    if (!ok)
        error = SystemFailure(0x009d01010000000dull, "read", path);
    Platform::CloseFile(fd);
    if (!ok)
        throw error;
    return true;
}

bool IsTemporaryName(const std::string& name)
{
    const size_t prefix = sizeof kTemporaryPrefix - 1, suffix = sizeof kTemporarySuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kTemporaryPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0;
}

void RemoveStaleTemporaries(const std::string& folder)
{
    Platform::DirectoryListing listing;
    if (!listing.Open(folder))
        return;
    for (size_t i = 0; i < listing.Count(); ++i) {
        const std::string& name = listing.Name(i);
        if (IsTemporaryName(name))
            Platform::DeleteFile(Platform::PathMap::Join(folder, name));
    }
}

void MakeFolder(const std::string& folder)
{
    if (!Platform::CreateDirectories(folder))
        throw SystemFailure(0x009d01010000000eull, "mkdir", folder);
}

std::string LockPathOf(const std::string& folder) { return Platform::PathMap::Join(folder, ".lock"); }

}  // namespace Detail
}  // namespace DB
