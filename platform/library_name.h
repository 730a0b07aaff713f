#pragma once
// The file of a library named as the original platform names it: "NAME.dll" (any case of
// the extension) is "libNAME.so" here; a name without that extension gets only the prefix
// and ".so". The name carries no folder; callers join it to the folder they load from.
#include <string>

namespace Platform {

std::string LibraryFileName(const std::string& platformName);

}  // namespace Platform
