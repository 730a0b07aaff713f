#include "serialization/db/zuldb.h"

#include "common/base64.h"
#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/xml/xml_parser.h"
#include "platform/directory.h"
#include "platform/impersonation.h"
#include "platform/path_map.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"
#include "serialization/db/store_files.h"

#include <algorithm>

namespace ZULDB {

namespace {

const char kSuffix[] = ".xml";
const char kKeyAttribute[] = "ID";
const char kTypeAttribute[] = "type";
const char kEncodingAttribute[] = "encoding";

Common::Error StoreError(uint64_t site, uint32_t code, const char* text) { return Common::Error(site, code, text); }

Common::Error NamedError(uint64_t site, uint32_t code, const char* text, const std::string& name)
{
    Common::Error e(site, code, text);
    e.SetParameter("name", Common::WidenAscii(name));
    return e;
}

// Field and root names are plain XML names: a letter or "_", then letters, digits, "_",
// "-" and ".".
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name.size() > 200)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && (i == 0 || !other))
            return false;
    }
    // Names starting with "xml" are reserved by XML.
    return !(name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l');
}

// The key text of an ID: a GUID in its canonical form, any other text as it is.
std::u16string CanonicalKey(const std::u16string& id)
{
    Common::GUID g;
    if (id.size() == Common::Guid::kTextLength && Common::Guid::Parse(g, id))
        return Common::GuidToWString(g);
    return id;
}

bool IsUsableKey(const std::u16string& id)
{
    if (id.empty() || id.size() > 200 || !xml_parser::is_xml_text(id))
        return false;
    for (char16_t c : id)
        if (c < 0x20)
            return false;
    return true;
}

bool ParseUnsigned(const std::u16string& text, uint64_t limit, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return false;
        uint64_t digit = static_cast<uint64_t>(c - u'0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    Common::PutUtf16(bytes, text);
    return bytes;
}

struct Opening {
    std::string root;
    std::u16string storage;
    bool listed = false;
    std::vector<std::u16string> ids;
};

Opening ParseOpening(const std::u16string& text)
{
    Opening o;
    size_t semicolon = text.find(u';');
    if (semicolon == std::u16string::npos)
        throw StoreError(0x009d030100000001ull, ErrorCode::kBadOpeningString, "the opening text has no \";\"");
    std::u16string root = text.substr(0, semicolon);
    std::u16string rest = text.substr(semicolon + 1);
    size_t bracket = rest.find(u'[');
    o.storage = rest.substr(0, bracket);
    if (bracket != std::u16string::npos) {
        if (rest.back() != u']')
            throw StoreError(0x009d030100000002ull, ErrorCode::kBadOpeningString, "the ID list has no \"]\"");
        o.listed = true;
        std::u16string list = rest.substr(bracket + 1, rest.size() - bracket - 2);
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t comma = list.find(u',', pos);
            if (comma == std::u16string::npos)
                comma = list.size();
            std::u16string id = list.substr(pos, comma - pos);
            if (!id.empty()) {
                id = CanonicalKey(id);
                if (std::find(o.ids.begin(), o.ids.end(), id) == o.ids.end())
                    o.ids.push_back(id);
            }
            pos = comma + 1;
        }
    }
    bool ascii = std::all_of(root.begin(), root.end(), [](char16_t c) { return c < 0x80; });
    o.root = ascii ? Common::NarrowAscii(root) : std::string();
    if (!IsPlainName(o.root))
        throw StoreError(0x009d030100000003ull, ErrorCode::kBadName, "the root element name cannot be used");
    if (o.storage.empty())
        throw StoreError(0x009d030100000004ull, ErrorCode::kBadOpeningString, "the opening text names no storage");
    return o;
}

}  // namespace

struct Recordset::Record {
    std::unique_ptr<xml_parser::tag> document;
    std::u16string storedId;  // the key it is stored under; empty while not stored
    bool changed = false;
    bool deletePending = false;
    bool gone = false;  // deleted from the store
};

Recordset::Recordset(std::string folder, std::string root, uint32_t mode)
    : m_folder(std::move(folder)), m_root(std::move(root)), m_mode(mode)
{
}

