#pragma once
// Credentials::CredApi: the backend through which the credential store writes, reads,
// deletes and lists single stored records. Its one implementation, CredApiW2kLx
// (cred_api_w2k_lx.h), keeps each record as a sealed "cred_data" document in the registry
// (cred_data.h, credential_registry.h); CreateCredApi makes a new one.
//
// Every operation throws its failure as a Common::Error of the store (credential_error.h)
// carrying "targetName" and "type" where the record is known. A backend holds no state:
// each may be used from any one thread at a time.
#include "core/storage/credentials.h"
#include "security/credentials/cred_data.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace Credentials {

typedef Enumerator<boost::shared_ptr<CredData>> CredDataEnumerator;

class CredApi {
public:
    // Stores the record under its target and type, replacing what was there.
    virtual void Write(const CredData& record) = 0;
    virtual void Read(CredData& record, const std::u16string& target, uint32_t type) = 0;
    virtual void Delete(const std::u16string& target, uint32_t type) = 0;
    // The text form of a certificate reference and back; the registry backend keeps no
    // certificate, so both leave their output as it was.
    virtual void MarshalCertificate(std::u16string& text, const CertificateReference& certificate) = 0;
    virtual void UnmarshalCertificate(CertificateReference& certificate, const std::u16string& text) = 0;
    // The stored records whose target matches the filter (cred_data.h, MatchesFilter),
    // each read afresh by Current.
    virtual std::unique_ptr<CredDataEnumerator> Enumerate(const std::u16string& filter) = 0;
    virtual ~CredApi() = default;
};

std::unique_ptr<CredApi> CreateCredApi();

}  // namespace Credentials
