#include "security/certificates/certificate_impl.h"

#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/crypto_error.h"
#include "network/ssl/openssl_objects.h"

#include "common/text.h"
#include "platform/system_error.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

namespace {

namespace Code = Network::CertificateError;
namespace Store = Platform::CertStore;

// The friendly display name's buffer holds 1024 characters with its terminator.
const size_t kDisplayNameUnits = 1023;
const char kCommentOid[] = "2.16.840.1.113730.1.13";

Common::Error StoreFailure(uint64_t site, uint32_t code, const char* text, uint32_t storeError)
{
    Common::Error e(site, code, text);
    AttachStoreError(e, storeError);
    return e;
}

struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};

}  // namespace

Common::Error& AttachStoreError(Common::Error& error, uint32_t storeError)
{
    if (storeError == 0)
        return error;
    if (storeError & 0x80000000u)
        return error.SetCause(Common::Error::System(storeError));
    return error.AttachWin32Error(storeError);
}

CertificateImpl::CertificateImpl(Platform::CertStore::ContextHandle context, const Network::Uri* location)
    : m_context(std::move(context)), m_location(location ? location->Clone() : nullptr)
{
}

CertificateImpl::~CertificateImpl() = default;

std::unique_ptr<Network::CertificateObject> CertificateImpl::Clone() const
{
    return std::unique_ptr<Network::CertificateObject>(new CertificateImpl(m_context, m_location.get()));
}

std::u16string CertificateImpl::GetDisplayName() const
{
    std::u16string name = Common::Utf8ToWide(Store::FriendlyDisplayName(m_context));
    if (name.size() > kDisplayNameUnits)
        name.resize(kDisplayNameUnits);
    return name;
}

uint32_t CertificateImpl::ChainStatus() const
{
    if (m_chainStatus >= 0)
        return static_cast<uint32_t>(m_chainStatus);
    Store::ChainHandle chain;
    uint32_t err = Store::GetCertificateChain(m_context, chain);
    if (err != 0)
        throw StoreFailure(0x0009010300000001ull, Code::kChain, "no certificate chain can be built", err);
    m_chainStatus = static_cast<int32_t>(chain->errorStatus & 0x7FFFFFFFu);
    return static_cast<uint32_t>(m_chainStatus);
}

bool CertificateImpl::IsVerified() const
{
    return ChainStatus() == 0;
}

bool CertificateImpl::IsSelfSigned() const
{
    const std::vector<uint8_t>& der = Store::Encoded(m_context);
    Network::X509Ptr x = Network::DecodeCertificate(der.data(), der.size());
    bool self = x && X509_check_issued(x.get(), x.get()) == X509_V_OK;
    if (self) {
        EVP_PKEY* key = X509_get0_pubkey(x.get());
        self = key && X509_verify(x.get(), key) == 1;
    }
    ERR_clear_error();
    return self;
}

bool CertificateImpl::IsOutOfValidityPeriod() const
{
    return (ChainStatus() & 0x3u) != 0;
}

bool CertificateImpl::HasPrivateKey() const
{
    return Store::AcquirePrivateKey(m_context) == 0;
}

