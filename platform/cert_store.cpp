/*
 * Keeps certificates and their private keys in stores backed by a folder of PEM files, by memory
 * or by one file read at opening, and builds and checks chains from them with OpenSSL. Bytes pass
 * through ParseCertificates into immutable entries, which a store lists by rising sequence number
 * under its lock; callers hold contexts that pair an entry with its store. A change to a system
 * store goes to disk first and reaches the list in memory only if that succeeded. Chain building
 * trusts the Root store of one location and uses other certificates only to complete the path.
 */
#include "platform/cert_store.h"

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Platform {
namespace CertStore {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO) * s) const { sk_X509_INFO_pop_free(s, X509_INFO_free); }
};
// Drops one reference of each certificate along with the stack, so whoever pushes a certificate
// must first take a reference for the stack.
struct CertStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* s) const { X509_STORE_CTX_free(s); }
};
struct TypeFree {
    void operator()(ASN1_TYPE* t) const { ASN1_TYPE_free(t); }
};
typedef std::unique_ptr<X509, X509Free> X509Ptr;
typedef std::unique_ptr<EVP_PKEY, KeyFree> KeyPtr;
typedef std::unique_ptr<BIO, BioFree> BioPtr;
typedef std::unique_ptr<STACK_OF(X509), CertStackFree> CertStackPtr;

const size_t kSha1Size = 20;
// Files larger than this are no certificate files.
const uint64_t kMaxFileSize = 16u << 20;
const uint32_t kErrorFileTooLarge = 223;

// One certificate as a store holds it. Never changed once made; a replaced certificate is
// a new entry.
struct Entry {
    // Place in the store's enumeration order. It stays 0 for a certificate in no store; stores
    // count from 1, so 0 also serves as the point before the first entry.
    uint64_t sequence = 0;
    std::vector<uint8_t> der;
    X509Ptr certificate;
    KeyPtr key;
    uint8_t sha1[kSha1Size] = {};
    // System stores: the file in the store's folder that holds it.
    std::string fileName;
};
typedef std::shared_ptr<const Entry> EntryPtr;

enum class StoreKind { kSystem, kMemory, kFile };

}  // namespace

// The lock guards entries and nextSequence. The other fields are set before the store is handed
// out and only read afterwards, so they are used without it.
struct Store {
    StoreKind kind = StoreKind::kMemory;
    uint32_t location = 0;
    std::string name;
    std::string folder;
    bool readOnly = false;
    bool hasLocalizedName = false;
    std::string localizedName;

    std::mutex lock;
    std::vector<EntryPtr> entries;  // in the order of their sequence numbers
    uint64_t nextSequence = 1;
};

// Shares ownership of store and entry, so a context stays usable after its certificate was deleted
// or replaced in the store.
struct Context {
    StoreHandle store;  // null for a certificate in no store
    EntryPtr entry;
};

namespace {

std::string HexText(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Accepts the bytes only if one certificate fills them. d2i_X509 moves p to the end of what it
// read, so trailing bytes leave p short of der + size. The size is checked first because it is
// passed on as a long.
X509Ptr DecodeWholeCertificate(const uint8_t* der, size_t size)
{
    if (!der || size == 0 || size > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = der;
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (x && p != der + size)
        x.reset();
    return x;
}

// A new entry of a certificate (its reference taken over) and key (may be null).
std::shared_ptr<Entry> MakeEntry(X509Ptr certificate, KeyPtr key)
{
    int length = i2d_X509(certificate.get(), nullptr);
    if (length <= 0)
        return nullptr;
    auto entry = std::make_shared<Entry>();
    entry->der.resize(static_cast<size_t>(length));
    unsigned char* p = entry->der.data();
    if (i2d_X509(certificate.get(), &p) != length)
        return nullptr;
    unsigned int n = 0;
    // The digest covers the whole DER encoding. Stores find certificates by it, and system stores
    // name their files after it.
    if (EVP_Digest(entry->der.data(), entry->der.size(), entry->sha1, &n, EVP_sha1(), nullptr) != 1 || n != kSha1Size)
        return nullptr;
    entry->certificate = std::move(certificate);
    entry->key = std::move(key);
    return entry;
}

KeyPtr ShareKey(EVP_PKEY* key)
{
    if (key)
        EVP_PKEY_up_ref(key);
    return KeyPtr(key);
}

X509Ptr ShareCertificate(X509* x)
{
    if (x)
        X509_up_ref(x);
    return X509Ptr(x);
}

// Answers a password request with an empty password, so parsing never stops to prompt on the
// terminal, as OpenSSL's default callback does.
int NoPassword(char*, int, int, void*) { return 0; }

// What one file or blob holds: certificates and the private keys beside them.
struct Parsed {
    std::vector<X509Ptr> certificates;
    std::vector<KeyPtr> keys;
};

// Takes the certificates out of a signed PKCS7 structure; other content types add nothing. The
// caller still frees the structure, so each certificate gets a reference of its own.
void TakePkcs7(PKCS7* p7, Parsed& out)
{
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign)
        return;
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i)
        out.certificates.push_back(ShareCertificate(sk_X509_value(certs, i)));
}

// Gathers certificates and keys into separate lists, which ParseCertificates pairs afterwards, so
// their order in the text does not matter. The record reader passes over PKCS7 blocks, so these
// need the second pass below.
void ParsePem(const uint8_t* data, size_t size, bool pkcs7, Parsed& out)
{
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
    if (!bio)
        return;
    std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> records(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassword, nullptr));
    for (int i = 0; records && i < sk_X509_INFO_num(records.get()); ++i) {
        X509_INFO* record = sk_X509_INFO_value(records.get(), i);
        if (record->x509)
            out.certificates.push_back(ShareCertificate(record->x509));
        if (record->x_pkey && record->x_pkey->dec_pkey)
            out.keys.push_back(ShareKey(record->x_pkey->dec_pkey));
    }
    if (!pkcs7)
        return;
    static const char kPkcs7Header[] = "-----BEGIN PKCS7-----";
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    // Each hit gets a reader starting at its own header, so a broken block does not keep later
    // ones from being read. Searching from at + 1 steps past the header just handled.
    for (const char* at = std::search(text, end, kPkcs7Header, kPkcs7Header + sizeof kPkcs7Header - 1); at != end;
         at = std::search(at + 1, end, kPkcs7Header, kPkcs7Header + sizeof kPkcs7Header - 1)) {
        BioPtr block(BIO_new_mem_buf(at, static_cast<int>(end - at)));
        std::unique_ptr<PKCS7, Pkcs7Free> p7(block ? PEM_read_bio_PKCS7(block.get(), nullptr, NoPassword, nullptr)
                                                   : nullptr);
        TakePkcs7(p7.get(), out);
    }
}

