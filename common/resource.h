#pragma once
// The module's resource file: named settings (registry key paths, value names, the module's
// kind) read from "resource.xml" of the resource bundle, loaded once on first use.
//
// The document (text or binary XML): a root "resource" holding one element "value" per
// setting, its attribute "key" the name and its text the value:
//   <resource><value key="components_behavior">QRV</value>...</resource>
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {
namespace Resource {

// The value of a key, or null when the key (or the whole resource file) is absent. The
// text stays valid for the life of the process.
const char16_t* GetValue(const char* key);
// The value, or the empty text when it is absent.
std::u16string GetString(const char* key);
// The value of "components_behavior": the module's kind ("QRV" in this build).
std::u16string ComponentsBehavior();

// The module's data directory: the state directory joined with the maker's and the
// product's words and the upper-cased "components_behavior" value.
std::u16string DataDirectory();
// The data directory joined with a name.
std::u16string DataPath(const std::u16string& name);
// The data directory joined with "Temp".
std::u16string TempDirectory();

// Takes the settings from a resource document in place of the bundle's (tests, tools).
// Texts handed out before stay valid. A document that is not a resource file is refused.
Error Load(const uint8_t* data, size_t size);
// Forgets the loaded settings; the next use reads the bundle again.
void Reset();

}  // namespace Resource
}  // namespace Common
