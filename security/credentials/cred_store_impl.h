#pragma once
// CredStoreImpl: the credential store (Credentials::Storage, core/storage/credentials.h) over
// the registry backend (cred_api.h). It has no state of its own: each operation makes a
// backend for its length, and each record object and enumerator it hands out has its own.
//
// Enumerators list the records whose target matches the filter and whose type is the
// kind's; each step reads (and so unseals) the record, and a record that cannot be read
// ends the step with its error. Creating writes an empty record of the kind (replacing one
// of the same target and kind); deleting removes the stored record, and the target's key
// with its last record, and destroys the handle also when that fails.
#include "core/storage/credentials.h"

#include <memory>

namespace Credentials {

class CredStoreImpl : public Storage {
public:
    std::unique_ptr<GenericEnumerator> EnumerateGeneric(const std::u16string& filter) override;
    std::unique_ptr<DomainPasswordEnumerator> EnumerateDomainPasswords(const std::u16string& filter) override;
    std::unique_ptr<DomainVisiblePasswordEnumerator> EnumerateDomainVisiblePasswords(
        const std::u16string& filter) override;
    std::unique_ptr<DomainCertificateEnumerator> EnumerateDomainCertificates(const std::u16string& filter) override;
    std::unique_ptr<Generic> CreateGeneric(const std::u16string& target) override;
    std::unique_ptr<DomainPassword> CreateDomainPassword(const std::u16string& target) override;
    std::unique_ptr<DomainVisiblePassword> CreateDomainVisiblePassword(const std::u16string& target) override;
    std::unique_ptr<DomainCertificate> CreateDomainCertificate(const std::u16string& target) override;
    void Delete(std::unique_ptr<DomainCertificate> record) override;
    void Delete(std::unique_ptr<DomainVisiblePassword> record) override;
    void Delete(std::unique_ptr<DomainPassword> record) override;
    void Delete(std::unique_ptr<Generic> record) override;
};

// The store's factory, as the protected storage is given it (security/credentials/install.h).
std::unique_ptr<Storage> CreateCredStore();

}  // namespace Credentials
