#include "common/tmp_file.h"

#include "platform/random.h"

#include <cstdio>

namespace {

// A version-4 GUID in the agent's text form (upper-case, no braces).
bool RandomGuidText(std::string& out)
{
    uint8_t b[16];
    if (!Platform::RandomBytes(b, sizeof b))
        return false;
    // The first three fields are little-endian numbers in the GUID's byte form: the version
    // is the high nibble of the third field, its byte 7.
    b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    out = text;
    return true;
}

}  // namespace

boost::shared_ptr<tmp_file> tmp_file::Create(Common::Error& error, const std::string& directory)
{
    std::string name;
    if (!RandomGuidText(name)) {
        error = Common::FileError::Make(0x0004000400000001ull, Common::FileError::kIoFailure,
                                        "no random bytes for a temporary file name");
        return boost::shared_ptr<tmp_file>();
    }
    std::string dir = directory.empty() ? Platform::TempDirectory() : directory;
    if (dir.back() != '/')
        dir += '/';
    std::string path = dir + name + ".tmp";
    // A new name each time; never open a file that someone placed there first.
    boost::shared_ptr<Common::DiskFile> file =
        Common::DiskFile::Open(path, Platform::kFileReadWrite, Platform::kCreateNew, error);
    if (!file)
        return boost::shared_ptr<tmp_file>();
    return boost::shared_ptr<tmp_file>(new tmp_file(file, path));
}

tmp_file::tmp_file(boost::shared_ptr<Common::DiskFile> file, std::string path)
    : m_file(std::move(file)), m_path(std::move(path))
{
}

tmp_file::~tmp_file()
{
    m_file->Close();
    Platform::DeleteFile(m_path);
}

template <class T>
T tmp_file::Sync(T result)
{
    SetError(m_file->GetErrorState());
    return result;
}

size_t tmp_file::read(void* buffer, size_t size)
{
    if (HasError())
        return 0;
    return Sync(m_file->read(buffer, size));
}

size_t tmp_file::write(const void* data, size_t size)
{
    if (HasError())
        return 0;
    return Sync(m_file->write(data, size));
}

void tmp_file::flush()
{
    if (HasError())
        return;
    m_file->flush();
    Sync(0);
}

bool tmp_file::seek(int64_t offset, origin from) { return Sync(m_file->seek(offset, from)); }

uint64_t tmp_file::size() { return Sync(m_file->size()); }

bool tmp_file::set_size(uint64_t size)
{
    if (HasError())
        return false;
    return Sync(m_file->set_size(size));
}
