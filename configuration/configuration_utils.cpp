/*
 * Maps archive field paths to registry paths and converts packet bytes to and from text.
 */
#include "configuration/configuration_utils.h"

#include "common/base64.h"

namespace ConfigurationManagement {

namespace Utils {

namespace {

const std::string& Prefix()
{
    static const std::string prefix = std::string("SerializedConfig") + ".ConfigurationBase.impl.";
    return prefix;
}

}  // namespace

std::string ConfigurationPathTransformer::Transform(const std::string& path) const
{
    const std::string& prefix = Prefix();
    // SerializedConfig.ConfigurationBase.impl.LogCleanupRules.MaxSize becomes
    // LogCleanupRules.MaxSize; a path without the prefix stays unchanged.
    if (path.compare(0, prefix.size(), prefix) == 0)
        return path.substr(prefix.size());
    return path;
}

}  // namespace Utils

std::u16string Base64Encode(const std::vector<uint8_t>& bytes)
{
    return Common::Base64EncodeWide(bytes.data(), bytes.size());
}

std::vector<uint8_t> Base64Decode(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    // Drops any partly decoded bytes, so callers can take an empty result as the sign of failure.
    if (!Common::Base64Decode(text, bytes))
        bytes.clear();
    return bytes;
}

}  // namespace ConfigurationManagement
