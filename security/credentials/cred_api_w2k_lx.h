#pragma once
// Credentials::CredApiW2kLx: the registry backend of the credential store. A record is
// written as its "cred_data" document (at most 1 MiB), sealed as protected data bound to its
// target and type, and stored as the binary value of its record key; reading reverses it.
//
// Codes: writing 0x750002 (a text the document cannot carry, or the registry write) or
// 0x75000a (no machine key can be made or used, or the document is too large); reading
// 0x750009 (no such record, not binary, a document that does not parse, a bad number, data
// that is not Base64, a persistence outside 1 to 3) or 0x75000b (the seal does not open:
// short, another version, changed, moved, another machine's key, a missing or unsafe key
// file; the cause says which); deleting 0x750001.
#include "security/credentials/credential_registry.h"
#include "security/credentials/cred_api.h"

namespace Credentials {

class CredApiW2kLx : public CredApi {
public:
    void Write(const CredData& record) override;
    void Read(CredData& record, const std::u16string& target, uint32_t type) override;
    void Delete(const std::u16string& target, uint32_t type) override;
    void MarshalCertificate(std::u16string& text, const CertificateReference& certificate) override;
    void UnmarshalCertificate(CertificateReference& certificate, const std::u16string& text) override;
    std::unique_ptr<CredDataEnumerator> Enumerate(const std::u16string& filter) override;
};

// The stored records of the registry's list whose target matches a filter.
class CredDataEnumeratorImpl : public CredDataEnumerator {
public:
    CredDataEnumeratorImpl(std::unique_ptr<RecordNameEnumerator> records, const std::u16string& filter);
    bool Next() override;
    // Reads the current record with a backend of its own.
    boost::shared_ptr<CredData> Current() override;

private:
    std::unique_ptr<RecordNameEnumerator> m_records;
    std::u16string m_filter;
};

}  // namespace Credentials
