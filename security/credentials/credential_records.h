#pragma once
// The record objects of the credential store: one per kind, each holding its target name
// and a backend of its own (cred_api.h) and nothing else. Getters read the stored record
// afresh; setters read it, change one field and write it all back, so a failed setter
// leaves the stored record as it was. Destroying one leaves the stored record alone.
#include "common/protected_data.h"
#include "core/storage/credentials.h"
#include "security/credentials/cred_api.h"
#include "security/credentials/credential_error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Credentials {

namespace Detail {
// Refuses a persistence outside 0 to 3 before anything is written: a stored one would make
// the record unreadable.
void CheckPersist(const std::u16string& target, uint32_t type, uint32_t persist);
std::vector<uint8_t> PasswordBytes(const std::u16string& password);
std::u16string PasswordText(const std::vector<uint8_t>& secret);
}  // namespace Detail

template <class Interface, uint32_t Type>
class CredentialBase : public Interface {
public:
    explicit CredentialBase(const std::u16string& target) : m_target(target), m_api(CreateCredApi()) {}

    std::u16string TargetName() const override { return m_target; }
    uint32_t GetPersist() override
    {
        CredData record;
        Load(record);
        return record.persist;
    }
    void SetPersist(uint32_t persist) override
    {
        Detail::CheckPersist(m_target, Type, persist);
        CredData record;
        Load(record);
        record.persist = persist;
        m_api->Write(record);
    }

protected:
    void Load(CredData& record) { m_api->Read(record, m_target, Type); }
    CredApi& Api() { return *m_api; }

private:
    std::u16string m_target;
    std::unique_ptr<CredApi> m_api;
};

class GenericCredImpl : public CredentialBase<Generic, kGenericType> {
public:
    using CredentialBase::CredentialBase;

    void GetSecret(std::vector<uint8_t>& secret) override
    {
        CredData record;
        Load(record);
        Common::WipeBytes(secret);
        secret.swap(record.data);
    }
    void SetSecret(const std::vector<uint8_t>& secret) override
    {
        CredData record;
        Load(record);
        record.data = secret;
        Api().Write(record);
    }
};

template <class Interface, uint32_t Type>
class DomainPasswordCredBase : public CredentialBase<Interface, Type> {
public:
    using CredentialBase<Interface, Type>::CredentialBase;

    void SetUserName(const std::u16string& userName) override
    {
        CredData record;
        this->Load(record);
        record.user_name = userName;
        this->Api().Write(record);
    }
    std::u16string GetUserName() override
    {
        CredData record;
        this->Load(record);
        return record.user_name;
    }
    void SetPassword(const std::u16string& password) override
    {
        CredData record;
        this->Load(record);
        Common::WipeBytes(record.data);
        record.data = Detail::PasswordBytes(password);
        this->Api().Write(record);
    }
};

typedef DomainPasswordCredBase<DomainPassword, kDomainPasswordType> DomainPasswordCredImpl;

class DomainVisiblePasswordCredImpl
    : public DomainPasswordCredBase<DomainVisiblePassword, kDomainVisiblePasswordType> {
public:
    using DomainPasswordCredBase::DomainPasswordCredBase;

    std::u16string GetPassword() override
    {
        CredData record;
        Load(record);
        return Detail::PasswordText(record.data);
    }
};

class DomainCertificateCredImpl : public CredentialBase<DomainCertificate, kDomainCertificateType> {
public:
    using CredentialBase::CredentialBase;

    void SetSecretText(const std::u16string& text) override
    {
        CredData record;
        Load(record);
        Common::WipeBytes(record.data);
        record.data = Detail::PasswordBytes(text);
        Api().Write(record);
    }
    void SetCertificate(const CertificateReference& certificate) override
    {
        CredData record;
        Load(record);
        Api().MarshalCertificate(record.user_name, certificate);
        Api().Write(record);
    }
    void GetCertificate(CertificateReference& certificate) override
    {
        CredData record;
        Load(record);
        Api().UnmarshalCertificate(certificate, record.user_name);
    }
};

}  // namespace Credentials
