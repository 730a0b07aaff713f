/*
 * Works on the text of the name alone and never looks for the file.
 */
#include "platform/library_name.h"

#include <strings.h>

namespace Platform {

std::string LibraryFileName(const std::string& platformName)
{
    std::string stem = platformName;
    // Strictly longer than the extension, so the stem never becomes empty.
    if (stem.size() > 4 && ::strcasecmp(stem.c_str() + stem.size() - 4, ".dll") == 0)
        stem.resize(stem.size() - 4);
    return "lib" + stem + ".so";
}

}  // namespace Platform
