#pragma once
// One stored credential record (Credentials::CredData), its "cred_data" document, the seal
// that the registry value holds, and the wildcard filter over target names.
//
// The document (docs/formats.md, "Credential records"): UTF-8 with a byte-order mark, the
// XML declaration and CR LF, then
//   <cred_data> <target>T</target> <type>N</type> [<persist>P</persist>]
//               <user_name>U</user_name> <data>BASE64</data> </cred_data>
// one element per line. "persist" is written only once set (1 to 3): a record that never
// had one reads back as 0. The registry value is the document sealed as protected data
// (common/protected_data.h) with the associated data "cred_data", the type as u32 LE and
// the target's registry name (upper-cased as the registry compares key names) as UTF-16LE,
// so a value copied to another target or type does not unseal there.
//
// Documents and their plaintext buffers are wiped after use; nothing here logs.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Credentials {

struct CredData {
    CredData() = default;
    CredData(uint32_t recordType, const std::u16string& recordTarget) : type(recordType), target(recordTarget) {}
    CredData(const CredData&) = default;
    CredData& operator=(const CredData&) = default;
    // The secret is wiped when the record goes.
    ~CredData();

    uint32_t type = 0;
    std::u16string target;
    uint32_t persist = 0;
    std::vector<uint8_t> data;
    std::u16string user_name;
};

// The largest document a record may have; larger ones are neither sealed nor unsealed.
const size_t kMaxDocumentSize = 0x100000;

// The document of the record. A text that XML cannot carry (a control character, an
// unpaired surrogate) fails with the XML writer's error.
Common::Error WriteCredDocument(const CredData& record, std::vector<uint8_t>& document);
// Fills `record` from a document: "target" and "user_name" as text (empty when missing),
// "type" and "persist" as decimal numbers (0 when missing), "data" from Base64. False,
// with the reason in `why`, for a document that does not parse, a number that is not one,
// "data" that does not decode, or a "persist" outside 1 to 3.
bool ReadCredDocument(const uint8_t* document, size_t size, CredData& record, std::string& why);

// Numbers as the documents and the record keys write them: decimal digits only, at most
// 2^32 - 1, no sign, blank or prefix.
std::u16string DecimalText(uint32_t value);
bool ParseDecimalText(const std::u16string& text, uint32_t& value);

// The associated data of the record's seal.
std::vector<uint8_t> RecordAssociatedData(const std::u16string& target, uint32_t type);

// Whether the target matches the filter (case-sensitive, by UTF-16 code units): "*" any run
// of characters, "?" one character, "\" takes the next token as it is. An empty filter
// matches every target.
bool MatchesFilter(const std::u16string& target, const std::u16string& filter);

}  // namespace Credentials
