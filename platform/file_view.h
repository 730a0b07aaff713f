#pragma once
// A read-only view of a whole file mapped into memory, like a view of a file mapping. The
// view stays valid until Unmap or the end of the object, even after the file's descriptor
// is closed. Nothing here throws; failures leave a Win32-style error number for
// GetLastError (platform/system_error.h).
#include <cstddef>
#include <cstdint>

namespace Platform {

class FileView {
public:
    FileView() = default;
    ~FileView() { Unmap(); }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Maps the first `size` bytes of the open file `fd` for reading. An empty file cannot
    // be mapped (ERROR_FILE_INVALID, as a mapping of an empty file fails on the platform).
    bool Map(int fd, size_t size);
    void Unmap();

    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// ERROR_FILE_INVALID.
const uint32_t kErrorFileInvalid = 1006;

}  // namespace Platform