Recordset::~Recordset() = default;

bool Recordset::LoadRecord(const std::string& fileName, const std::u16string& id)
{
    std::string path = Platform::PathMap::Join(m_folder, fileName);
    std::vector<uint8_t> bytes;
    try {
        if (!DB::Detail::ReadWholeFile(path, bytes, xml_parser::kMaxDocumentSize))
            return false;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return false;
    }
    std::unique_ptr<xml_parser::tag> document;
    xml_parser::parse_error why;
    // A record file that does not read is left as it is and passed over: it loses no data.
    if (!xml_parser::parse(document, bytes.data(), bytes.size(), &why)) {
        Common::Error e(0x009d030100000005ull, ErrorCode::kBadValue, "a record file does not read");
        e.SetParameter("path", Common::Utf8ToWide(path));
        e.SetCause(why.to_error(0x009d030100000005ull));
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return false;
    }
    if (document->name() != m_root)
        return false;
    if (CanonicalKey(document->get_wide_attribute(kKeyAttribute)) != id) {
        Common::Error e(0x009d030100000006ull, ErrorCode::kNoKey, "a record file holds another record's ID");
        e.SetParameter("path", Common::Utf8ToWide(path));
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return false;
    }
    std::unique_ptr<Record> record(new Record);
    record->document = std::move(document);
    record->storedId = id;
    m_records.push_back(std::move(record));
    return true;
}

void Recordset::Load(const std::vector<std::u16string>* ids)
{
    Platform::ProcessFileAccessScope asAgent;
    DB::Detail::MakeFolder(m_folder);
    Platform::FileLock lock;
    bool writable = m_mode != kModeReadOnly;
    if (!lock.Lock(DB::Detail::LockPathOf(m_folder), writable))
        throw Common::FileError::FromSystem(0x009d030100000007ull, "flock", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    if (writable)
        DB::Detail::RemoveStaleTemporaries(m_folder);
    if (m_mode == kModeAppend)
        return;
    if (ids) {
        for (const std::u16string& id : *ids) {
            if (IsUsableKey(id))
                LoadRecord(DB::Detail::EncodeName(id) + kSuffix, id);
        }
        return;
    }
    Platform::DirectoryListing listing;
    if (!listing.Open(m_folder))
        throw Common::FileError::FromSystem(0x009d030100000008ull, "opendir", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    const size_t suffix = sizeof kSuffix - 1;
    for (size_t i = 0; i < listing.Count(); ++i) {
        const std::string& name = listing.Name(i);
        std::u16string id;
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0 &&
            DB::Detail::DecodeName(name.substr(0, name.size() - suffix), id))
            LoadRecord(name, id);
    }
}

uint32_t Recordset::GetState(uint32_t mask) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    uint32_t bits = 0;
    if (m_position >= m_records.size())
        bits |= kStateEnd;
    if (m_records.empty())
        bits |= kStateBeginning;
    return bits & mask;
}

size_t Recordset::GetRecordCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_records.size();
}

Recordset::Record& Recordset::Current()
{
    if (m_position >= m_records.size() || m_records[m_position]->gone)
        throw StoreError(0x009d030100000009ull, ErrorCode::kNoCurrentRecord, "no current record");
    return *m_records[m_position];
}

const Recordset::Record& Recordset::Current() const { return const_cast<Recordset*>(this)->Current(); }

void Recordset::MoveNext()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_position >= m_records.size())
        throw StoreError(0x009d03010000000aull, ErrorCode::kNoCurrentRecord, "the record set is at its end");
    ++m_position;
}

void Recordset::AddNew()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::unique_ptr<Record> record(new Record);
    record->document.reset(new xml_parser::tag(m_root));
    record->changed = true;
    m_records.push_back(std::move(record));
    m_position = m_records.size() - 1;
}

void Recordset::Delete()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Current().deletePending = true;
}

