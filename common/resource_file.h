#pragma once
// The resource bundle: a ZIP archive appended to the end of the module's file, holding the
// message catalogue ("catalogue.bin") and the resource file ("resource.xml", binary XML).
// The build appends it and fixes its offsets, so the module file is also a valid ZIP file.
//
// The bundle is the module's own file unless another is named: by SetBundlePath, else by
// the environment variable AGENT_RESOURCE_BUNDLE (a ZIP file or a module with a bundle).
#include "common/error.h"
#include "common/file_object.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace Common {

class ResourceFile {
public:
    static constexpr const char* kCatalogueName = "catalogue.bin";
    static constexpr const char* kResourceName = "resource.xml";
    // The largest entry that is read; a bundle entry claiming more is refused.
    static constexpr size_t kMaxEntrySize = 16u << 20;

    // The named file of the bundle as a read-only file at its start; null when the bundle
    // or the file is missing or broken, with the reason in `error` when one is asked for
    // (0x40011 missing, 0x4000d broken, 0x40006 too large).
    static boost::shared_ptr<ro_file> Open(const std::string& name, Error* error = nullptr);
    // The same in a given bundle file.
    static boost::shared_ptr<ro_file> OpenIn(ro_file& bundle, const std::string& name, Error* error = nullptr);

    // The bundle in use, as described above.
    static std::string BundlePath();
    // Names another bundle; an empty path goes back to the default.
    static void SetBundlePath(const std::string& path);
    // The file of the module that holds this code.
    static std::string ModulePath();
};

}  // namespace Common
