#pragma once
// The credential store as the service host uses it: named secrets of four kinds, each kept
// by its target name and its kind's type number, and the storage through which records are
// created, listed and deleted.
//
// The store itself belongs to the security subsystem (security/credentials/), which
// installs its factory (SetCredentialStorageFactory) when the module is entered; the
// protected storage (core/storage/protected_storage.h) asks the factory for it.
//
// Records are handles: they hold their target name and cache nothing, so every getter
// reads the stored record afresh and every setter reads it, changes one field and writes it
// back; several handles on one record see each other's writes. Destroying a handle leaves
// the stored record alone. Record operations throw Common::Error (codes 0x750001 to
// 0x75000b of the store); a failed setter leaves the stored record as it was. Handles and
// enumerators take no locks: callers that share them serialise their use.
#include "common/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Credentials {

// The type numbers of the kinds, as every stored record carries them.
enum CredentialType : uint32_t {
    kGenericType = 1,
    kDomainPasswordType = 2,
    kDomainCertificateType = 3,
    kDomainVisiblePasswordType = 4,
};

// Persistence numbers: 0 never set, else 1 session, 2 local machine, 3 enterprise. The
// store keeps and checks them and attaches no behaviour to them.
const uint32_t kMaxPersist = 3;

// A new enumerator stands before the first element: Next must be called before Current.
template <class Element>
class Enumerator {
public:
    // Advances; true when there is a current element.
    virtual bool Next() = 0;
    virtual Element Current() = 0;
    virtual ~Enumerator() = default;
};

// A certificate named by a domain certificate record. The store's only backend keeps
// nothing for it: setting one writes the record back unchanged, getting one leaves the
// caller's value as it was.
struct CertificateReference {
    std::vector<uint8_t> thumbprint;
};

class Generic {
public:
    // The held target name; no storage access.
    virtual std::u16string TargetName() const = 0;
    virtual uint32_t GetPersist() = 0;
    virtual void SetPersist(uint32_t persist) = 0;
    // The stored secret replaces what `secret` held.
    virtual void GetSecret(std::vector<uint8_t>& secret) = 0;
    virtual void SetSecret(const std::vector<uint8_t>& secret) = 0;
    virtual ~Generic() = default;
};

class DomainPassword {
public:
    virtual std::u16string TargetName() const = 0;
    virtual uint32_t GetPersist() = 0;
    virtual void SetPersist(uint32_t persist) = 0;
    virtual void SetUserName(const std::u16string& userName) = 0;
    virtual std::u16string GetUserName() = 0;
    // The secret becomes the text's UTF-16 code units, little-endian, two bytes each.
    virtual void SetPassword(const std::u16string& password) = 0;
    virtual ~DomainPassword() = default;
};

// A domain password that can be read back.
class DomainVisiblePassword : public DomainPassword {
public:
    // The secret as UTF-16 code units (an odd last byte is ignored).
    virtual std::u16string GetPassword() = 0;
};

class DomainCertificate {
public:
    virtual std::u16string TargetName() const = 0;
    virtual uint32_t GetPersist() = 0;
    virtual void SetPersist(uint32_t persist) = 0;
    virtual void SetSecretText(const std::u16string& text) = 0;
    virtual void SetCertificate(const CertificateReference& certificate) = 0;
    virtual void GetCertificate(CertificateReference& certificate) = 0;
    virtual ~DomainCertificate() = default;
};

typedef Enumerator<std::unique_ptr<Generic>> GenericEnumerator;
typedef Enumerator<std::unique_ptr<DomainPassword>> DomainPasswordEnumerator;
typedef Enumerator<std::unique_ptr<DomainVisiblePassword>> DomainVisiblePasswordEnumerator;
typedef Enumerator<std::unique_ptr<DomainCertificate>> DomainCertificateEnumerator;

// Filters match target names case-sensitively: "*" any run, "?" one character, "\" takes
// what follows as it is.
class Storage {
public:
    virtual std::unique_ptr<GenericEnumerator> EnumerateGeneric(const std::u16string& filter) = 0;
    virtual std::unique_ptr<DomainPasswordEnumerator> EnumerateDomainPasswords(const std::u16string& filter) = 0;
    virtual std::unique_ptr<DomainVisiblePasswordEnumerator> EnumerateDomainVisiblePasswords(
        const std::u16string& filter) = 0;
    virtual std::unique_ptr<DomainCertificateEnumerator> EnumerateDomainCertificates(const std::u16string& filter) = 0;
    // Writes an empty record of the kind (replacing one of the same target and kind) and
    // returns a handle on it.
    virtual std::unique_ptr<Generic> CreateGeneric(const std::u16string& target) = 0;
    virtual std::unique_ptr<DomainPassword> CreateDomainPassword(const std::u16string& target) = 0;
    virtual std::unique_ptr<DomainVisiblePassword> CreateDomainVisiblePassword(const std::u16string& target) = 0;
    virtual std::unique_ptr<DomainCertificate> CreateDomainCertificate(const std::u16string& target) = 0;
    // Deletes the stored record of the handle's target and kind; the handle goes, also when
    // the deletion fails.
    virtual void Delete(std::unique_ptr<DomainCertificate> record) = 0;
    virtual void Delete(std::unique_ptr<DomainVisiblePassword> record) = 0;
    virtual void Delete(std::unique_ptr<DomainPassword> record) = 0;
    virtual void Delete(std::unique_ptr<Generic> record) = 0;
    virtual ~Storage() = default;
};

}  // namespace Credentials

namespace Core {

// Makes a new credential store; installed by the security subsystem.
typedef std::unique_ptr<Credentials::Storage> (*CredentialStorageFactory)();

// Installs the factory (null removes it) and returns the previous one.
CredentialStorageFactory SetCredentialStorageFactory(CredentialStorageFactory factory);
// A new store from the installed factory; null when none is installed. The factory's
// failures are thrown.
std::unique_ptr<Credentials::Storage> CreateCredentialStorage();

}  // namespace Core
