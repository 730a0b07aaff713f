#pragma once
// The certificate and key interfaces on OpenSSL objects: `CertificateObjectImpl` (a
// certificate with its optional private key, the verification result it came with, its
// chain and the location it was read from), `KeyDataImpl` (a key blob), the iterators
// `X509ChainOfTrust` (over a certificate's chain) and `CertIteratorImpl` (over a list),
// and the helpers that turn DER into library objects and library times into milliseconds.
//
// Names are given in the library's one-line form ("/O=Example/CN=host", at most 255
// characters, non-ASCII bytes escaped as "\xNN"). Validity times are UTC. An object is used
// by one thread at a time.
#include "network/ssl/certificate_object.h"
#include "network/ssl/openssl_objects.h"

#include "common/error.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Network {

class CertificateObjectImpl : public CertificateObject {
public:
    // Takes the certificate (never null) and the key; keeps a copy of the location.
    // `verifyStatus` is the library's verification code (0 success, 9 not yet valid, 10
    // expired); 0 for every certificate that does not come from a peer.
    CertificateObjectImpl(X509Ptr certificate, EvpKeyPtr privateKey, const Uri* location, int32_t verifyStatus);
    // The same, and the connection's peer chain as this certificate's chain (once the
    // handshake has verified the peer).
    CertificateObjectImpl(SSL* connection, X509Ptr certificate, EvpKeyPtr privateKey, const Uri* location,
                          int32_t verifyStatus);
    // The same with the certificates the peer sent (during the verification, before the
    // connection holds them).
    CertificateObjectImpl(const STACK_OF(X509)* chain, X509Ptr certificate, EvpKeyPtr privateKey, const Uri* location,
                          int32_t verifyStatus);
    ~CertificateObjectImpl() override;
    CertificateObjectImpl(const CertificateObjectImpl&) = delete;
    CertificateObjectImpl& operator=(const CertificateObjectImpl&) = delete;

    // The copy has the key and location but verification status 0 and no chain. Throws
    // 0x303f6 when the certificate cannot be copied.
    std::unique_ptr<CertificateObject> Clone() const override;
    // The first of the subject's "CN", "OU", "O", "E" and "Email" entries; empty when none.
    std::u16string GetDisplayName() const override;
    bool IsVerified() const override { return m_verifyStatus == 0; }
    // The certificate names itself as its issuer and its key identifiers agree.
    bool IsSelfSigned() const override;
    bool IsOutOfValidityPeriod() const override;
    bool HasPrivateKey() const override { return m_key != nullptr; }
    // Kind 1 (RSA), 3 (DSA), 5 (Diffie-Hellman) or 6 (elliptic curve). Throws 0x303f0
    // without a key, 0x303fd when it cannot be encoded, 0x303fc for another algorithm.
    std::unique_ptr<KeyData> GetPrivateKey() const override;
    // "file:///" + the location's path + "#" + the thumbprint text, whatever the location's
    // scheme. Throws 0x30406 without a location.
    std::u16string GetUri() const override;
    // Throws 0x303f5 when the certificate cannot be encoded.
    void GetEncoded(std::vector<uint8_t>& der) const override;
    std::u16string GetIssuerName() const override;
    std::u16string GetSubjectName() const override;
    // Throws 0x30002 for a malformed time (AsnTimeToMilliseconds).
    void GetValidity(int64_t& notBefore, int64_t& notAfter) const override;
    void GetHash(std::vector<uint8_t>& thumbprint) const override;
    // The value of an extension is the text of the string its encoded value holds (the
    // contents behind the inner tag and length, within that length), up to its first zero
    // byte. True when the certificate has an extension.
    bool GetExtensions(ExtensionList& extensions) const override;
    std::unique_ptr<CertIterator<CertificateObject>> GetChain() const override;
    // Throws the decoder's error when the bytes are not a certificate.
    void AddToChain(const std::vector<uint8_t>& der) override;

    X509* Native() const { return m_certificate.get(); }
    EVP_PKEY* NativeKey() const { return m_key.get(); }
    int32_t VerifyStatus() const { return m_verifyStatus; }
    const Uri* Location() const { return m_location.get(); }

private:
    X509Ptr m_certificate;
    EvpKeyPtr m_key;
    int32_t m_verifyStatus;
    std::vector<X509Ptr> m_chain;
    std::unique_ptr<Uri> m_location;
};

