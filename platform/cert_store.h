#pragma once
// The certificate store: system stores, memory stores, stores read from one file, PFX
// import and export, and the chain engine, with the flags, error numbers and chain status
// bits of the platform's certificate store functions, on OpenSSL.
//
// System stores. A system store is named by a location flag and a store name; it is the
// folder STATE/certstores/<LOCATION>/<NAME>/ ("LM/My" for the local machine's "My"), with
// one "<THUMBPRINT>.pem" per certificate: the private key as an unencrypted PEM block when
// the certificate has one, then the certificate (40 upper-case hexadecimal digits of the
// SHA-1 of its DER). Files are written mode 0600 through a temporary file that is flushed
// and renamed over the name; folders are made 0700. A store reads its folder when it is
// opened and writes every change through to it before the change is seen. "My", "Root"
// and "CA" of every location exist from their first use; other names exist once opened
// without the open-existing flag. Store names are compared without regard to ASCII case;
// a name that cannot be one folder name ("", ".", "..", separators, control characters)
// is ERROR_INVALID_NAME.
//
// Stores read from a file take DER and PEM certificates and PKCS #7 bundles (DER or PEM);
// a PEM private key block in the file belongs to the certificate whose public key it
// matches. Memory stores hold what is added to them.
//
// The chain engine verifies a certificate with every certificate of the "Root" store of
// its store's location as anchors (the local machine's when the certificate lies in no
// system store), and those of the "CA" store of that location and of the certificate's own
// store as intermediates. No certificate of the system's bundle is trusted; revocation is
// not checked. It reports every problem it finds, as status bits.
//
// Handles are shared pointers: a copy is a duplicate, dropping the last copy closes or
// frees. A certificate context keeps its store alive. Stores and contexts may be used from
// several threads. Functions answer 0 or the error number of the failure (a Win32 number or
// an HRESULT of the certificate functions); nothing here throws. Texts are UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace CertStore {

// Flags of OpenSystemStore, OpenMemoryStore and OpenFileStore.
enum : uint32_t {
    kSetLocalizedName = 0x2,
    kCreateNew = 0x2000,
    kOpenExisting = 0x4000,
    kReadOnly = 0x8000,
    // The system store location, in the bits 16 to 23.
    kLocationMask = 0x00FF0000,
    kLocationCurrentUser = 0x10000,
    kLocationLocalMachine = 0x20000,
    kLocationCurrentService = 0x40000,
    kLocationServices = 0x50000,
    kLocationUsers = 0x60000,
    kLocationCurrentUserGroupPolicy = 0x70000,
    kLocationLocalMachineGroupPolicy = 0x80000,
    kLocationLocalMachineEnterprise = 0x90000,
};

// Encodings.
enum : uint32_t {
    kX509Encoding = 0x1,
    kPkcs7Encoding = 0x10000,
};

// Flags of ImportPfx and ExportPfx.
enum : uint32_t {
    kPfxExportable = 0x1,
    kPfxUserKeySet = 0x1000,
    kExportPrivateKeys = 0x4,
};

// How AddCertificate treats a certificate of the same thumbprint already in the store.
enum AddDisposition : uint32_t {
    kAddNew = 1,              // fails with kCryptExists
    kAddUseExisting = 2,      // keeps the one there
    kAddReplaceExisting = 3,  // replaces it
};

// Chain status bits, for the whole chain and each element.
enum : uint32_t {
    kNotTimeValid = 0x1,
    kNotSignatureValid = 0x8,
    kNotValidForUsage = 0x10,
    kUntrustedRoot = 0x20,
    kInvalidExtension = 0x100,
    kInvalidBasicConstraints = 0x400,
    kPartialChain = 0x10000,
};

// Error numbers beyond platform/system_error.h.
enum : uint32_t {
    kErrorInvalidPassword = 86,
    kErrorInvalidName = 123,
    kCryptNotFound = 0x80092004u,        // no such certificate or property
    kCryptExists = 0x80092005u,          // the certificate is in the store already
    kCryptNoMatch = 0x80092009u,         // the bytes hold nothing of the forms asked for
    kCryptNoKeyProperty = 0x8009200Bu,   // the certificate has no private key
    kCryptAsn1BadTag = 0x8009310Bu,      // the bytes are no certificate
};

struct Store;
struct Context;
typedef std::shared_ptr<Store> StoreHandle;
typedef std::shared_ptr<const Context> ContextHandle;

// The folder name of a location flag ("LM" for the local machine); empty for another value.
std::string LocationFolderName(uint32_t locationFlag);