void Recordset::Update()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_mode == kModeReadOnly)
        throw StoreError(0x009d03010000000bull, ErrorCode::kReadOnly, "Can't update read only recordset");
    Record& record = Current();
    if (!record.deletePending && !record.changed)
        return;
    Platform::ProcessFileAccessScope asAgent;
    DB::Detail::MakeFolder(m_folder);
    Platform::FileLock lock;
    if (!lock.Lock(DB::Detail::LockPathOf(m_folder), true))
        throw Common::FileError::FromSystem(0x009d03010000000cull, "flock", Platform::GetLastError(),
                                            Common::Utf8ToWide(m_folder));
    if (record.deletePending) {
        if (!record.storedId.empty())
            DB::Detail::RemoveFileDurably(m_folder, DB::Detail::EncodeName(record.storedId) + kSuffix);
        record.gone = true;
        record.deletePending = false;
        return;
    }
    std::u16string id = record.document->get_wide_attribute(kKeyAttribute);
    if (!IsUsableKey(id))
        throw StoreError(0x009d03010000000dull, ErrorCode::kNoKey, "the record has no usable \"ID\"");
    for (const std::unique_ptr<Record>& other : m_records) {
        if (other.get() == &record || other->gone)
            continue;
        if (CanonicalKey(other->document->get_wide_attribute(kKeyAttribute)) == id ||
            (!other->storedId.empty() && other->storedId == id))
            throw StoreError(0x009d03010000000eull, ErrorCode::kKeyViolation, "Key violation");
    }
    std::string text;
    Common::Error e = xml_parser::write(*record.document, text, xml_parser::write_indent);
    if (e.IsFailure())
        throw e;
    DB::Detail::WriteFileAtomically(m_folder, DB::Detail::EncodeName(id) + kSuffix, text.data(), text.size());
    // A record whose ID changed no longer stands under the old one.
    if (!record.storedId.empty() && record.storedId != id)
        DB::Detail::RemoveFileDurably(m_folder, DB::Detail::EncodeName(record.storedId) + kSuffix);
    record.storedId = id;
    record.changed = false;
}

void Recordset::SetValue(const std::string& name, const char* type, const std::u16string& text, bool base64)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsPlainName(name))
        throw NamedError(0x009d03010000000full, ErrorCode::kBadName, "the field name cannot be used", name);
    Record& record = Current();
    if (name == kKeyAttribute) {
        record.document->set_wide_attribute(kKeyAttribute, CanonicalKey(text));
        record.changed = true;
        return;
    }
    xml_parser::tag* field = record.document->find_child(name);
    if (!field)
        field = record.document->add_child(name);
    field->set_attribute(kTypeAttribute, type);
    if (base64)
        field->set_attribute(kEncodingAttribute, "base64");
    else
        field->remove_attribute(kEncodingAttribute);
    field->set_text(text);
    record.changed = true;
}

std::u16string Recordset::GetValue(const std::string& name, const char* type) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const Record& record = Current();
    if (name == kKeyAttribute) {
        if (!record.document->has_attribute(kKeyAttribute))
            throw NamedError(0x009d030100000010ull, ErrorCode::kNoField, "the record has no such field", name);
        return record.document->get_wide_attribute(kKeyAttribute);
    }
    const xml_parser::tag* field = record.document->find_child(name);
    if (!field)
        throw NamedError(0x009d030100000011ull, ErrorCode::kNoField, "the record has no such field", name);
    std::u16string text = field->get_text();
    if (field->get_attribute(kEncodingAttribute) == "base64" && std::string(type) == "wstring") {
        std::vector<uint8_t> bytes;
        if (!Common::Base64Decode(Common::NarrowAscii(text), bytes) || bytes.size() % 2 != 0)
            throw NamedError(0x009d030100000012ull, ErrorCode::kBadValue, "the field holds no text", name);
        return Common::GetUtf16(bytes.data(), bytes.size());
    }
    return text;
}

Common::GUID Recordset::GetGuid(const std::string& name) const
{
    Common::GUID g;
    if (!Common::Guid::Parse(g, GetValue(name, "guid")))
        throw NamedError(0x009d030100000013ull, ErrorCode::kBadValue, "the field holds no GUID", name);
    return g;
}

std::u16string Recordset::GetString(const std::string& name) const { return GetValue(name, "wstring"); }

