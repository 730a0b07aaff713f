#pragma once
// Common::DiskFile: a file on disk through the platform's file calls. Every failed call is
// recorded in the file (the first failure sticks) with the call's name, the file's path and
// the system error as its reason. Closed when the last reference goes.
#include "common/file_object.h"
#include "platform/file.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Common {

class DiskFile : public rio_file {
public:
    // Opens a file; `access` is a combination of Platform::kFileRead and kFileWrite. Null on
    // failure, with the reason in `error`.
    static boost::shared_ptr<DiskFile> Open(const std::u16string& path, unsigned access,
                                            Platform::FileDisposition disposition, Error& error);
    // The same with a UTF-8 path.
    static boost::shared_ptr<DiskFile> Open(const std::string& path, unsigned access,
                                            Platform::FileDisposition disposition, Error& error);
    // Takes over a descriptor that is open with `access`; it is closed with the file.
    static boost::shared_ptr<DiskFile> Adopt(int fd, unsigned access, const std::u16string& path);
    ~DiskFile() override;

    size_t read(void* buffer, size_t size) override;
    // Writes that pass the end of the file extend it.
    size_t write(const void* data, size_t size) override;
    // Flushes the file's data to the device.
    void flush() override;
    bool seek(int64_t offset, origin from = from_begin) override;
    uint64_t position() const override { return m_position; }
    uint64_t size() override;
    bool set_size(uint64_t size) override;
    std::u16string GetPath() const override { return m_path; }

    // Closes the descriptor now; a failure of the close is recorded and answered false.
    bool Close();

private:
    DiskFile(int fd, unsigned access, std::u16string path);
    bool CheckOpen(unsigned access);

    int m_fd;
    unsigned m_access;
    uint64_t m_position = 0;
    std::u16string m_path;
};

}  // namespace Common
