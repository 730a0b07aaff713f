/*
 * Makes the builder's temporary folder when needed and creates files in it; each file request
 * ensures the folder first.
 */
#include "builder/temp_files.h"

#include "common/file_object.h"
#include "common/resource.h"
#include "common/text.h"
#include "platform/directory.h"
#include "platform/system_error.h"

namespace Builder {

std::string TempFolder()
{
    std::string folder = Common::WideToUtf8(Common::Resource::TempDirectory());
    if (!Platform::CreateDirectories(folder))
        throw Common::FileError::FromSystem(0x0018001200000002ull, "mkdir", Platform::GetLastError(),
                                            Common::Utf8ToWide(folder));
    return folder;
}

boost::shared_ptr<tmp_file> CreateTempFile()
{
    Common::Error error;
    boost::shared_ptr<tmp_file> file = tmp_file::Create(error, TempFolder());
    // An empty pointer means failure, with the reason in error; throwing it keeps callers from
    // receiving a null file.
    if (!file)
        throw error;
    return file;
}

}  // namespace Builder
