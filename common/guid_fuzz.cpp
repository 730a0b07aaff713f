// Feeds arbitrary text to the GUID parser: a text it accepts must write back as the same
// text in upper case.
#include "common/guid.h"

#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    Common::GUID g;
    if (!Common::Guid::Parse(g, text))
        return 0;
    std::string upper = text;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (Common::GuidToString(g) != upper)
        std::abort();
    return 0;
}