// The certificates of DER or PEM bytes, each with the key (if any) that matches it.
std::vector<std::shared_ptr<Entry>> ParseCertificates(const uint8_t* data, size_t size, uint32_t encodings)
{
    Parsed parsed;
    if (size > 0 && size <= static_cast<size_t>(INT_MAX)) {
        // The forms are tried from strict to loose: one DER certificate, then DER PKCS7, each only
        // if its encoding is asked for and it fills the input, and PEM last.
        X509Ptr single = (encodings & kX509Encoding) ? DecodeWholeCertificate(data, size) : nullptr;
        if (single) {
            parsed.certificates.push_back(std::move(single));
        } else {
            const unsigned char* p = data;
            std::unique_ptr<PKCS7, Pkcs7Free> p7(
                (encodings & kPkcs7Encoding) ? d2i_PKCS7(nullptr, &p, static_cast<long>(size)) : nullptr);
            if (p7 && p == data + size)
                TakePkcs7(p7.get(), parsed);
            else
                ParsePem(data, size, (encodings & kPkcs7Encoding) != 0, parsed);
        }
    }
    // The failed attempts left entries in this thread's OpenSSL error queue, where a later call on
    // the thread could take them for its own.
    ERR_clear_error();
    std::vector<std::shared_ptr<Entry>> out;
    for (X509Ptr& certificate : parsed.certificates) {
        KeyPtr key;
        for (const KeyPtr& candidate : parsed.keys) {
            // Matches by public key. The first fitting key wins, and as it is shared and not
            // moved, one key can serve several certificates. A mismatch queues an error, cleared
            // after the loop.
            if (X509_check_private_key(certificate.get(), candidate.get()) == 1) {
                key = ShareKey(candidate.get());
                break;
            }
        }
        ERR_clear_error();
        std::shared_ptr<Entry> entry = MakeEntry(std::move(certificate), std::move(key));
        if (entry)
            out.push_back(std::move(entry));
    }
    return out;
}

// Reads a whole regular file.
uint32_t ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    // Gives 0 or an error number. Each number is fetched before CloseFile runs, which could change
    // the last error.
    int fd = OpenRegularFile(path, kFileRead, Platform::kOpenExisting);
    if (fd < 0)
        return GetLastError();
    uint64_t size = 0;
    uint32_t err = 0;
    if (!GetFileSize(fd, size)) {
        err = GetLastError();
    } else if (size > kMaxFileSize) {
        err = kErrorFileTooLarge;
    } else {
        out.resize(static_cast<size_t>(size));
        size_t done = 0;
        if (!ReadFile(fd, out.data(), out.size(), done))
            err = GetLastError();
        out.resize(done);
    }
    CloseFile(fd);
    return err;
}

// Recognizes the temporary names of WriteFileWhole, such as .~a.pem.tmp, so that a leftover of a
// broken-off write is not loaded. The minimum of 6 keeps prefix and suffix from overlapping.
bool IsTemporaryName(const std::string& name)
{
    return name.size() >= 6 && name.compare(0, 2, ".~") == 0 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// ------------------------------------------------------------------------------------
// System store folders

struct LocationName {
    uint32_t flag;
    const char* folder;
};
// These folder names are part of the layout on disk; renaming one would make the stores saved
// under it unreachable.
const LocationName kLocations[] = {
    {kLocationCurrentUser, "CU"},
    {kLocationLocalMachine, "LM"},
    {kLocationCurrentService, "CS"},
    {kLocationServices, "SVCS"},
    {kLocationUsers, "USRS"},
    {kLocationCurrentUserGroupPolicy, "CUGP"},
    {kLocationLocalMachineGroupPolicy, "LMGP"},
    {kLocationLocalMachineEnterprise, "LME"},
};

struct WellKnownStore {
    const char* name;
    const char* localized;
    bool always;  // exists from its first use
};
const WellKnownStore kWellKnown[] = {
    {"My", "Personal", true},
    {"Root", "Trusted Root Certification Authorities", true},
    {"CA", "Intermediate Certification Authorities", true},
    {"Trust", "Enterprise Trust", false},
    {"Disallowed", "Untrusted Certificates", false},
    {"TrustedPeople", "Trusted People", false},
    {"TrustedPublisher", "Trusted Publishers", false},
    {"AuthRoot", "Third-Party Root Certification Authorities", false},
    {"AddressBook", "Other People", false},
    {"REQUEST", "Certificate Enrollment Requests", false},
    {"SmartCardRoot", "Smart Card Trusted Roots", false},
};

// Folds only a to z, whatever the locale: MY equals my, while other bytes, such as those of
// accented UTF-8 letters, must match exactly.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

const WellKnownStore* FindWellKnown(const std::string& name)
{
    for (const WellKnownStore& w : kWellKnown)
        if (EqualsNoCase(w.name, name))
            return &w;
    return nullptr;
}

// The name becomes one folder directly below its location's folder, so separators, the two dot
// names and control characters are refused.
bool IsUsableName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return !IsTemporaryName(name);
}

