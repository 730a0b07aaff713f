#include "common/disk_file.h"

#include "common/text.h"
#include "platform/system_error.h"

namespace Common {

boost::shared_ptr<DiskFile> DiskFile::Open(const std::u16string& path, unsigned access,
                                           Platform::FileDisposition disposition, Error& error)
{
    int fd = Platform::OpenFile(WideToUtf8(path), access, disposition);
    if (fd < 0) {
        error = FileError::FromSystem(0x0004000300000001ull, "open", Platform::GetLastError(), path);
        return boost::shared_ptr<DiskFile>();
    }
    error = Error();
    return boost::shared_ptr<DiskFile>(new DiskFile(fd, access, path));
}

boost::shared_ptr<DiskFile> DiskFile::Open(const std::string& path, unsigned access,
                                           Platform::FileDisposition disposition, Error& error)
{
    return Open(Utf8ToWide(path), access, disposition, error);
}

boost::shared_ptr<DiskFile> DiskFile::Adopt(int fd, unsigned access, const std::u16string& path)
{
    return boost::shared_ptr<DiskFile>(new DiskFile(fd, access, path));
}

DiskFile::DiskFile(int fd, unsigned access, std::u16string path) : m_fd(fd), m_access(access), m_path(std::move(path)) {}

DiskFile::~DiskFile()
{
    if (m_fd >= 0)
        Platform::CloseFile(m_fd);
}

bool DiskFile::Close()
{
    if (m_fd < 0)
        return true;
    int fd = m_fd;
    m_fd = -1;
    if (!Platform::CloseFile(fd)) {
        SetError(FileError::FromSystem(0x0004000300000002ull, "close", Platform::GetLastError(), m_path));
        return false;
    }
    return true;
}

bool DiskFile::CheckOpen(unsigned access)
{
    if (HasError())
        return false;
    if (m_fd < 0) {
        SetError(FileError::Make(0x0004000300000003ull, FileError::kNotSupported, "the file is closed"));
        return false;
    }
    if ((m_access & access) != access) {
        SetError(FileError::Make(0x0004000300000004ull, FileError::kNotSupported,
                                 access & Platform::kFileWrite ? "the file is not open for writing"
                                                               : "the file is not open for reading"));
        return false;
    }
    return true;
}

size_t DiskFile::read(void* buffer, size_t size)
{
    if (size == 0 || !CheckOpen(Platform::kFileRead))
        return 0;
    size_t done = 0;
    bool ok = Platform::ReadFile(m_fd, buffer, size, done);
    m_position += done;
    if (!ok)
        SetError(FileError::FromSystem(0x0004000300000005ull, "read", Platform::GetLastError(), m_path));
    return done;
}

size_t DiskFile::write(const void* data, size_t size)
{
    if (size == 0 || !CheckOpen(Platform::kFileWrite))
        return 0;
    size_t done = 0;
    bool ok = Platform::WriteFile(m_fd, data, size, done);
    m_position += done;
    if (!ok)
        SetError(FileError::FromSystem(0x0004000300000006ull, "write", Platform::GetLastError(), m_path));
    return done;
}

void DiskFile::flush()
{
    if (!CheckOpen(0))
        return;
    if ((m_access & Platform::kFileWrite) && !Platform::SyncFile(m_fd))
        SetError(FileError::FromSystem(0x0004000300000007ull, "fsync", Platform::GetLastError(), m_path));
}

bool DiskFile::seek(int64_t offset, origin from)
{
    // Positioning acts even while a failure is held.
    if (m_fd < 0) {
        SetError(FileError::Make(0x0004000300000008ull, FileError::kNotSupported, "the file is closed"));
        return false;
    }
    Platform::FileOrigin o = from == from_begin     ? Platform::kFromBegin
                             : from == from_current ? Platform::kFromCurrent
                                                    : Platform::kFromEnd;
    uint64_t pos = 0;
    if (!Platform::SeekFile(m_fd, offset, o, pos)) {
        SetError(FileError::FromSystem(0x0004000300000009ull, "lseek", Platform::GetLastError(), m_path));
        return false;
    }
    m_position = pos;
    return true;
}

uint64_t DiskFile::size()
{
    uint64_t n = 0;
    if (m_fd < 0 || !Platform::GetFileSize(m_fd, n)) {
        SetError(FileError::FromSystem(0x000400030000000aull, "fstat",
                                       m_fd < 0 ? Platform::kErrorInvalidHandle : Platform::GetLastError(), m_path));
        return 0;
    }
    return n;
}

bool DiskFile::set_size(uint64_t size)
{
    if (!CheckOpen(Platform::kFileWrite))
        return false;
    if (!Platform::SetFileSize(m_fd, size)) {
        SetError(FileError::FromSystem(0x000400030000000bull, "ftruncate", Platform::GetLastError(), m_path));
        return false;
    }
    return true;
}

}  // namespace Common
