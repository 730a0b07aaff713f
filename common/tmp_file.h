#pragma once
// tmp_file: a new, empty temporary file, readable and writable, deleted when released. Its
// name is a random GUID followed by ".tmp", so two temporary files never share a name.
// Every operation goes to the open file, whose error state is then copied into the wrapper.
#include "common/disk_file.h"

#include <boost/shared_ptr.hpp>

#include <string>

class tmp_file : public rio_file {
public:
    // Creates the file in `directory` (UTF-8), or in the system's folder for temporary
    // files when it is empty. Null on failure, with the reason in `error`.
    static boost::shared_ptr<tmp_file> Create(Common::Error& error, const std::string& directory = std::string());
    // Closes the file and deletes it; a failed deletion is not reported.
    ~tmp_file() override;

    size_t read(void* buffer, size_t size) override;
    size_t write(const void* data, size_t size) override;
    void flush() override;
    bool seek(int64_t offset, origin from = from_begin) override;
    uint64_t position() const override { return m_file->position(); }
    uint64_t size() override;
    bool set_size(uint64_t size) override;
    std::u16string GetPath() const override { return m_file->GetPath(); }

private:
    tmp_file(boost::shared_ptr<Common::DiskFile> file, std::string path);
    template <class T>
    T Sync(T result);

    boost::shared_ptr<Common::DiskFile> m_file;
    std::string m_path;
};
