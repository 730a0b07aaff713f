#pragma once
// The two small pieces under the configuration storage.
//
// ConfigurationPathTransformer turns the dotted archive path of a field of a stored category
// ("SerializedConfig.ConfigurationBase.impl.EventTrace.Snmp.Address") into the path under
// which the registry keeps it ("EventTrace.Snmp.Address"): a path that begins with the
// 40-character prefix "SerializedConfig.ConfigurationBase.impl." loses it, any other path
// (shorter ones, "polyType" beside "impl") is kept as it is.
//
// Base64Encode and Base64Decode give the text of the registry value "CurrentConfiguration":
// the standard alphabet with "=" padding and no line breaks. The decoder skips tab, line
// feed, carriage return and blank anywhere; any other character outside the alphabet, a
// group left open at the end, one "=" after two characters of a group, a second "=" after
// three, or anything but white space after the padding makes the text malformed, which
// decodes to no bytes at all.
#include "serialization/dual_archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ConfigurationManagement {

namespace Utils {

class ConfigurationPathTransformer : public Serialization::PathTransformer {
public:
    std::string Transform(const std::string& path) const override;
};

}  // namespace Utils

std::u16string Base64Encode(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Base64Decode(const std::u16string& text);

}  // namespace ConfigurationManagement