class KeyDataImpl : public KeyData {
public:
    explicit KeyDataImpl(std::vector<uint8_t> blob) : m_blob(std::move(blob)) {}
    KeyDataImpl(uint32_t kind, const std::vector<uint8_t>& der);
    // The key bytes are wiped before they are freed.
    ~KeyDataImpl() override;
    KeyDataImpl(const KeyDataImpl&) = delete;
    KeyDataImpl& operator=(const KeyDataImpl&) = delete;

    bool GetKey(std::vector<uint8_t>& der) const override;
    // 0 when the blob is shorter than its kind.
    uint32_t GetType() const override;
    void Serialize(std::vector<uint8_t>& blob) const override { blob = m_blob; }

private:
    std::vector<uint8_t> m_blob;
};

// A new key blob of kind 1 around `der`; null for no bytes.
std::unique_ptr<KeyData> CreateKeyData(const std::vector<uint8_t>& der);

// A certificate (DER) with its RSA private key. Throws the decoders' errors. A key blob
// without key bytes gives a certificate without key.
std::unique_ptr<CertificateObjectImpl> RestorePrivateKey(const std::vector<uint8_t>& der, const KeyData& key);

// The common name of a one-line subject text: after the first "CN=", up to the first ","
// that follows; without one, up to the first "/" that follows; else to the end. False, with
// `name` untouched, when the text holds no "CN=". For display only: host names are checked
// by CheckCertificateAgainstHostname.
bool GetCommonName(const std::u16string& subject, std::u16string& name);

// A certificate time in milliseconds since 1970-01-01 00:00 UTC. UTCTime needs at least 10
// leading digits (YYMMDDhhmm; YY below 50 lies in the 2000s), GeneralizedTime at least 12
// (YYYYMMDDhhmm); seconds follow when both characters are digits, else 0; a trailing
// "+hhmm" or "-hhmm" is the offset from UTC, anything else counts as UTC. The month must be
// 1 to 12; day, hour and minute are taken as they stand. Throws 0x30002 otherwise.
int64_t AsnTimeToMilliseconds(const ASN1_TIME* time);

}  // namespace Network

// The chain of a certificate, over copies made when the iterator was made. Its elements are
// certificates without key, status 0 and no location.
class X509ChainOfTrust : public Network::CertIterator<Network::CertificateObject> {
public:
    explicit X509ChainOfTrust(std::vector<Network::X509Ptr> chain);
    void Next() override;
    bool IsValid() const override { return m_position < m_chain.size(); }
    const Network::CertificateObject* Current() const override;
    Network::CertificateObject* Current() override;

private:
    std::vector<Network::X509Ptr> m_chain;
    size_t m_position = 0;
    // Made on first use for the current element.
    mutable std::unique_ptr<Network::CertificateObjectImpl> m_current;
};

// An iterator over a list of certificates that it owns.
class CertIteratorImpl : public Network::CertIterator<Network::CertificateObject> {
public:
    explicit CertIteratorImpl(std::vector<std::unique_ptr<Network::CertificateObject>> certificates);
    void Next() override;
    bool IsValid() const override { return m_position < m_list.size(); }
    const Network::CertificateObject* Current() const override;
    Network::CertificateObject* Current() override;
    size_t Count() const { return m_list.size(); }

private:
    std::vector<std::unique_ptr<Network::CertificateObject>> m_list;
    size_t m_position = 0;
};

// The certificate of DER bytes; on failure a null certificate and the error (0x30411 with
// the text "CertDeserializer: failed restore certificate from DER data!"), logged at level 3.
std::pair<Network::X509Ptr, Common::Error> CertDeserializer(const std::vector<uint8_t>& der);

// A private key (or, with `isPublic`, a public key in the algorithm's own form: PKCS #1 for
// RSA) of the library's algorithm number `algorithm`; on failure a null key and the error
// ("KeyDeserializer: failed restore private key from DER data!", or "... public key ..."),
// logged at level 3.
std::pair<Network::EvpKeyPtr, Common::Error> KeyDeserializer(const uint8_t* bytes, size_t length, bool isPublic,
                                                             int algorithm);
// The same from a key blob's key bytes; a blob without key bytes is such a failure too.
std::pair<Network::EvpKeyPtr, Common::Error> KeyDeserializer(const Network::KeyData& key, bool isPublic,
                                                             int algorithm);
