/*
 * Converts a credential record to its XML document and back, builds the bytes that bind a sealed
 * document to one target and type, and matches target names against wildcard filters. Writer and
 * reader share the decimal text helpers, and Base64 carries the secret bytes through the XML text.
 * The reader works on a local record and hands it over only after its last check, so a refused
 * document leaves the caller's record alone. Nothing is kept between calls.
 */
#include "security/credentials/cred_data.h"

#include "common/base64.h"
#include "common/protected_data.h"
#include "common/xml/xml_parser.h"
#include "platform/registry_store.h"

#include <memory>

namespace Credentials {

namespace {

// Serves both as the root element's name and as the start of the associated data, so changing it
// also stops existing seals from opening.
const char kRoot[] = "cred_data";

// A record's document has five elements of text; anything much bigger is not one.
xml_parser::parse_options DocumentLimits()
{
    xml_parser::parse_options options;
    options.max_nodes = 64;
    // 16 * 0x100000 is 16 MiB, well above the largest document that may be sealed.
    options.max_bytes = 16 * kMaxDocumentSize;
    return options;
}

// Wipes an element's text where the tree keeps it (the element itself is not const, so the
// text may be written through the reference the tree hands out).
void WipeText(const xml_parser::tag* element)
{
    // Null is accepted so that the result of find_child can be passed straight in.
    if (element)
        Common::WipeBytes(const_cast<std::u16string&>(element->leading_text()));
}

// The element's text; a missing element gives the empty text.
std::u16string TextOf(const xml_parser::tag& root, const char* name)
{
    const xml_parser::tag* element = root.find_child(name);
    return element ? element->get_text() : std::u16string();
}

// The element's number: true with 0 when it is missing, false when its text is not one.
bool NumberOf(const xml_parser::tag& root, const char* name, uint32_t& value, bool& present)
{
    // Zeroed first, so a missing element reads as 0; "present" lets the caller tell that from a
    // written 0.
    value = 0;
    const xml_parser::tag* element = root.find_child(name);
    present = element != nullptr;
    return !present || ParseDecimalText(element->get_text(), value);
}

bool DecodeData(const xml_parser::tag& root, std::vector<uint8_t>& data)
{
    data.clear();
    const xml_parser::tag* element = root.find_child("data");
    if (!element)
        return true;
    std::u16string wide = element->get_text();
    std::string text;
    // With the full length reserved, push_back does not reallocate and leave a partial copy of the
    // secret behind in freed memory.
    text.reserve(wide.size());
    bool ascii = true;
    for (char16_t c : wide) {
        // One character outside ASCII makes the whole text fail; the masked value below then never
        // reaches the decoder.
        ascii = ascii && c < 0x80;
        text.push_back(static_cast<char>(c & 0x7F));
    }
    bool decoded = ascii && Common::Base64Decode(text, data);
    Common::WipeBytes(wide);
    Common::WipeBytes(text);
    // A failed decode may already have put out some bytes.
    if (!decoded)
        Common::WipeBytes(data);
    return decoded;
}

}  // namespace

// A copied record has a buffer of its own, so each copy wipes its own data.
CredData::~CredData() { Common::WipeBytes(data); }

std::u16string DecimalText(uint32_t value)
{
    std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

bool ParseDecimalText(const std::u16string& text, uint32_t& value)
{
    // Ten digits are enough for 4294967295 and keep the 64-bit sum far from overflow. "4294967296"
    // passes here and fails the range check below. Leading zeros are accepted, and the caller's
    // value changes only on success.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t number = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        number = number * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (number > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

Common::Error WriteCredDocument(const CredData& record, std::vector<uint8_t>& document)
{
    // Cleared first, so a failure leaves the caller an empty document.
    document.clear();
    xml_parser::tag root(kRoot);
    root.add_child("target")->set_text(record.target);
    root.add_child("type")->set_text(DecimalText(record.type));
    // 0 means never set, and the reader refuses a written 0, so the element has to be left out.
    if (record.persist != 0)
        root.add_child("persist")->set_text(DecimalText(record.persist));
    root.add_child("user_name")->set_text(record.user_name);
    std::string encoded = Common::Base64Encode(record.data);
    xml_parser::tag* data = root.add_child("data");
    data->set_text(std::u16string(encoded.begin(), encoded.end()));
    Common::WipeBytes(encoded);
    std::string text;
    Common::Error e = xml_parser::write(root, text, xml_parser::write_indent | xml_parser::write_bom);
    // The tree's copy is needed until the writer has run; it is wiped whether or not writing
    // succeeded.
    WipeText(data);
    if (e.IsSuccess())
        document.assign(text.begin(), text.end());
    Common::WipeBytes(text);
    return e;
}

bool ReadCredDocument(const uint8_t* document, size_t size, CredData& record, std::string& why)
{
    std::unique_ptr<xml_parser::tag> root;
    xml_parser::parse_error error;
    // Size 0 is decided before the parser is called, so an empty vector's pointer is never used.
    if (size == 0 || !xml_parser::parse(root, document, size, DocumentLimits(), &error) || !root) {
        why = size == 0 ? "the record is empty" : "the record is not a document: " + error.message;
        return false;
    }
    // Wipes the tree's copy of the secret on every return below. It is declared after root and so
    // destroyed before it, while the element still exists.
    struct WipeOnExit {
        const xml_parser::tag* data;
        ~WipeOnExit() { WipeText(data); }
    } wipe{root->find_child("data")};

    CredData read;
    bool persistPresent = false;
    bool typePresent = false;
    if (!NumberOf(*root, "type", read.type, typePresent)) {
        why = "the record's type is not a number";
        return false;
    }
    if (!NumberOf(*root, "persist", read.persist, persistPresent)) {
        why = "the record's persistence is not a number";
        return false;
    }
    // Only a written value is checked: a missing element stays 0, while a written 0 or 4 is
    // refused.
    if (persistPresent && (read.persist < 1 || read.persist > 3)) {
        why = "the record's persistence is out of range";
        return false;
    }
    if (!DecodeData(*root, read.data)) {
        why = "the record's data is not Base64";
        return false;
    }
    read.target = TextOf(*root, "target");
    read.user_name = TextOf(*root, "user_name");
    // Assigning a shorter secret could reuse the buffer and leave the old tail in it, so the old
    // bytes are wiped first.
    Common::WipeBytes(record.data);
    record = read;
    return true;
}

std::vector<uint8_t> RecordAssociatedData(const std::u16string& target, uint32_t type)
{
    // The "- 1" drops the terminating zero. These nine bytes and the four of the type have a fixed
    // length, so only the target's part varies.
    std::vector<uint8_t> aad(kRoot, kRoot + sizeof kRoot - 1);
    for (int shift = 0; shift < 32; shift += 8)
        aad.push_back(static_cast<uint8_t>(type >> shift));
    // Folding makes two spellings of one registry key, such as "aB" and "Ab", give the same bytes.
    for (char16_t c : Platform::Registry::FoldName(target)) {
        aad.push_back(static_cast<uint8_t>(c & 0xFF));
        aad.push_back(static_cast<uint8_t>(c >> 8));
    }
    return aad;
}

// Splits the filter into tokens, then walks the target once from left to right without
// backtracking.
bool MatchesFilter(const std::u16string& target, const std::u16string& filter)
{
    if (filter.empty())
        return true;
    enum Kind { kLiteral, kStar, kQuestion, kEscape };
    struct Token {
        Kind kind;
        std::u16string text;
    };
    std::vector<Token> tokens;
    for (char16_t c : filter) {
        Kind kind = c == u'*' ? kStar : c == u'?' ? kQuestion : c == u'\\' ? kEscape : kLiteral;
        // Neighbouring literals join into one token, so a backslash before "ab" covers both
        // characters.
        if (kind == kLiteral && !tokens.empty() && tokens.back().kind == kLiteral)
            tokens.back().text.push_back(c);
        else
            tokens.push_back({kind, std::u16string(1, c)});
    }
    size_t position = 0;
    bool starPending = false;
    bool escaped = false;
    for (const Token& token : tokens) {
        Kind kind = escaped ? kLiteral : token.kind;
        escaped = false;
        switch (kind) {
        case kStar: starPending = true; continue;
        // May step past the end; the checks below catch that. After a star it sets a minimum
        // length: "*?" needs at least one character.
        case kQuestion: ++position; continue;
        case kEscape: escaped = true; continue;
        case kLiteral: break;
        }
        if (position > target.size())
            return false;
        if (starPending) {
            // A star settles for the first place where the next literal occurs. For "a*c" on "abc"
            // the search starts at 1, finds 2 and ends at 3, the target's end.
            size_t found = target.find(token.text, position);
            if (found == std::u16string::npos)
                return false;
            position = found + token.text.size();
            starPending = false;
        } else {
            if (target.compare(position, token.text.size(), token.text) != 0)
                return false;
            position += token.text.size();
        }
    }
    // A star still pending takes whatever is left; otherwise the target must be used up exactly.
    return starPending ? position <= target.size() : position == target.size();
}

}  // namespace Credentials
