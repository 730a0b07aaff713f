#pragma once
// The open(2) flags of an access and a disposition, shared by OpenFile (file.h) and
// OpenRegularFile (directory.h). Not for use outside the platform layer.
#include "platform/file.h"

namespace Platform {
namespace Detail {

// The flags, close-on-exec included; false for a combination that opens nothing: no
// access asked for, or a file to be emptied without write access.
bool OpenFlags(unsigned access, FileDisposition disposition, int& flags);

}  // namespace Detail
}  // namespace Platform
