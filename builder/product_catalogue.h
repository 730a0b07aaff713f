#pragma once
// The builder's registry key and what it lists: the product files and single settings.
//
// The key is HKEY_LOCAL_MACHINE\<resource "builder_registry_key">, which the resource file
// gives as "SOFTWARE\Vornite\MediaBuilder". Under it:
//   <resource "builder_products"> ("Products")  multi-string of product-file paths, the list
//                                                ending at the first empty string
//   subkey "Products"                            any number of values, each one path
//   <resource of a setting's key>                a setting, for example "builder_exe_path"
//                                                ("ExePath"), the builder program's path
// A missing key or value is no error: the catalogue is then empty and a setting not found.
// Other registry failures pass to the caller.
#include "processor/string.h"

#include <vector>

namespace Builder {

// The product-file paths: those of the multi-string value in order, then the values of the
// subkey in the order the registry lists them, as they stand (no trimming, duplicates
// kept).
std::vector<Processor::String> ReadProductCatalogue();

// The value, under the builder's key, named by the resource value of `resourceKey`: true
// with the value as text when it exists and holds data; false, `value` unchanged, otherwise.
bool ReadBuilderSetting(const char* resourceKey, Processor::String& value);

}  // namespace Builder