std::unique_ptr<Network::KeyData> CertificateImpl::GetPrivateKey() const
{
    // 1 and 2: a memory store that holds the certificate with its key.
    Store::StoreHandle memory;
    uint32_t err = Store::OpenMemoryStore(0, memory);
    if (err != 0)
        err = Store::OpenMemoryStore(Store::kCreateNew, memory);
    if (err != 0)
        throw StoreFailure(0x0009010300000010ull, Code::kNoPrivateKey, "no memory store can be opened", err);
    err = Store::AddCertificate(memory, m_context, Store::kAddReplaceExisting, nullptr);
    if (err != 0)
        throw StoreFailure(0x0009010300000011ull, Code::kNoPrivateKey, "the certificate cannot be put in a memory store",
                           err);

    // 3: the store exported with its keys under the empty password.
    size_t size = 0;
    err = Store::ExportPfx(memory, std::string(), Store::kExportPrivateKeys, nullptr, size);
    std::vector<uint8_t> blob;
    if (err == 0) {
        blob.resize(size);
        err = Store::ExportPfx(memory, std::string(), Store::kExportPrivateKeys, blob.data(), size);
        blob.resize(err == 0 ? size : blob.size());
    }
    memory.reset();
    if (err != 0) {
        OPENSSL_cleanse(blob.data(), blob.size());
        throw StoreFailure(0x0009010300000012ull, Code::kNoPrivateKey, "the private key cannot be exported", err);
    }

    // 4 and 5: the library reads the structure, and its bytes are wiped at once.
    Network::BioPtr bio(BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size())));
    if (!bio) {
        OPENSSL_cleanse(blob.data(), blob.size());
        throw Common::Error(0x0009010300000013ull, Code::kTimeText, "Memory BIO was failed to create.");
    }
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12_bio(bio.get(), nullptr));
    bio.reset();
    OPENSSL_cleanse(blob.data(), blob.size());
    if (!p12)
        throw Common::Error(0x0009010300000014ull, Code::kKeyAlgorithm, "the exported key cannot be read")
            .SetCause(Network::MakeOpenSslError(0x0009010300000015ull, "d2i_PKCS12_bio"));

    // 6: parsed with the empty password.
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    int parsed = PKCS12_parse(p12.get(), "", &rawKey, &rawCertificate, &rawCa);
    Network::EvpKeyPtr key(rawKey);
    Network::X509Ptr certificate(rawCertificate);
    sk_X509_pop_free(rawCa, X509_free);
    p12.reset();
    if (parsed != 1)
        throw Common::Error(0x0009010300000016ull, Code::kNoPrivateKey, "the exported key cannot be parsed")
            .SetCause(Network::MakeOpenSslError(0x0009010300000017ull, "PKCS12_parse"));
    ERR_clear_error();

    // 7: the key blob of the OpenSSL form.
    if (!key)
        return nullptr;
    if (!certificate) {
        const std::vector<uint8_t>& der = Store::Encoded(m_context);
        certificate = Network::DecodeCertificate(der.data(), der.size());
        if (!certificate)
            throw Common::Error(0x0009010300000018ull, Code::kNotACertificate, "the certificate cannot be read");
    }
    Network::CertificateObjectImpl object(std::move(certificate), std::move(key), nullptr, 0);
    return object.GetPrivateKey();
}

std::u16string CertificateImpl::GetUri() const
{
    if (!m_location)
        return std::u16string();
    if (m_thumbprintText.empty()) {
        std::vector<uint8_t> thumbprint;
        GetHash(thumbprint);
        m_thumbprintText = Common::WidenAscii(Network::ToHexText(thumbprint));
    }
    return m_location->GetFullText() + u"#" + m_thumbprintText;
}

void CertificateImpl::GetEncoded(std::vector<uint8_t>& der) const
{
    der = Store::Encoded(m_context);
}

std::u16string CertificateImpl::GetIssuerName() const
{
    return Common::Utf8ToWide(Store::IssuerNameText(m_context));
}

std::u16string CertificateImpl::GetSubjectName() const
{
    return Common::Utf8ToWide(Store::SubjectNameText(m_context));
}

void CertificateImpl::GetValidity(int64_t& notBefore, int64_t& notAfter) const
{
    // 100-nanosecond units since 1601 to milliseconds since 1970.
    const int64_t kEpochMs = 11644473600000LL;
    int64_t from = 0, to = 0;
    Store::GetValidity(m_context, from, to);
    notBefore = from == 0 ? 0 : from / 10000 - kEpochMs;
    notAfter = to == 0 ? 0 : to / 10000 - kEpochMs;
}

