#include "security/certificates/certificate_issuer.h"

#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/crypto_error.h"
#include "network/ssl/openssl_objects.h"

#include "common/trace.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>

namespace {

using Network::MakeOpenSslError;

// What goes wrong in one step; the library's queue is read at once, on this thread.
Common::Error Failed(uint64_t site, const char* step)
{
    return MakeOpenSslError(site, step);
}

void LogSkipped(uint64_t site, const char* step)
{
    Common::Trace::LogError(Common::Trace::kWarning, MakeOpenSslError(site, step));
}

// The subject name made of the entries, each a relative distinguished name of its own.
Common::Error BuildSubject(const Network::SubjectEntries& entries, Network::X509NamePtr& name)
{
    name.reset(X509_NAME_new());
    if (!name) {
        Common::Error e = Failed(0x0009010100000007ull, "Failed to create subject name object!");
        Common::Trace::LogError(Common::Trace::kWarning, e);
        return e;
    }
    for (const auto& entry : entries) {
        const int nid = OBJ_txt2nid(entry.first.c_str());
        if (nid == NID_undef)
            return Failed(0x0009010100000008ull, "Failed finding NID for subjectName entry!");
        if (entry.second.size() > static_cast<size_t>(INT_MAX))
            return Failed(0x0009010100000009ull, "Failed to create an entry by NID!");
        X509_NAME_ENTRY* made = X509_NAME_ENTRY_create_by_NID(
            nullptr, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(entry.second.data()),
            static_cast<int>(entry.second.size()));
        if (!made)
            return Failed(0x0009010100000009ull, "Failed to create an entry by NID!");
        const int added = X509_NAME_add_entry(name.get(), made, -1, 0);
        X509_NAME_ENTRY_free(made);
        if (added != 1)
            return Failed(0x000901010000000aull, "Failed to add an entry into SubjectName!");
    }
    return Common::Error();
}

void AddExtensions(X509* certificate, X509* issuer, const Network::ExtensionList& extensions)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    for (const auto& extension : extensions) {
        Network::X509ExtensionPtr made(
            X509V3_EXT_nconf(nullptr, &context, extension.first.c_str(), extension.second.c_str()));
        if (!made) {
            LogSkipped(0x000901010000000bull, "Error creating extension");
            continue;
        }
        if (X509_add_ext(certificate, made.get(), -1) != 1)
            LogSkipped(0x000901010000000cull, "Error adding X509 extension to certificate");
    }
}

}  // namespace

namespace {

// The steps both issuings share: a certificate of `subjectKey` named `subject`, issued by
// `issuer` (null: by itself) and signed with `signingKey`.
Common::Error Issue(std::vector<uint8_t>& der, X509* issuer, EVP_PKEY* signingKey, EVP_PKEY* subjectKey,
                    const Network::SubjectEntries& subject, const Network::ExtensionList& extensions, int32_t days,
                    int32_t serial)
{
    Network::X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) != 1)
        return Failed(0x0009010100000002ull, "Failed to create the certificate!");

    Network::X509NamePtr subjectName;
    Common::Error built = BuildSubject(subject, subjectName);
    if (built.IsFailure())
        return built;
    if (X509_set_subject_name(certificate.get(), subjectName.get()) != 1)
        return Failed(0x0009010100000004ull, "Failed to add the SubjectName to certificate!");

    const X509_NAME* issuerName = issuer ? X509_get_subject_name(issuer) : subjectName.get();
    if (!issuerName || X509_set_issuer_name(certificate.get(), issuerName) != 1)
        return Failed(0x0009010100000003ull, "Failed getting subject name from CA certificate");

    if (X509_set_pubkey(certificate.get(), subjectKey) != 1)
        return Failed(0x0009010100000005ull, "Failed to set the public key of the certificate!");

    const long day = 86400;
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -day) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(days) * day))
        return Failed(0x0009010100000006ull, "Failed to set the validity of the certificate!");

    AddExtensions(certificate.get(), issuer ? issuer : certificate.get(), extensions);

    // SHA-256: certificates signed with SHA-1 are refused by current TLS libraries.
    if (X509_sign(certificate.get(), signingKey, EVP_sha256()) <= 0)
        return Failed(0x000901010000000dull, "Error while signing certificate");

    Network::CertificateObjectImpl issued(std::move(certificate), nullptr, nullptr, 0);
    issued.GetEncoded(der);
    return Common::Error();
}

}  // namespace

Common::Error IssueCaSignedCertificate(std::vector<uint8_t>& der, const Network::CertificateObject& authority,
                                       const Network::KeyData& publicKey, const Network::SubjectEntries& subject,
                                       const Network::ExtensionList& extensions, int32_t days, int32_t serial)
{
    // Whatever an earlier call on this thread left in the queue is not ours to report.
    ERR_clear_error();

    std::vector<uint8_t> authorityDer;
    authority.GetEncoded(authorityDer);
    auto issuer = CertDeserializer(authorityDer);
    if (!issuer.first)
        return issuer.second;

    std::unique_ptr<Network::KeyData> authorityKey = authority.GetPrivateKey();
    // A store's certificate answers "no key" with null rather than an error.
    if (!authorityKey)
        throw Common::Error(0x000901010000000eull, Network::CertificateError::kNoPrivateKey,
                            "the authority certificate has no private key");
    auto signingKey = KeyDeserializer(*authorityKey, false, EVP_PKEY_RSA);
    if (!signingKey.first)
        return signingKey.second;
    if (X509_check_private_key(issuer.first.get(), signingKey.first.get()) != 1)
        return Failed(0x0009010100000001ull, "authority certificate and its private key don't match!");

    auto subjectKey = KeyDeserializer(publicKey, true, EVP_PKEY_RSA);
    if (!subjectKey.first)
        return subjectKey.second;
    return Issue(der, issuer.first.get(), signingKey.first.get(), subjectKey.first.get(), subject, extensions, days,
                 serial);
}

Common::Error IssueSelfSignedCertificate(std::vector<uint8_t>& der, const Network::KeyData& privateKey,
                                         const Network::SubjectEntries& subject,
                                         const Network::ExtensionList& extensions, int32_t days, int32_t serial)
{
    ERR_clear_error();
    auto key = KeyDeserializer(privateKey, false, EVP_PKEY_RSA);
    if (!key.first)
        return key.second;
    return Issue(der, nullptr, key.first.get(), key.first.get(), subject, extensions, days, serial);
}

std::unique_ptr<Network::KeyData> GenerateRsaKey(uint32_t bits)
{
    ERR_clear_error();
    Network::EvpKeyPtr key(EVP_RSA_gen(bits));
    if (!key)
        throw MakeOpenSslError(0x000901010000000full, "Failed to generate an RSA key");
    std::vector<uint8_t> der = Network::EncodePrivateKey(key.get());
    if (der.empty())
        throw MakeOpenSslError(0x0009010100000010ull, "Failed to encode the RSA key");
    std::unique_ptr<Network::KeyData> blob = Network::CreateKeyData(der);
    OPENSSL_cleanse(der.data(), der.size());
    return blob;
}

int32_t RandomCertificateSerial()
{
    uint32_t serial = 0;
    while ((serial & 0x7FFFFFFFu) == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1)
            throw MakeOpenSslError(0x0009010100000011ull, "no random serial number");
    }
    return static_cast<int32_t>(serial & 0x7FFFFFFFu);
}
