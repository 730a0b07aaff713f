#include "network/ssl/certificate.h"

#include "network/network_error.h"
#include "network/ssl/ssl_detail.h"

#include "common/text.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/make_shared.hpp>

#include <memory>

namespace Network {

namespace {

const uint32_t kErrorBadCertificate = 0x303ec;

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::u16string NameText(const X509_NAME* name)
{
    if (!name)
        return std::u16string();
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return std::u16string();
    // RFC 2253 order and escaping, with the values in UTF-8 rather than escaped.
    if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::u16string();
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return Common::Utf8ToWide(std::string(data, n > 0 ? static_cast<size_t>(n) : 0));
}

}  // namespace

X509Certificate::X509Certificate(X509* x509, bool verified) : m_x509(x509), m_verified(verified)
{
    X509_up_ref(m_x509);
}

X509Certificate::X509Certificate(const std::vector<uint8_t>& der) : m_x509(nullptr), m_verified(false)
{
    Detail::InitSSLLibrary();
    const unsigned char* p = der.data();
    m_x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!m_x509 || p != der.data() + der.size()) {
        X509_free(m_x509);
        Detail::ThrowSSLError(0x5300101, kErrorBadCertificate, "The bytes are not a certificate");
    }
}

X509Certificate::~X509Certificate()
{
    X509_free(m_x509);
}

std::u16string X509Certificate::GetSubjectName() const
{
    return NameText(X509_get_subject_name(m_x509));
}

std::u16string X509Certificate::GetIssuerName() const
{
    return NameText(X509_get_issuer_name(m_x509));
}

void X509Certificate::GetEncoded(std::vector<uint8_t>& out) const
{
    out.clear();
    int n = i2d_X509(m_x509, nullptr);
    if (n <= 0)
        return;
    out.resize(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(m_x509, &p);
}

SSLCredentials::~SSLCredentials()
{
    X509_free(m_leaf);
    EVP_PKEY_free(m_key);
    for (X509* x : m_chain)
        X509_free(x);
}

void SSLCredentials::Check()
{
    if (!m_leaf || !m_key)
        Detail::ThrowSSLError(0x5300201, ErrorCode::kGeneral, "The certificate or its key cannot be read");
    if (X509_check_private_key(m_leaf, m_key) != 1)
        Detail::ThrowSSLError(0x5300202, ErrorCode::kGeneral, "The private key does not belong to the certificate");
}

boost::shared_ptr<SSLCredentials> SSLCredentials::FromPem(const std::string& certificates, const std::string& privateKey)
{
    Detail::InitSSLLibrary();
    boost::shared_ptr<SSLCredentials> c(new SSLCredentials());
    std::unique_ptr<BIO, BioDeleter> certs(BIO_new_mem_buf(certificates.data(), static_cast<int>(certificates.size())));
    std::unique_ptr<BIO, BioDeleter> key(BIO_new_mem_buf(privateKey.data(), static_cast<int>(privateKey.size())));
    if (certs && key) {
        c->m_leaf = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
        while (X509* more = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr))
            c->m_chain.push_back(more);
        Detail::ClearSSLErrors();  // the end of the PEM text
        // No password callback: an encrypted key is refused rather than asked for.
        c->m_key = PEM_read_bio_PrivateKey(key.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    }
    c->Check();
    return c;
}

boost::shared_ptr<SSLCredentials> SSLCredentials::FromDer(const std::vector<uint8_t>& certificate,
                                                          const std::vector<uint8_t>& privateKey,
                                                          const std::vector<std::vector<uint8_t>>& chain)
{
    Detail::InitSSLLibrary();
    boost::shared_ptr<SSLCredentials> c(new SSLCredentials());
    const unsigned char* p = certificate.data();
    c->m_leaf = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    p = privateKey.data();
    c->m_key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(privateKey.size()));
    for (const auto& der : chain) {
        p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!x)
            Detail::ThrowSSLError(0x5300203, kErrorBadCertificate, "A chain certificate cannot be read");
        c->m_chain.push_back(x);
    }
    c->Check();
    return c;
}

}  // namespace Network