uint32_t Recordset::GetULong(const std::string& name) const
{
    uint64_t v = 0;
    if (!ParseUnsigned(GetValue(name, "u32"), 0xFFFFFFFFull, v))
        throw NamedError(0x009d030100000014ull, ErrorCode::kBadValue, "the field holds no 32-bit number", name);
    return static_cast<uint32_t>(v);
}

int64_t Recordset::GetInt64(const std::string& name) const
{
    std::u16string text = GetValue(name, "i64");
    bool negative = !text.empty() && text[0] == u'-';
    uint64_t v = 0;
    uint64_t limit = negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
    if (!ParseUnsigned(negative ? text.substr(1) : text, limit, v))
        throw NamedError(0x009d030100000015ull, ErrorCode::kBadValue, "the field holds no 64-bit number", name);
    return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

std::vector<uint8_t> Recordset::GetBlob(const std::string& name) const
{
    std::vector<uint8_t> bytes;
    std::u16string text = GetValue(name, "blob");
    if (!Common::Base64Decode(Common::NarrowAscii(text), bytes))
        throw NamedError(0x009d030100000016ull, ErrorCode::kBadValue, "the field holds no Base64", name);
    return bytes;
}

void Recordset::SetGuid(const std::string& name, const Common::GUID& value)
{
    SetValue(name, "guid", Common::GuidToWString(value), false);
}

void Recordset::SetString(const std::string& name, const std::u16string& value)
{
    if (name == kKeyAttribute || xml_parser::is_xml_text(value)) {
        SetValue(name, "wstring", value, false);
        return;
    }
    // Text that XML cannot carry (control characters, lone surrogates) goes as the Base64
    // of its UTF-16LE bytes.
    SetValue(name, "wstring", Common::WidenAscii(Common::Base64Encode(Utf16Bytes(value))), true);
}

void Recordset::SetULong(const std::string& name, uint32_t value)
{
    SetValue(name, "u32", Common::Format::UIntToText(value), false);
}

void Recordset::SetInt64(const std::string& name, int64_t value)
{
    SetValue(name, "i64", Common::Format::IntToText(value), false);
}

void Recordset::SetBlob(const std::string& name, const std::vector<uint8_t>& value)
{
    SetValue(name, "blob", Common::WidenAscii(Common::Base64Encode(value)), false);
}

bool Recordset::IsFieldEmpty(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const Record& record = Current();
    if (name == kKeyAttribute)
        return record.document->get_wide_attribute(kKeyAttribute).empty();
    const xml_parser::tag* field = record.document->find_child(name);
    return !field || field->get_text().empty();
}

Connection::Connection(const std::u16string& dataSource) : m_source(dataSource)
{
    try {
        m_folder = Platform::PathMap::Join(Platform::StateDirectory() + "/db", DB::Detail::EncodeName(dataSource));
    } catch (const Common::Error& e) {
        m_error = e;
    }
}

Connection::~Connection() = default;

uint32_t Connection::OpenRecordset(const std::u16string& opening, boost::shared_ptr<Recordset>& out, uint32_t mode)
{
    out.reset();
    try {
        if (m_folder.empty())
            throw StoreError(0x009d030100000017ull, ErrorCode::kBadName, "the data source name cannot be used");
        if (mode != kModeReadWrite && mode != kModeReadOnly && mode != kModeAppend)
            throw StoreError(0x009d030100000018ull, ErrorCode::kBadMode, "unknown open mode");
        Opening o = ParseOpening(opening);
        std::string folder = Platform::PathMap::Join(m_folder, DB::Detail::EncodeName(o.storage));
        boost::shared_ptr<Recordset> set(new Recordset(folder, o.root, mode));
        set->Load(o.listed ? &o.ids : nullptr);
        out = set;
        m_error = Common::Error();
        return 0;
    } catch (const Common::Error& e) {
        m_error = e;
        return e.Code() ? e.Code() : ErrorCode::kBadOpeningString;
    } catch (const std::bad_alloc&) {
        m_error = Common::Error::OutOfMemory();
        return m_error.Code();
    }
}

}  // namespace ZULDB
