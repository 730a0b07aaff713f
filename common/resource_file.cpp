#include "common/resource_file.h"

#include "common/disk_file.h"
#include "common/memory_file.h"
#include "common/text.h"
#include "platform/shared_library.h"

#include <unzip.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace Common {

namespace {

std::mutex& PathLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

std::string& OverridePath()
{
    static std::string* p = new std::string;
    return *p;
}

// An object of this module whose address tells the loader which file holds the module.
const char kModuleAnchor = 0;

// minizip reads the archive through these, over one of our files.
voidpf ZOpen(voidpf opaque, const void* /*name*/, int mode)
{
    return (mode & ZLIB_FILEFUNC_MODE_WRITE) ? nullptr : opaque;
}

uLong ZRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size)
{
    return static_cast<uLong>(static_cast<ro_file*>(stream)->read(buf, size));
}

uLong ZWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZTell(voidpf /*opaque*/, voidpf stream) { return static_cast<ro_file*>(stream)->position(); }

long ZSeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<ro_file*>(stream);
    raccess_file::origin from = origin == ZLIB_FILEFUNC_SEEK_CUR   ? raccess_file::from_current
                                : origin == ZLIB_FILEFUNC_SEEK_END ? raccess_file::from_end
                                                                   : raccess_file::from_begin;
    if (offset > static_cast<ZPOS64_T>(INT64_MAX))
        return -1;
    return f->seek(static_cast<int64_t>(offset), from) ? 0 : -1;
}

int ZClose(voidpf, voidpf) { return 0; }

int ZError(voidpf /*opaque*/, voidpf stream) { return static_cast<ro_file*>(stream)->HasError() ? 1 : 0; }

Error Broken(uint64_t site, const std::string& name, const char* why)
{
    Error e = FileError::Make(site, FileError::kCorrupt, why);
    e.SetParameter("name", WidenAscii(name));
    return e;
}

struct Archive {
    unzFile handle = nullptr;
    ~Archive()
    {
        if (handle)
            unzClose(handle);
    }
};

}  // namespace

std::string ResourceFile::ModulePath() { return Platform::ModulePathOf(&kModuleAnchor); }

std::string ResourceFile::BundlePath()
{
    {
        std::lock_guard<std::mutex> guard(PathLock());
        if (!OverridePath().empty())
            return OverridePath();
    }
    if (const char* env = std::getenv("AGENT_RESOURCE_BUNDLE"); env && *env)
        return env;
    return ModulePath();
}

void ResourceFile::SetBundlePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(PathLock());
    OverridePath() = path;
}

boost::shared_ptr<ro_file> ResourceFile::Open(const std::string& name, Error* error)
{
    std::string path = BundlePath();
    Error e;
    if (path.empty()) {
        if (error)
            *error = FileError::Make(0x0001000100000001ull, FileError::kNotFound, "the module's file is not known");
        return boost::shared_ptr<ro_file>();
    }
    boost::shared_ptr<DiskFile> bundle = DiskFile::Open(path, Platform::kFileRead, Platform::kOpenExisting, e);
    if (!bundle) {
        if (error)
            *error = e;
        return boost::shared_ptr<ro_file>();
    }
    return OpenIn(*bundle, name, error);
}

boost::shared_ptr<ro_file> ResourceFile::OpenIn(ro_file& bundle, const std::string& name, Error* error)
{
    auto fail = [&](const Error& e) {
        if (error)
            *error = e;
        return boost::shared_ptr<ro_file>();
    };
    zlib_filefunc64_def io{};
    io.zopen64_file = ZOpen;
    io.zread_file = ZRead;
    io.zwrite_file = ZWrite;
    io.ztell64_file = ZTell;
    io.zseek64_file = ZSeek;
    io.zclose_file = ZClose;
    io.zerror_file = ZError;
    io.opaque = &bundle;
    Archive archive;
    // minizip finds the archive's end record from the end of the file.
    archive.handle = unzOpen2_64("bundle", &io);
    if (!archive.handle) {
        if (bundle.HasError())
            return fail(bundle.GetErrorState());
        Error e = FileError::Make(0x0001000100000002ull, FileError::kNotFound, "no resource bundle in the file");
        e.SetParameter("path", bundle.GetPath());
        return fail(e);
    }
    if (unzLocateFile(archive.handle, name.c_str(), 1) != UNZ_OK) {
        Error e = FileError::Make(0x0001000100000003ull, FileError::kNotFound, "no such file in the resource bundle");
        e.SetParameter("name", WidenAscii(name));
        return fail(e);
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive.handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return fail(Broken(0x0001000100000004ull, name, "unreadable resource bundle directory"));
    if (info.uncompressed_size > kMaxEntrySize) {
        Error e = FileError::Make(0x0001000100000005ull, FileError::kOutOfMemory, "resource bundle entry too large");
        e.SetParameter("name", WidenAscii(name));
        return fail(e);
    }
    if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
        return fail(Broken(0x0001000100000006ull, name, "unknown compression in the resource bundle"));
    if (unzOpenCurrentFile(archive.handle) != UNZ_OK)
        return fail(Broken(0x0001000100000007ull, name, "unreadable resource bundle entry"));
    std::vector<uint8_t> data(static_cast<size_t>(info.uncompressed_size));
    size_t got = 0;
    bool bad = false;
    while (got < data.size()) {
        int n = unzReadCurrentFile(archive.handle, data.data() + got, static_cast<unsigned>(data.size() - got));
        if (n <= 0) {
            bad = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Nothing may follow the size the directory gave, and the checksum must hold.
    uint8_t extra;
    if (!bad && unzReadCurrentFile(archive.handle, &extra, 1) != 0)
        bad = true;
    int closed = unzCloseCurrentFile(archive.handle);
    if (bad || closed != UNZ_OK)
        return fail(bundle.HasError() ? bundle.GetErrorState()
                                      : Broken(0x0001000100000008ull, name, "damaged resource bundle entry"));
    if (error)
        *error = Error();
    return boost::shared_ptr<ro_file>(new MemoryFile(std::move(data)));
}

}  // namespace Common
