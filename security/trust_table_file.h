#pragma once
// The file handling that the two trust tables share (the trusted hashes table, ".tch", and
// the service registration table, ".sdb"): each is one small XML document that is read
// whole once and written whole after every change.
//
// A write never leaves a torn file behind: the document goes into a temporary file (mode
// 0600) beside the table, is flushed to the device and renamed over the old file, so that a
// crash leaves the old table or the new one. The table's folder is made (mode 0700) when it
// is missing.
#include "common/error.h"
#include "common/xml/xml_parser.h"

#include <cstdint>
#include <memory>
#include <string>

namespace SecurityManagement {

// Codes of the security manager and its tables (facility 0xCD).
namespace SecurityError {
enum : uint32_t {
    kFileSystem = 0xCD0001,       // the table's file cannot be read (text 763)
    kSaveTable = 0xCD0002,        // the table's file cannot be written (text 801)
    kDamagedTable = 0xCD0003,     // the document is damaged (924) or has another root (925)
    kAcquireTicket = 0xCD0005,    // text 458
    kServiceCertificate = 0xCD0006,  // text 661
    kServiceKind = 0xCD0007,      // text 694
    kNotAdministrator = 0xCD0008, // text 743
    kAddTrustedService = 0xCD0009,   // text 463
    kRemoveTrustedService = 0xCD000A,  // text 817
    kBootableAgent = 0xCD000B,    // text 467
    kTrustedCertificate = 0xCD000C,  // text 462
    kNoTrustedHash = 0xCD000D,    // text 483
    kTrustedHashLookup = 0xCD000E,   // text 668
};
}  // namespace SecurityError

namespace Detail {

// The document of the table at `path` into `root`. False, `root` untouched, when there is
// no file. Throws 0xCD0001 (text 763, the file layer's error as reason) when the file
// exists but cannot be read, 0xCD0003 with text 924 when it is no XML document and with
// text 925 when its root is not named `rootName` (letter case counts).
bool ReadTableDocument(const std::u16string& path, const char* rootName, std::unique_ptr<xml_parser::tag>& root);

// Writes the document (UTF-8 byte-order mark, declaration, one element per line) in place
// of the table at `path`. Throws 0xCD0002 with text 801 whose reason says what failed; the
// old file then stays as it was.
void WriteTableDocument(const std::u16string& path, const xml_parser::tag& root);

}  // namespace Detail
}  // namespace SecurityManagement
