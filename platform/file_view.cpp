/*
 * Maps a descriptor's bytes with mmap and reports the outcome through the last error; a null
 * m_data means there is no view.
 */
#include "platform/file_view.h"

#include "platform/system_error.h"

#include <sys/mman.h>

#include <cerrno>

namespace Platform {

bool FileView::Map(int fd, size_t size)
{
    // The old view goes first, so a failed Map leaves the object empty.
    Unmap();
    if (size == 0) {
        SetLastError(kErrorFileInvalid);
        return false;
    }
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    m_data = static_cast<const uint8_t*>(p);
    m_size = size;
    SetLastError(kErrorSuccess);
    return true;
}

void FileView::Unmap()
{
    if (m_data)
        ::munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace Platform
