#pragma once
// The certificate and key interfaces that every user of certificates works through: a key
// held as bytes (`KeyData`), one certificate with its optional private key and the chain
// that came with it (`CertificateObject`), a collection of certificates at one location
// (`CertificateFolder`) and the iterators over certificates and folders (`CertIterator`).
// The SSL layer, the peer checks and the security manager see a certificate from a peer, a
// file or a store alike through them.
//
// Ownership: whatever an operation returns (a copy, a key, a folder, an iterator) belongs
// to the caller. An iterator owns what it yields: `Current` lends the element until the
// next `Next` or the iterator's end. A fresh iterator stands on its first element, if any;
// callers call `Next` only while `IsValid` holds, and `Next` at the end stays at the end.
// The objects are used by one thread at a time. Failures are thrown as Common::Error with
// the codes below unless an operation says otherwise.
#include "fs/uri/uri.h"
#include "network/ssl/certificate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Network {

// Codes of the certificate layer (network facility 3).
namespace CertificateError {
enum : uint32_t {
    kTimeText = 0x30002,          // a validity time text that is malformed
    kCannotOpen = 0x303e9,        // a certificate file or store cannot be opened or read
    kFileUnreadable = 0x303eb,    // a file cannot be opened for reading
    kNotACertificate = 0x303ec,   // bytes that do not decode as a certificate
    kStoreAdd = 0x303ed,          // a certificate cannot be added to a store
    kStoreDelete = 0x303ee,       // a certificate cannot be deleted from a store
    kNoPrivateKey = 0x303f0,      // the certificate has no private key, or it cannot be had
    kChain = 0x303f1,             // no chain can be built
    kStoreThumbprint = 0x303f2,   // a store cannot give a thumbprint
    kNotFound = 0x303f3,          // the certificate a location names is not there
    kNotEncodable = 0x303f5,      // a certificate cannot be encoded
    kCopy = 0x303f6,              // a certificate cannot be copied
    kFolderScheme = 0x303f8,      // a folder location that is neither "file" nor "store"
    kFolderMissing = 0x303f9,     // a folder's directory is missing and may not be made
    kFolderCreate = 0x303fa,      // a folder's directory cannot be made
    kExtension = 0x303fb,         // an extension cannot be decoded
    kKeyAlgorithm = 0x303fc,      // a key of an algorithm that is not supported
    kKeyNotEncodable = 0x303fd,   // a private key cannot be encoded
    kLocation = 0x30406,          // a location that is missing or cannot serve
    kOpenSsl = 0x30411,           // an OpenSSL operation failed; the text holds its queue
    kCertificateWrite = 0x307d1,  // a certificate cannot be written to a file
    kKeyWrite = 0x307d2,          // a private key cannot be written to a file
};
}  // namespace CertificateError

// Key kinds of a key blob (docs/formats.md, "Key blob").
enum KeyKind : uint32_t {
    kKeyRsa = 1,       // written for every RSA key
    kKeyRsaAlso = 2,   // read as RSA
    kKeyDsa = 3,       // written for every DSA key
    kKeyDsaAlso = 4,   // read as DSA
    kKeyDh = 5,
    kKeyEc = 6,        // written; not turned back into a key
};

// The thumbprint: the SHA-1 digest of the DER encoding.
constexpr size_t kThumbprintSize = 20;

// (short name, value) of an extension, or (attribute name, UTF-8 value) of a subject entry.
typedef std::vector<std::pair<std::string, std::string>> NamePairs;
typedef NamePairs ExtensionList;
typedef NamePairs SubjectEntries;

// A key as bytes: a key blob, the 32-bit little-endian kind and the key's DER.
class KeyData {
public:
    // The DER of the key (the blob without its kind); false, `der` untouched, when the
    // object holds no key bytes.
    virtual bool GetKey(std::vector<uint8_t>& der) const = 0;
    virtual uint32_t GetType() const = 0;
    // The whole key blob.
    virtual void Serialize(std::vector<uint8_t>& blob) const = 0;
    virtual ~KeyData() = default;
};

template <class T>
class CertIterator;

class CertificateObject : public Certificate {
public:
    ~CertificateObject() override = default;
    // An independent copy: the certificate, its private key and its location.
    virtual std::unique_ptr<CertificateObject> Clone() const = 0;
    // A short name for people.
    virtual std::u16string GetDisplayName() const = 0;
    // The verification result the certificate carries is success.
    bool IsVerified() const override = 0;
    virtual bool IsSelfSigned() const = 0;
    // The verification result says: not yet valid, or expired.
    virtual bool IsOutOfValidityPeriod() const = 0;
    virtual bool HasPrivateKey() const = 0;
    // The private key as a key blob.
    virtual std::unique_ptr<KeyData> GetPrivateKey() const = 0;
    // The location of the certificate's file or folder, "#" and the thumbprint text.
    virtual std::u16string GetUri() const = 0;
    void GetEncoded(std::vector<uint8_t>& der) const override = 0;
    std::u16string GetIssuerName() const override = 0;
    std::u16string GetSubjectName() const override = 0;
    // Not before and not after, in milliseconds since 1970-01-01 00:00 UTC.
    virtual void GetValidity(int64_t& notBefore, int64_t& notAfter) const = 0;
    // The 20-byte thumbprint.
    virtual void GetHash(std::vector<uint8_t>& thumbprint) const = 0;
    // Appends (short name, value text) per extension; see the implementation for the value.
    virtual bool GetExtensions(ExtensionList& extensions) const = 0;
    // The certificates of the chain that came with this one.
    virtual std::unique_ptr<CertIterator<CertificateObject>> GetChain() const = 0;
    virtual void AddToChain(const std::vector<uint8_t>& der) = 0;
};

class CertificateFolder {
public:
    // A new folder object over the same location and flags.
    virtual std::unique_ptr<CertificateFolder> Clone() const = 0;
    virtual std::u16string GetName() const = 0;
    virtual const Uri& GetLocation() const = 0;
    // The folders inside this one.
    virtual std::unique_ptr<CertIterator<CertificateFolder>> EnumerateFolders() const = 0;
    // The certificates as they stand when this is called.
    virtual std::unique_ptr<CertIterator<CertificateObject>> EnumerateCertificates() const = 0;
    // Stores the certificate (and, in a file folder, its private key under the given file
    // name, or a name made of the thumbprint when `fileName` is null) and returns it.
    virtual std::unique_ptr<CertificateObject> AddCertificate(const std::vector<uint8_t>& der, const KeyData* key,
                                                              const char16_t* fileName) = 0;
    // Removes the certificate with this thumbprint; empty bytes do nothing.
    virtual void DeleteCertificate(const std::vector<uint8_t>& thumbprint) = 0;
    virtual ~CertificateFolder() = default;
};

template <class T>
class CertIterator {
public:
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
    // The element it stands on (lent), null at the end.
    virtual const T* Current() const = 0;
    virtual T* Current() = 0;
    virtual ~CertIterator() = default;
};

}  // namespace Network