// Reads the certificates of the store's folder into the store (not yet shared).
void LoadFolder(Store& store)
{
    DirectoryListing listing;
    if (!listing.Open(store.folder))
        return;
    for (size_t i = 0; i < listing.Count(); ++i) {
        const std::string& fileName = listing.Name(i);
        EntryInfo info;
        if (IsTemporaryName(fileName) || !listing.Info(i, info) || info.kind != EntryKind::kFile)
            continue;
        std::vector<uint8_t> bytes;
        // A file that cannot be read, or holds no certificate, is no certificate of the store.
        if (ReadWholeFile(store.folder + "/" + fileName, bytes) != 0)
            continue;
        // A file may hold several certificates. They become separate entries with the same
        // fileName, which is how a later change to one of them finds the others that must stay in
        // the file.
        for (std::shared_ptr<Entry>& entry : ParseCertificates(bytes.data(), bytes.size(), kX509Encoding)) {
            entry->fileName = fileName;
            entry->sequence = store.nextSequence++;
            store.entries.push_back(std::move(entry));
        }
        // The bytes may include unencrypted private keys, so they are wiped before the vector
        // frees them.
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

// The PEM text of entries: each key block, then its certificate. In memory that is wiped
// when it is freed.
BioPtr PemOf(const std::vector<const Entry*>& entries)
{
    BioPtr pem(BIO_new(BIO_s_secmem()));
    if (!pem)
        return nullptr;
    for (const Entry* e : entries) {
        // No cipher is given, so the key is written unencrypted; on loading it is matched to its
        // certificate by public key.
        if (e->key && PEM_write_bio_PrivateKey(pem.get(), e->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return nullptr;
        if (PEM_write_bio_X509(pem.get(), e->certificate.get()) != 1)
            return nullptr;
    }
    return pem;
}

// Writes a file of the folder whole: a temporary file (0600), flushed, renamed over the
// name, and the folder flushed.
uint32_t WriteFileWhole(const std::string& folder, const std::string& name, const char* data, size_t size)
{
    // Because of the rename, a reader finds the old content or the new, never a half-written file.
    // The temporary file lies in the same folder since a rename does not cross file systems.
    const std::string path = folder + "/" + name;
    const std::string temporary = folder + "/.~" + name + ".tmp";
    int fd = OpenFile(temporary, kFileWrite, kCreateAlways);
    if (fd < 0)
        return GetLastError();
    size_t done = 0;
    bool ok = WriteFile(fd, data, size, done) && SyncFile(fd);
    uint32_t err = ok ? 0 : GetLastError();
    // A close can still report a write error, so it counts as a failure; if the write itself
    // failed, that first error is kept.
    if (!CloseFile(fd) && ok) {
        ok = false;
        err = GetLastError();
    }
    if (ok && !RenameFile(temporary, path)) {
        ok = false;
        err = GetLastError();
    }
    if (!ok) {
        // err was saved earlier because DeleteFile can change the last error. A failure without a
        // number becomes kErrorGenFailure, since 0 would mean success.
        DeleteFile(temporary);
        return err ? err : kErrorGenFailure;
    }
    SyncDirectory(folder);
    return 0;
}

// Writes (or, with nothing left, removes) the file of a system store that holds `entries`.
uint32_t RewriteFile(const Store& store, const std::string& fileName, const std::vector<const Entry*>& entries)
{
    if (entries.empty()) {
        // A file that is already gone is the wanted result and no error.
        if (!DeleteFile(store.folder + "/" + fileName) && GetLastError() != kErrorFileNotFound)
            return GetLastError();
        SyncDirectory(store.folder);
        return 0;
    }
    BioPtr pem = PemOf(entries);
    if (!pem) {
        ERR_clear_error();
        return kErrorNotEnoughMemory;
    }
    char* data = nullptr;
    // data points into the buffer of pem, so pem must live until the file is written.
    long size = BIO_get_mem_data(pem.get(), &data);
    return WriteFileWhole(store.folder, fileName, data, size > 0 ? static_cast<size_t>(size) : 0);
}

// The entries of the store's file other than `except`. Store lock held.
std::vector<const Entry*> OthersInFile(const Store& store, const std::string& fileName, const Entry* except)
{
    std::vector<const Entry*> out;
    for (const EntryPtr& e : store.entries)
        if (e.get() != except && e->fileName == fileName)
            out.push_back(e.get());
    return out;
}

// The iterator is valid only until entries change, so callers hold the lock, unless the store is
// still local to them. sha1 must point at 20 bytes.
std::vector<EntryPtr>::iterator FindEntry(Store& store, const uint8_t* sha1)
{
    return std::find_if(store.entries.begin(), store.entries.end(),
                        [sha1](const EntryPtr& e) { return std::memcmp(e->sha1, sha1, kSha1Size) == 0; });
}

ContextHandle MakeContext(const StoreHandle& store, const EntryPtr& entry)
{
    auto context = std::make_shared<Context>();
    context->store = store;
    context->entry = entry;
    return context;
}

// ------------------------------------------------------------------------------------
// Names

std::string AttributeName(const ASN1_OBJECT* object)
{
    switch (OBJ_obj2nid(object)) {
    case NID_commonName: return "CN";
    case NID_localityName: return "L";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_pkcs9_emailAddress: return "E";
    case NID_countryName: return "C";
    case NID_stateOrProvinceName: return "S";
    case NID_streetAddress: return "STREET";
    case NID_title: return "T";
    case NID_givenName: return "G";
    case NID_initials: return "I";
    case NID_surname: return "SN";
    case NID_domainComponent: return "DC";
    case NID_serialNumber: return "SERIALNUMBER";
    default: break;
    }
    char dotted[128];
    int n = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    // OBJ_obj2txt returns the length the text needs, so 128 or more means it was cut; a bare OID
    // then replaces the partial number.
    return n > 0 && static_cast<size_t>(n) < sizeof dotted ? "OID." + std::string(dotted) : "OID";
}

// Converts the certificate's string type to UTF-8; a value that cannot be converted gives an empty
// text. The returned length is used, so a zero byte inside does not end the value.
std::string EntryValue(const X509_NAME_ENTRY* entry)
{
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value;
    if (n >= 0 && utf8)
        value.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    ERR_clear_error();
    return value;
}

// Quotes a value that begins or ends with a space or holds a character with a meaning in name
// text, doubling quotes inside: a,b becomes "a,b" and a"b becomes "a""b".
std::string QuoteValue(const std::string& value)
{
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    // strchr also matches the terminating zero of its list, so a zero byte is excluded explicitly;
    // it would otherwise force quotes.
    for (char c : value)
        if (std::strchr(",+=\"\n<>#;", c) && c != '\0')
            quote = true;
    if (!quote)
        return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Keeps the certificate's order. Attributes of one multi-valued part share a set number and are
// joined by a plus: sets 0, 1, 1 give C=x, O=y + OU=z.
std::string NameText(const X509_NAME* name)
{
    std::string out;
    int last = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        int set = X509_NAME_ENTRY_set(entry);
        if (i > 0)
            out += set == last ? " + " : ", ";
        last = set;
        out += AttributeName(X509_NAME_ENTRY_get_object(entry)) + "=" + QuoteValue(EntryValue(entry));
    }
    return out;
}

// Measures from 1970 and shifts the result to 1601. One day and 10 seconds after the start of 1970
// gives 86410 * 10000000 + 116444736000000000 = 116445600100000000. A missing or unreadable time
// gives 0, as does one before 1601.
int64_t FileTimeOf(const ASN1_TIME* time)
{
    // 100-nanosecond units from 1601-01-01 to 1970-01-01.
    const int64_t kEpochOffset = 116444736000000000LL;
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0), &ASN1_TIME_free);
    int days = 0, seconds = 0;
    if (!time || !epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) {
        ERR_clear_error();
        return 0;
    }
    int64_t value = (static_cast<int64_t>(days) * 86400 + seconds) * 10000000LL + kEpochOffset;
    return value > 0 ? value : 0;
}

// ------------------------------------------------------------------------------------
// The chain engine

uint32_t StatusBitsOf(int error)
{
    // Keeps two cases apart: a path that ends at a certificate nobody trusts is kUntrustedRoot,
    // and one whose next issuer was not found is kPartialChain.
    switch (error) {
    case X509_V_OK: return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return kNotTimeValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return kUntrustedRoot;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return kPartialChain;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_NON_CA: return kInvalidBasicConstraints;
    case X509_V_ERR_INVALID_PURPOSE: return kNotValidForUsage;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_EXTENSION: return kInvalidExtension;
    default:
        // Every other finding (a bad signature, an unusable key, a weak digest) makes the
        // chain one whose signatures cannot be relied on.
        return kNotSignatureValid;
    }
}

struct Findings {
    std::vector<std::pair<int, int>> errors;  // (depth, error)
};

// OpenSSL calls this for good steps too, with ok at 1. Since it returns 1 even for a problem, the
// result of X509_verify_cert no longer tells whether the chain is good; the collected findings do.
// GetCertificateChain must set the app data first.
int CollectFinding(int ok, X509_STORE_CTX* context)
{
    if (ok != 1) {
        auto* findings = static_cast<Findings*>(X509_STORE_CTX_get_app_data(context));
        if (findings)
            findings->errors.emplace_back(X509_STORE_CTX_get_error_depth(context), X509_STORE_CTX_get_error(context));
    }
    // Go on: the engine reports every problem, not the first.
    return 1;
}

// Offers a store's certificates to one verification as trusted, as untrusted or as both.
// X509_STORE_add_cert takes its own reference but a stack push does not, so one is taken before
// the push and returned if the push fails.
void AddAll(const StoreHandle& store, X509_STORE* trusted, STACK_OF(X509) * untrusted)
{
    if (!store)
        return;
    std::lock_guard<std::mutex> g(store->lock);
    for (const EntryPtr& e : store->entries) {
        if (trusted)
            X509_STORE_add_cert(trusted, e->certificate.get());
        if (untrusted && X509_up_ref(e->certificate.get()) == 1 && !sk_X509_push(untrusted, e->certificate.get()))
            X509_free(e->certificate.get());
    }
}

}  // namespace

// ------------------------------------------------------------------------------------

std::string LocationFolderName(uint32_t locationFlag)
{
    for (const LocationName& l : kLocations)
        if (l.flag == locationFlag)
            return l.folder;
    return std::string();
}

// Each call reads the folder into a Store of its own, so later additions through another handle do
// not appear in it. On an error out is null.
uint32_t OpenSystemStore(const std::string& name, uint32_t flags, StoreHandle& out)
{
    out.reset();
    const uint32_t location = flags & kLocationMask;
    const std::string locationFolder = LocationFolderName(location);
    if (locationFolder.empty())
        return kErrorInvalidParameter;
    if (!IsUsableName(name))
        return kErrorInvalidName;

    // A well-known name gives a new folder its listed spelling: opening my creates My. A folder
    // that already matches without regard to case keeps its spelling, so one store is not split
    // over two folders.
    const WellKnownStore* known = FindWellKnown(name);
    const std::string parent = StateDirectory() + "/certstores/" + locationFolder;
    std::string folderName = known ? std::string(known->name) : name;
    bool exists = false;
    DirectoryListing listing;
    if (listing.Open(parent)) {
        for (size_t i = 0; i < listing.Count(); ++i) {
            if (EqualsNoCase(listing.Name(i), name) && IsDirectory(parent + "/" + listing.Name(i))) {
                folderName = listing.Name(i);
                exists = true;
                break;
            }
        }
    }
    const std::string folder = parent + "/" + folderName;
    if (exists && (flags & kCreateNew))
        return kErrorFileExists;
    if (!exists) {
        // Stores marked always are created on first use even with kOpenExisting or kReadOnly, so
        // GetCertificateChain can open Root and CA in a fresh state directory. Other missing
        // stores give kErrorFileNotFound with either flag and are created without them.
        const bool always = known && known->always;
        if (!always && (flags & (kOpenExisting | kReadOnly)))
            return kErrorFileNotFound;
        if (!CreateDirectories(folder))
            return GetLastError();
    }

    auto store = std::make_shared<Store>();
    store->kind = StoreKind::kSystem;
    store->location = location;
    store->name = folderName;
    store->folder = folder;
    store->readOnly = (flags & kReadOnly) != 0;
    if (flags & kSetLocalizedName) {
        store->hasLocalizedName = true;
        store->localizedName = known ? known->localized : folderName;
    }
    LoadFolder(*store);
    out = store;
    return 0;
}

uint32_t OpenMemoryStore(uint32_t flags, StoreHandle& out)
{
    out = std::make_shared<Store>();
    out->kind = StoreKind::kMemory;
    out->readOnly = (flags & kReadOnly) != 0;
    return 0;
}

uint32_t OpenFileStore(const std::string& path, uint32_t encodings, uint32_t flags, StoreHandle& out)
{
    out.reset();
    std::vector<uint8_t> bytes;
    uint32_t err = ReadWholeFile(path, bytes);
    if (err != 0)
        return err;
    std::vector<std::shared_ptr<Entry>> entries = ParseCertificates(bytes.data(), bytes.size(), encodings);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (entries.empty())
        return kCryptNoMatch;
    auto store = std::make_shared<Store>();
    store->kind = StoreKind::kFile;
    // Only system stores write changes to disk; being read-only keeps this store equal to what the
    // file held at opening.
    store->readOnly = true;
    (void)flags;
    for (std::shared_ptr<Entry>& e : entries) {
        e->sequence = store->nextSequence++;
        store->entries.push_back(std::move(e));
    }
    out = store;
    return 0;
}

uint32_t GetLocalizedName(const StoreHandle& store, std::string& name)
{
    if (!store)
        return kErrorInvalidHandle;
    if (!store->hasLocalizedName)
        return kCryptNotFound;
    name = store->localizedName;
    return 0;
}

// Gives the first entry for a null previous and null after the last. It searches for the next
// higher sequence number, not for previous itself, so a walk survives deletions: with entries 1,
// 2, 3 and 2 deleted after its visit, the search after 2 still finds 3.
ContextHandle EnumCertificates(const StoreHandle& store, const ContextHandle& previous)
{
    if (!store)
        return nullptr;
    const uint64_t after = previous && previous->entry ? previous->entry->sequence : 0;
    std::lock_guard<std::mutex> g(store->lock);
    auto next = std::upper_bound(store->entries.begin(), store->entries.end(), after,
                                 [](uint64_t s, const EntryPtr& e) { return s < e->sequence; });
    return next == store->entries.end() ? nullptr : MakeContext(store, *next);
}

uint32_t CreateCertificate(uint32_t encoding, const uint8_t* der, size_t size, ContextHandle& out)
{
    out.reset();
    if ((encoding & kX509Encoding) == 0)
        return kErrorInvalidParameter;
    X509Ptr x = DecodeWholeCertificate(der, size);
    ERR_clear_error();
    std::shared_ptr<Entry> entry = x ? MakeEntry(std::move(x), nullptr) : nullptr;
    if (!entry)
        return kCryptAsn1BadTag;
    out = MakeContext(nullptr, entry);
    return 0;
}

// Stores a new entry rather than the caller's, because sequence and fileName belong to one store
// and entries do not change. A certificate with the same SHA-1 is refused with kAddNew, returned
// with kAddUseExisting and otherwise replaced.
uint32_t AddCertificate(const StoreHandle& store, const ContextHandle& certificate, AddDisposition disposition,
                        ContextHandle* stored)
{
    if (stored)
        stored->reset();
    if (!store || !certificate || !certificate->entry)
        return kErrorInvalidParameter;
    if (store->readOnly)
        return kErrorAccessDenied;
    const Entry& source = *certificate->entry;

    std::lock_guard<std::mutex> g(store->lock);
    auto existing = FindEntry(*store, source.sha1);
    if (existing != store->entries.end()) {
        if (disposition == kAddNew)
            return kCryptExists;
        if (disposition == kAddUseExisting) {
            if (stored)
                *stored = MakeContext(store, *existing);
            return 0;
        }
    }

    auto entry = std::make_shared<Entry>();
    entry->der = source.der;
    entry->certificate = ShareCertificate(source.certificate.get());
    entry->key = ShareKey(source.key.get());
    // Replacing a certificate with a copy that has no key keeps the key the store already holds.
    if (!entry->key && existing != store->entries.end())
        entry->key = ShareKey((*existing)->key.get());
    std::memcpy(entry->sha1, source.sha1, kSha1Size);

    if (store->kind == StoreKind::kSystem) {
        entry->fileName = HexText(entry->sha1, kSha1Size) + ".pem";
        // Collects what the file named after the hash must hold. The entry being replaced may
        // already be in it, so equal hashes are dropped before the new entry goes first; otherwise
        // the certificate would be written twice.
        std::vector<const Entry*> file = OthersInFile(*store, entry->fileName, nullptr);
        file.erase(std::remove_if(file.begin(), file.end(),
                                  [&](const Entry* e) { return std::memcmp(e->sha1, entry->sha1, kSha1Size) == 0; }),
                   file.end());
        file.insert(file.begin(), entry.get());
        uint32_t err = RewriteFile(*store, entry->fileName, file);
        if (err != 0)
            return err;
        // The replaced certificate lay in another file: it leaves that file.
        if (existing != store->entries.end() && (*existing)->fileName != entry->fileName) {
            // If bundle.pem holds A and B and A is added again, A goes into the file named after
            // its hash and bundle.pem is then rewritten with B alone. In this order a stop in
            // between leaves A in two files, not in none.
            err = RewriteFile(*store, (*existing)->fileName,
                              OthersInFile(*store, (*existing)->fileName, existing->get()));
            if (err != 0)
                return err;
        }
    }
    // Erasing invalidates existing, so everything that needs the old entry comes before. The new
    // one goes to the end with the highest number, which keeps the list sorted for
    // EnumCertificates.
    if (existing != store->entries.end())
        store->entries.erase(existing);
    entry->sequence = store->nextSequence++;
    store->entries.push_back(entry);
    if (stored)
        *stored = MakeContext(store, entry);
    return 0;
}

uint32_t FindBySha1(const StoreHandle& store, const uint8_t* hash, size_t size, ContextHandle& out)
{
    out.reset();
    if (!store)
        return kErrorInvalidHandle;
    if (!hash || size != kSha1Size)
        return kCryptNotFound;
    std::lock_guard<std::mutex> g(store->lock);
    auto found = FindEntry(*store, hash);
    if (found == store->entries.end())
        return kCryptNotFound;
    out = MakeContext(store, *found);
    return 0;
}

uint32_t DeleteCertificate(const ContextHandle& certificate)
{
    if (!certificate || !certificate->entry)
        return kErrorInvalidParameter;
    const StoreHandle& store = certificate->store;
    if (!store)
        return 0;
    if (store->readOnly)
        return kErrorAccessDenied;
    std::lock_guard<std::mutex> g(store->lock);
    // Looks for this very entry, not for an equal hash: if it was replaced since the context was
    // made, the call returns 0 and leaves the replacement alone.
    auto found = std::find(store->entries.begin(), store->entries.end(), certificate->entry);
    if (found == store->entries.end())
        return 0;
    if (store->kind == StoreKind::kSystem) {
        uint32_t err = RewriteFile(*store, (*found)->fileName, OthersInFile(*store, (*found)->fileName, found->get()));
        if (err != 0)
            return err;
    }
    store->entries.erase(found);
    return 0;
}

// A null buffer only asks for the size, 20. A smaller buffer gives kErrorMoreData with the needed
// size, and nothing is copied.
uint32_t GetSha1Hash(const ContextHandle& certificate, uint8_t* buffer, size_t& size)
{
    if (!certificate || !certificate->entry)
        return kErrorInvalidParameter;
    if (!buffer) {
        size = kSha1Size;
        return 0;
    }
    if (size < kSha1Size) {
        size = kSha1Size;
        return kErrorMoreData;
    }
    std::memcpy(buffer, certificate->entry->sha1, kSha1Size);
    size = kSha1Size;
    return 0;
}

const std::vector<uint8_t>& Encoded(const ContextHandle& certificate)
{
    // The function returns a reference, so the null case needs an object that outlives the call;
    // otherwise the reference points into the entry.
    static const std::vector<uint8_t> kNone;
    return certificate && certificate->entry ? certificate->entry->der : kNone;
}

uint32_t AcquirePrivateKey(const ContextHandle& certificate)
{
    // Only reports whether the entry has a key; none is handed out.
    if (certificate && certificate->entry && certificate->entry->key)
        return 0;
    return kCryptNoKeyProperty;
}

std::string FriendlyDisplayName(const ContextHandle& certificate)
{
    if (!certificate || !certificate->entry)
        return std::string();
    const X509_NAME* subject = X509_get_subject_name(certificate->entry->certificate.get());
    // The order decides: the first of these attributes that the subject has is used, even if its
    // value turns out empty.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        int at = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (at >= 0)
            return EntryValue(X509_NAME_get_entry(subject, at));
    }
    return std::string();
}

