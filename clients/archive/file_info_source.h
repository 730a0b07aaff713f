#pragma once
// FileManagement::FileInfoSource: what the file-backup policy applier asks in process of the
// file manager (component 146): how the file manager resolves one path. The file manager
// offers it in its component's interface registry; a component 146 without it, or no
// component 146, leaves the applier's paths as the policy gives them.
//
// GetFileInfo returns the call's Common::Error (the shared no-error object on success) and
// fills `item` only on success; its Path is then the path as the file manager resolves it.
// The source is not owned by its callers and outlives them; it may be called from several
// threads at once.
#include "clients/archive/file_records.h"
#include "common/credentials.h"
#include "common/error.h"

#include <cstdint>
#include <string>

namespace FileManagement {

// The number of the file manager's component.
constexpr uint32_t kFileInfoComponentId = 146;

class FileInfoSource {
public:
    virtual ~FileInfoSource() = default;
    virtual Common::Error GetFileInfo(const std::u16string& path, const Common::Credentials& credentials,
                                      GetFileInfoOptions options, Item& item) = 0;
};

}  // namespace FileManagement
