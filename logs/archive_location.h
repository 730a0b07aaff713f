#pragma once
// MakeArlLocation: the "arl" location text of an archive name, as the policy appliers name
// the archive that a validation task checks when they hold no location of their own.
#include <string>

// "arl:/" followed by the name with the escapes of a path (docs/formats.md, "Locations"):
// separators stay, the characters that a location cannot carry become "%" and two
// lower-case hexadecimal digits, text outside ASCII stays as it is. A name that begins with
// "/" or "\" would make a path of two separators without a host: Common::Error 0x260004.
// A text that the location parser then refuses raises the parser's error.
std::u16string MakeArlLocation(const std::u16string& name);