std::string IssuerNameText(const ContextHandle& certificate)
{
    return certificate && certificate->entry ? NameText(X509_get_issuer_name(certificate->entry->certificate.get()))
                                             : std::string();
}

std::string SubjectNameText(const ContextHandle& certificate)
{
    return certificate && certificate->entry ? NameText(X509_get_subject_name(certificate->entry->certificate.get()))
                                             : std::string();
}

uint32_t GetValidity(const ContextHandle& certificate, int64_t& notBefore, int64_t& notAfter)
{
    if (!certificate || !certificate->entry)
        return kErrorInvalidParameter;
    X509* x = certificate->entry->certificate.get();
    notBefore = FileTimeOf(X509_get0_notBefore(x));
    notAfter = FileTimeOf(X509_get0_notAfter(x));
    return 0;
}

uint32_t DecodeExtensions(const ContextHandle& certificate, std::vector<Extension>& out)
{
    out.clear();
    if (!certificate || !certificate->entry)
        return kErrorInvalidParameter;
    X509* x = certificate->entry->certificate.get();
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        Extension e;
        char dotted[128];
        int n = OBJ_obj2txt(dotted, sizeof dotted, X509_EXTENSION_get_object(ext), 1);
        // An identifier that does not fit fails the whole call, so a caller never receives a list
        // that lacks an extension.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof dotted) {
            ERR_clear_error();
            out.clear();
            return kCryptAsn1BadTag;
        }
        e.oid = dotted;
        e.critical = X509_EXTENSION_get_critical(ext) != 0;
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        e.value.assign(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
        out.push_back(std::move(e));
    }
    return 0;
}