void CertificateImpl::GetHash(std::vector<uint8_t>& thumbprint) const
{
    std::vector<uint8_t> buffer(Network::kThumbprintSize);
    size_t size = buffer.size();
    uint32_t err = Store::GetSha1Hash(m_context, buffer.data(), size);
    if (err == Platform::kErrorMoreData) {
        buffer.resize(size);
        err = Store::GetSha1Hash(m_context, buffer.data(), size);
    }
    if (err != 0)
        throw StoreFailure(0x0009010300000020ull, Code::kStoreThumbprint, "the store gives no thumbprint", err);
    buffer.resize(size);
    thumbprint.swap(buffer);
}

bool CertificateImpl::GetExtensions(Network::ExtensionList& extensions) const
{
    std::vector<Store::Extension> decoded;
    uint32_t err = Store::DecodeExtensions(m_context, decoded);
    if (err != 0)
        throw StoreFailure(0x0009010300000030ull, Code::kExtension, "the extensions cannot be decoded", err);
    if (!decoded.empty())
        extensions.clear();
    for (const Store::Extension& extension : decoded) {
        if (extension.oid != kCommentOid)
            continue;
        std::vector<uint8_t> bytes;
        err = Store::DecodeNameValue(extension.value, bytes);
        if (err != 0)
            throw StoreFailure(0x0009010300000031ull, Code::kExtension, "the comment extension cannot be decoded",
                               err);
        std::string text(bytes.begin(), bytes.end());
        extensions.emplace_back("nsComment", text.substr(0, text.find('\0')));
    }
    return true;
}

std::unique_ptr<Network::CertIterator<Network::CertificateObject>> CertificateImpl::GetChain() const
{
    Store::ChainHandle chain;
    uint32_t err = Store::GetCertificateChain(m_context, chain);
    if (err != 0)
        throw StoreFailure(0x0009010300000040ull, Code::kChain, "no certificate chain can be built", err);
    return std::unique_ptr<Network::CertIterator<Network::CertificateObject>>(
        new ChainOfTrust(std::move(chain), m_location.get()));
}

void CertificateImpl::AddToChain(const std::vector<uint8_t>&) {}

// ---------------------------------------------------------------------------------------

ChainOfTrust::ChainOfTrust(Platform::CertStore::ChainHandle chain, const Network::Uri* location)
    : m_chain(std::move(chain)), m_location(location ? location->Clone() : nullptr)
{
    if (!m_chain || m_chain->simpleChains.empty())
        throw Common::Error(0x0009010300000050ull, Code::kTimeText, "Certificate chain is empty");
    Wrap();
}

ChainOfTrust::~ChainOfTrust() = default;

void ChainOfTrust::Wrap()
{
    m_wrapper.reset();
    m_current.reset();
    // Simple chains without elements are passed over.
    while (m_simpleChain < m_chain->simpleChains.size() &&
           m_element >= m_chain->simpleChains[m_simpleChain].size()) {
        ++m_simpleChain;
        m_element = 0;
    }
    if (m_simpleChain >= m_chain->simpleChains.size())
        return;
    m_current = m_chain->simpleChains[m_simpleChain][m_element].certificate;
    if (m_current)
        m_wrapper.reset(new CertificateImpl(m_current, m_location.get()));
}

void ChainOfTrust::Next()
{
    if (!m_current)
        return;
    ++m_element;
    Wrap();
}

namespace Network {

std::unique_ptr<CertificateObject> CreateStoreCertificate(const std::vector<uint8_t>& der)
{
    Store::ContextHandle context;
    uint32_t err = Store::CreateCertificate(Store::kX509Encoding, der.data(), der.size(), context);
    if (err != 0)
        throw Common::Error(0x0009010300000060ull, Code::kNotACertificate, "the bytes are not a certificate");
    return std::unique_ptr<CertificateObject>(new CertificateImpl(std::move(context), nullptr));
}

}  // namespace Network
