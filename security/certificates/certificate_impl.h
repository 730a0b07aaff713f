#pragma once
// Certificates of the system certificate store (platform/cert_store.h) through the
// certificate interfaces: `CertificateImpl` wraps one certificate of a store, its
// verification state comes from the store's chain engine, `ChainOfTrust` walks that
// chain, and the private key passes to the OpenSSL form through an in-memory PKCS #12
// under the empty password, whose bytes are wiped as soon as they are parsed.
//
// Names are in the X.500 string form ("C=US, O=Example, CN=host"). The chain status is
// the engine's status bits, found on first need and kept: 0 verified, 0x1 not time valid,
// 0x8 a signature that is not valid, 0x20 a root that is not trusted, 0x10000 a chain
// that does not reach a root. An object is used by one thread at a time. Failures are
// thrown as Common::Error with the codes of network/ssl/certificate_object.h, the store's
// error number as the reason where the store gave one.
#include "network/ssl/certificate_object.h"
#include "platform/cert_store.h"

#include "common/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CertificateImpl : public Network::CertificateObject {
public:
    // Shares the certificate; keeps a copy of the location (null: none).
    CertificateImpl(Platform::CertStore::ContextHandle context, const Network::Uri* location);
    ~CertificateImpl() override;
    CertificateImpl(const CertificateImpl&) = delete;
    CertificateImpl& operator=(const CertificateImpl&) = delete;

    // The same certificate and a copy of the location; the kept chain status and
    // thumbprint text are found again.
    std::unique_ptr<Network::CertificateObject> Clone() const override;
    // The store's friendly display name, at most 1023 characters.
    std::u16string GetDisplayName() const override;
    bool IsVerified() const override;
    // The certificate names itself as issuer (name and key identifiers) and its own key
    // verifies its signature.
    bool IsSelfSigned() const override;
    // The chain status has 0x1 or 0x2.
    bool IsOutOfValidityPeriod() const override;
    bool HasPrivateKey() const override;
    // The key blob of the private key; null when the certificate has none. Throws 0x303f0
    // when the key cannot be exported, 0x30002 and 0x303fc when its bytes cannot be read.
    std::unique_ptr<Network::KeyData> GetPrivateKey() const override;
    // The store location's text, "#" and the thumbprint text; empty without location.
    std::u16string GetUri() const override;
    void GetEncoded(std::vector<uint8_t>& der) const override;
    std::u16string GetIssuerName() const override;
    std::u16string GetSubjectName() const override;
    void GetValidity(int64_t& notBefore, int64_t& notAfter) const override;
    // Throws 0x303f2 when the store cannot give it.
    void GetHash(std::vector<uint8_t>& thumbprint) const override;
    // Only the comment extension ("nsComment", its string value up to its first zero byte)
    // is listed; the list is emptied first when the certificate has extensions. Always
    // true. Throws 0x303fb for an extension that cannot be decoded.
    bool GetExtensions(Network::ExtensionList& extensions) const override;
    // The engine's chain, the certificate first. Throws 0x303f1 when none can be built.
    std::unique_ptr<Network::CertIterator<Network::CertificateObject>> GetChain() const override;
    // Does nothing: the chain is the engine's.
    void AddToChain(const std::vector<uint8_t>& der) override;

    // The chain status bits (building the chain on first need).
    uint32_t ChainStatus() const;
    const Platform::CertStore::ContextHandle& Context() const { return m_context; }

private:
    Platform::CertStore::ContextHandle m_context;
    std::unique_ptr<Network::Uri> m_location;
    mutable std::u16string m_thumbprintText;
    mutable int32_t m_chainStatus = -1;
};

// The certificates of a chain of the engine, each over the location given.
class ChainOfTrust : public Network::CertIterator<Network::CertificateObject> {
public:
    // Throws 0x30002 "Certificate chain is empty" for a chain without simple chains.
    ChainOfTrust(Platform::CertStore::ChainHandle chain, const Network::Uri* location);
    ~ChainOfTrust() override;

    void Next() override;
    bool IsValid() const override { return m_current != nullptr; }
    const Network::CertificateObject* Current() const override { return m_wrapper.get(); }
    Network::CertificateObject* Current() override { return m_wrapper.get(); }

private:
    void Wrap();

    Platform::CertStore::ChainHandle m_chain;
    Platform::CertStore::ContextHandle m_current;
    uint32_t m_simpleChain = 0;
    uint32_t m_element = 0;
    std::unique_ptr<CertificateImpl> m_wrapper;
    std::unique_ptr<Network::Uri> m_location;
};

// Makes `error`'s reason the store's error number: a Win32 number as such, an HRESULT of
// the certificate functions as it stands. 0 leaves it unchanged.
Common::Error& AttachStoreError(Common::Error& error, uint32_t storeError);

namespace Network {

// A store certificate of DER bytes, without location. Throws 0x303ec for bytes that are
// not one certificate.
std::unique_ptr<CertificateObject> CreateStoreCertificate(const std::vector<uint8_t>& der);

}  // namespace Network