// Gives the content bytes of one DER string as they are, without conversion: 0C 02 68 69 gives 68
// 69, and a BMPString keeps two bytes per character. Trailing bytes or a type that is no string
// give kCryptAsn1BadTag.
uint32_t DecodeNameValue(const std::vector<uint8_t>& der, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX))
        return kCryptAsn1BadTag;
    const unsigned char* p = der.data();
    std::unique_ptr<ASN1_TYPE, TypeFree> value(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!value || p != der.data() + der.size())
        return kCryptAsn1BadTag;
    switch (value->type) {
    case V_ASN1_OCTET_STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UTF8STRING: {
        const ASN1_STRING* s = value->value.asn1_string;
        bytes.assign(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
        return 0;
    }
    default: return kCryptAsn1BadTag;
    }
}

// Returns 0 even for a bad chain, once it was examined; the verdict is in errorStatus of the chain
// and its elements.
uint32_t GetCertificateChain(const ContextHandle& certificate, ChainHandle& out)
{
    out.reset();
    if (!certificate || !certificate->entry)
        return kErrorInvalidParameter;
    const StoreHandle& own = certificate->store;
    // A certificate from a system store is judged by the roots of that store's location, and any
    // other by those of the local machine.
    uint32_t location = kLocationLocalMachine;
    if (own && own->kind == StoreKind::kSystem)
        location = own->location;
    StoreHandle roots, intermediates;
    uint32_t err = OpenSystemStore("Root", location | kReadOnly, roots);
    if (err == 0)
        err = OpenSystemStore("CA", location | kReadOnly, intermediates);
    if (err != 0)
        return err;

    std::unique_ptr<X509_STORE, StoreFree> trusted(X509_STORE_new());
    CertStackPtr untrusted(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> context(X509_STORE_CTX_new());
    if (!trusted || !untrusted || !context)
        return kErrorNotEnoughMemory;
    AddAll(roots, trusted.get(), nullptr);
    AddAll(intermediates, nullptr, untrusted.get());
    // Neighbours in the certificate's own store, such as those of an imported PFX, may complete
    // the path but do not count as roots.
    AddAll(own, nullptr, untrusted.get());

    Findings findings;
    X509* leaf = certificate->entry->certificate.get();
    if (X509_STORE_CTX_init(context.get(), trusted.get(), leaf, untrusted.get()) != 1) {
        ERR_clear_error();
        return kErrorNotEnoughMemory;
    }
    X509_STORE_CTX_set_app_data(context.get(), &findings);
    X509_STORE_CTX_set_verify_cb(context.get(), &CollectFinding);
    // A negative result means that the engine itself failed. If the callback saw nothing, the
    // error is recorded here against the leaf.
    if (X509_verify_cert(context.get()) < 0 && findings.errors.empty())
        findings.errors.emplace_back(0, X509_STORE_CTX_get_error(context.get()));
    ERR_clear_error();

    auto chain = std::make_shared<Chain>();
    chain->simpleChains.emplace_back();
    std::vector<ChainElement>& elements = chain->simpleChains.back();
    CertStackPtr built(X509_STORE_CTX_get1_chain(context.get()));
    const int count = built ? sk_X509_num(built.get()) : 0;
    for (int i = 0; i < count; ++i) {
        ChainElement element;
        if (i == 0) {
            element.certificate = certificate;
        } else {
            // Issuers get fresh entries in no store and without keys; element 0 is the caller's
            // own context, key included.
            std::shared_ptr<Entry> entry = MakeEntry(ShareCertificate(sk_X509_value(built.get(), i)), nullptr);
            if (entry)
                element.certificate = MakeContext(nullptr, entry);
        }
        if (element.certificate)
            elements.push_back(element);
    }
    if (elements.empty()) {
        ChainElement element;
        element.certificate = certificate;
        elements.push_back(element);
    }
    for (const auto& finding : findings.errors) {
        uint32_t bits = StatusBitsOf(finding.second);
        // Keeps the depth within the list: with 2 elements, depth 5 goes to element 1 and depth -1
        // to element 0. The list has at least the leaf, so size() - 1 does not wrap.
        size_t at = finding.first < 0 ? 0 : static_cast<size_t>(finding.first);
        if (at >= elements.size())
            at = elements.size() - 1;
        elements[at].errorStatus |= bits;
        chain->errorStatus |= bits;
    }
    out = chain;
    return 0;
}

// Decodes only the outer structure, so it needs no password and does not tell whether ImportPfx
// will succeed.
bool IsPfxBlob(const uint8_t* data, size_t size)
{
    if (!data || size == 0 || size > static_cast<size_t>(LONG_MAX))
        return false;
    const unsigned char* p = data;
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(size)));
    ERR_clear_error();
    return p12 != nullptr;
}

