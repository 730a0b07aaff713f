/*
 * Keeps the pinned hashes twice: as an XML document that is written to disk and as a map from
 * address and service to the hash, for lookups. Each map entry points at its element in the
 * document, so a change updates both and Save writes the whole document. The public methods lower
 * the address, take the lock and load the file on first use; the private ones that touch this
 * state rely on the lock being held.
 */
#include "security/trusted_hashes_table.h"

#include "security/trust_table_file.h"

#include "common/base64.h"
#include "common/error.h"
#include "common/trace.h"

namespace SecurityManagement {

namespace {

const char kRoot[] = "TrustedHashesTable";
const char kEntry[] = "TrustedInfo";
const char kAddress[] = "Address";
const char kService[] = "Service";
const char kHash[] = "Hash";
const char kSha256[] = "Sha256";

enum : uint64_t {
    kSiteWrongTag = 0x00CD010200000001ull,
    kSiteEmptyHash = 0x00CD010200000002ull,
};

std::u16string Decimal(uint32_t value)
{
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

TrustedHashesTable::TrustedHashesTable(const std::u16string& path) : m_path(path) {}

TrustedHashesTable::~TrustedHashesTable() = default;

std::u16string TrustedHashesTable::Lower(const std::u16string& address)
{
    std::u16string lowered = address;
    for (char16_t& c : lowered)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lowered;
}

std::u16string TrustedHashesTable::MakeKey(const std::u16string& lowered, uint32_t service)
{
    // The service is digits only, so the last colon always divides the two parts, even when the
    // address has colons: "::1" with 35 gives "::1:35".
    return lowered + u":" + Decimal(service);
}

void TrustedHashesTable::Add(const std::u16string& address, uint32_t service, const std::vector<uint8_t>& hash,
                             const std::vector<uint8_t>& sha256)
{
    const std::u16string lowered = Lower(address);
    // Held from the load to the end of the save, so that two changes cannot write their documents
    // in the wrong order.
    std::lock_guard<std::mutex> hold(m_lock);
    LoadOnce();
    WriteEntry(lowered, service, hash, sha256);
    Save();
}

void TrustedHashesTable::Remove(const std::u16string& address, uint32_t service)
{
    const std::u16string key = MakeKey(Lower(address), service);
    std::lock_guard<std::mutex> hold(m_lock);
    LoadOnce();
    auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        if (found->second.element)
            m_document->detach(found->second.element);
        m_entries.erase(found);
    }
    Save();
}

bool TrustedHashesTable::Find(const std::u16string& address, uint32_t service, std::vector<uint8_t>& hash,
                              std::vector<uint8_t>* sha256)
{
    const std::u16string key = MakeKey(Lower(address), service);
    std::lock_guard<std::mutex> hold(m_lock);
    LoadOnce();
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return false;
    hash = found->second.hash;
    if (sha256)
        *sha256 = found->second.sha256;
    return true;
}

void TrustedHashesTable::LoadOnce()
{
    if (m_loaded)
        return;
    // Set before the attempt, so a file that cannot be read is tried and logged once and not at
    // every call.
    m_loaded = true;
    try {
        ReadDocument();
        return;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    }
    // ReadDocument throws only before the first entry: the table is empty.
    m_entries.clear();
    m_document.reset(new xml_parser::tag(kRoot));
}

void TrustedHashesTable::ReadDocument()
{
    std::unique_ptr<xml_parser::tag> document;
    if (!Detail::ReadTableDocument(m_path, kRoot, document)) {
        m_document.reset(new xml_parser::tag(kRoot));
        return;
    }
    m_document = std::move(document);
    for (const auto& child : m_document->children())
        ReadEntry(*child);
}

void TrustedHashesTable::ReadEntry(xml_parser::tag& element)
{
    if (element.name() != kEntry) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error(kSiteWrongTag, SecurityError::kDamagedTable, "Wrong entry tag name!"));
        return;
    }
    const std::u16string address = element.get_wide_attribute(kAddress);
    // A missing service counts as 0, and the cast below keeps the low 32 bits: 4294967296 becomes
    // 0.
    const uint64_t service = element.get_int_attribute(kService, 0);
    const std::string text = element.get_attribute(kHash);
    if (text.empty()) {
        Common::Trace::LogError(Common::Trace::kDebug,
                                Common::Error(kSiteEmptyHash, SecurityError::kDamagedTable, "Empty hash string!"));
        return;
    }
    Entry& entry = m_entries[MakeKey(Lower(address), static_cast<uint32_t>(service))];
    // A text that does not decode leaves the entry without a hash: it matches nothing.
    if (!Common::Base64Decode(text, entry.hash))
        entry.hash.clear();
    // Only for what is logged when the pin no longer matches: a text that does not decode
    // is no digest.
    entry.sha256.clear();
    // The length test matters as much as the decoding: 20 bytes of valid Base64 would otherwise be
    // logged as a SHA-256 fingerprint.
    if (!Common::Base64Decode(element.get_attribute(kSha256), entry.sha256) || entry.sha256.size() != 32)
        entry.sha256.clear();
    // A later element of the same key takes the entry over; both stay in the document.
    entry.element = &element;
}

void TrustedHashesTable::WriteEntry(const std::u16string& lowered, uint32_t service, const std::vector<uint8_t>& hash,
                                    const std::vector<uint8_t>& sha256)
{
    // Creates the entry when the key is new. The missing element then shows that the document
    // needs one too; a known key keeps its element and its place in the file.
    Entry& entry = m_entries[MakeKey(lowered, service)];
    entry.hash = hash;
    entry.sha256 = sha256;
    if (!entry.element) {
        entry.element = m_document->add_child(kEntry);
        entry.element->set_wide_attribute(kAddress, lowered);
        entry.element->set_uint_attribute(kService, service);
    }
    entry.element->set_attribute(kHash, Common::Base64Encode(hash));
    // The attribute may be left from an earlier pin, so it is removed and not just left unset.
    if (sha256.empty())
        entry.element->remove_attribute(kSha256);
    else
        entry.element->set_attribute(kSha256, Common::Base64Encode(sha256));
}

void TrustedHashesTable::Save()
{
    Detail::WriteTableDocument(m_path, *m_document);
}

}  // namespace SecurityManagement