// Opens a system store: the location in `flags`, with kOpenExisting (ERROR_FILE_NOT_FOUND
// for a store that does not exist), kCreateNew (ERROR_FILE_EXISTS for one that does),
// kReadOnly (changes fail with ERROR_ACCESS_DENIED) and kSetLocalizedName. An unknown
// location is ERROR_INVALID_PARAMETER; a folder that cannot be read or made answers the
// file system's error.
uint32_t OpenSystemStore(const std::string& name, uint32_t flags, StoreHandle& out);
uint32_t OpenMemoryStore(uint32_t flags, StoreHandle& out);
// Reads the certificates of one file (a Linux path) in the given encodings; the store is
// read-only. A file whose bytes hold no certificate is kCryptNoMatch.
uint32_t OpenFileStore(const std::string& path, uint32_t encodings, uint32_t flags, StoreHandle& out);

// The localized name of a system store opened with kSetLocalizedName: "Personal" for "My",
// "Trusted Root Certification Authorities" for "Root" and so on, the store's own name for
// a name without one. kCryptNotFound for other stores.
uint32_t GetLocalizedName(const StoreHandle& store, std::string& name);

// The certificate after `previous` (null: the first) in the order added; null at the end.
// Certificates deleted meanwhile are passed over.
ContextHandle EnumCertificates(const StoreHandle& store, const ContextHandle& previous);
// A certificate from its DER, in no store and without key: kCryptAsn1BadTag for bytes that
// are not one whole certificate, ERROR_INVALID_PARAMETER for an encoding other than X.509.
uint32_t CreateCertificate(uint32_t encoding, const uint8_t* der, size_t size, ContextHandle& out);
// Adds a copy of the certificate with its private key (a replaced certificate's key stays
// when the new one brings none, so that no key is lost by adding its certificate again).
// `stored` (may be null) receives the certificate as the store holds it.
uint32_t AddCertificate(const StoreHandle& store, const ContextHandle& certificate, AddDisposition disposition,
                        ContextHandle* stored);
// The first certificate of the store whose SHA-1 thumbprint is `hash`: kCryptNotFound.
uint32_t FindBySha1(const StoreHandle& store, const uint8_t* hash, size_t size, ContextHandle& out);
// Removes the certificate from its store (one that is gone already: success).
uint32_t DeleteCertificate(const ContextHandle& certificate);

// The SHA-1 thumbprint property: with `buffer` null or `size` below 20, `size` becomes 20
// and the answer is ERROR_MORE_DATA (for a null buffer: 0).
uint32_t GetSha1Hash(const ContextHandle& certificate, uint8_t* buffer, size_t& size);
const std::vector<uint8_t>& Encoded(const ContextHandle& certificate);
// 0 when the certificate has a private key, else kCryptNoKeyProperty.
uint32_t AcquirePrivateKey(const ContextHandle& certificate);
// The friendly display name: the first common name, unit, organization or e-mail entry of
// the subject; empty when it has none.
std::string FriendlyDisplayName(const ContextHandle& certificate);
// A name in the X.500 string form: the relative names in their encoded order separated by
// ", " (values of one relative name by " + "), each "CN=value"; a value with one of
// ,+="\n<>#; or space at either end is quoted, inner quotes doubled.
std::string IssuerNameText(const ContextHandle& certificate);
std::string SubjectNameText(const ContextHandle& certificate);
// Not before and not after in 100-nanosecond units since 1601-01-01 UTC.
uint32_t GetValidity(const ContextHandle& certificate, int64_t& notBefore, int64_t& notAfter);

struct Extension {
    std::string oid;  // dotted form, "2.16.840.1.113730.1.13"
    bool critical = false;
    std::vector<uint8_t> value;  // the DER the extension holds
};
uint32_t DecodeExtensions(const ContextHandle& certificate, std::vector<Extension>& out);
// The bytes of a DER string value (IA5, printable, UTF-8, ...), without tag and length:
// kCryptAsn1BadTag for anything else or bytes after it.
uint32_t DecodeNameValue(const std::vector<uint8_t>& der, std::vector<uint8_t>& bytes);

struct ChainElement {
    ContextHandle certificate;
    uint32_t errorStatus = 0;
};
struct Chain {
    uint32_t errorStatus = 0;
    std::vector<std::vector<ChainElement>> simpleChains;
};
typedef std::shared_ptr<const Chain> ChainHandle;
// Builds and verifies the certificate's chain at the current time (see above).
uint32_t GetCertificateChain(const ContextHandle& certificate, ChainHandle& out);

// Whether the bytes are a PKCS #12 structure.
bool IsPfxBlob(const uint8_t* data, size_t size);
// A memory store of the certificates and keys of a PKCS #12 structure; `password` null
// for none. ERROR_INVALID_PASSWORD when it does not open the structure.
uint32_t ImportPfx(const uint8_t* data, size_t size, const std::string* password, uint32_t flags, StoreHandle& out);
// The store's certificates (with their private keys, given kExportPrivateKeys) as one
// PKCS #12 structure under `password`. With `buffer` null, `size` becomes the size needed;
// a smaller `size` is ERROR_MORE_DATA with `size` set.
uint32_t ExportPfx(const StoreHandle& store, const std::string& password, uint32_t flags, uint8_t* buffer,
                   size_t& size);

}  // namespace CertStore
}  // namespace Platform