uint32_t ImportPfx(const uint8_t* data, size_t size, const std::string* password, uint32_t flags, StoreHandle& out)
{
    out.reset();
    (void)flags;
    if (!data || size == 0 || size > static_cast<size_t>(LONG_MAX))
        return kCryptAsn1BadTag;
    const unsigned char* p = data;
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(size)));
    if (!p12) {
        ERR_clear_error();
        return kCryptAsn1BadTag;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    int parsed = PKCS12_parse(p12.get(), password ? password->c_str() : nullptr, &rawKey, &rawCertificate, &rawCa);
    ERR_clear_error();
    KeyPtr key(rawKey);
    X509Ptr leaf(rawCertificate);
    CertStackPtr ca(rawCa);
    if (parsed != 1)
        return kErrorInvalidPassword;

    StoreHandle store;
    OpenMemoryStore(0, store);
    // Skips a certificate that is already there. The leaf is added first, so if the further
    // certificates repeat it, the entry with the key is kept. The store is still local, so no lock
    // is taken.
    auto add = [&store](X509Ptr certificate, KeyPtr privateKey) {
        std::shared_ptr<Entry> entry = MakeEntry(std::move(certificate), std::move(privateKey));
        if (!entry || FindEntry(*store, entry->sha1) != store->entries.end())
            return;
        entry->sequence = store->nextSequence++;
        store->entries.push_back(entry);
    };
    if (leaf)
        add(std::move(leaf), std::move(key));
    for (int i = 0; ca && i < sk_X509_num(ca.get()); ++i)
        add(ShareCertificate(sk_X509_value(ca.get(), i)), nullptr);
    store->readOnly = true;
    out = store;
    return 0;
}

// With kExportPrivateKeys the first entry that has a key becomes the leaf, and the others go in as
// plain certificates. If A has no key and B and C have one, B is exported with its key and A and C
// without. Without the flag no key is exported.
uint32_t ExportPfx(const StoreHandle& store, const std::string& password, uint32_t flags, uint8_t* buffer,
                   size_t& size)
{
    if (!store)
        return kErrorInvalidHandle;
    X509* leaf = nullptr;
    EVP_PKEY* key = nullptr;
    CertStackPtr others(sk_X509_new_null());
    if (!others)
        return kErrorNotEnoughMemory;
    std::vector<EntryPtr> entries;
    {
        std::lock_guard<std::mutex> g(store->lock);
        // The copied shared pointers keep the entries, and so the raw leaf and key, alive after
        // the lock is released.
        entries = store->entries;
    }
    for (const EntryPtr& e : entries) {
        if (!leaf && e->key && (flags & kExportPrivateKeys)) {
            leaf = e->certificate.get();
            key = e->key.get();
        } else if (X509_up_ref(e->certificate.get()) == 1 && !sk_X509_push(others.get(), e->certificate.get())) {
            X509_free(e->certificate.get());
        }
    }
    if (!leaf && sk_X509_num(others.get()) == 0)
        return kCryptNotFound;
    std::unique_ptr<PKCS12, Pkcs12Free> p12(
        PKCS12_create(password.c_str(), nullptr, key, leaf, sk_X509_num(others.get()) ? others.get() : nullptr, 0,
                      0, 0, 0, 0));
    if (!p12) {
        ERR_clear_error();
        return kErrorNotEnoughMemory;
    }
    int length = i2d_PKCS12(p12.get(), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        return kErrorNotEnoughMemory;
    }
    if (!buffer) {
        size = static_cast<size_t>(length);
        return 0;
    }
    if (size < static_cast<size_t>(length)) {
        size = static_cast<size_t>(length);
        return kErrorMoreData;
    }
    unsigned char* p = buffer;
    if (i2d_PKCS12(p12.get(), &p) != length) {
        ERR_clear_error();
        // A partly written buffer may contain key material, so it is wiped before the error is
        // returned.
        OPENSSL_cleanse(buffer, size);
        return kErrorNotEnoughMemory;
    }
    size = static_cast<size_t>(length);
    return 0;
}

}  // namespace CertStore
}  // namespace Platform
