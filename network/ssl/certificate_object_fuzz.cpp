// Feeds DER to the certificate decoder and asks a decoded certificate everything it can
// tell: whatever the bytes hold, the readers stay within them and fail only with
// Common::Error.
#include "network/ssl/certificate_object_impl.h"

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> der(data, data + size);
    auto decoded = CertDeserializer(der);
    if (!decoded.first) {
        ERR_clear_error();
        return 0;
    }
    static const Network::Uri location(u"file:///var/trust/x.pem");
    Network::CertificateObjectImpl certificate(std::move(decoded.first), nullptr, &location, 0);
    try {
        certificate.GetDisplayName();
        certificate.GetSubjectName();
        certificate.GetIssuerName();
        std::u16string name;
        Network::GetCommonName(certificate.GetSubjectName(), name);
        certificate.IsSelfSigned();
        Network::ExtensionList extensions;
        certificate.GetExtensions(extensions);
        std::vector<uint8_t> bytes;
        certificate.GetHash(bytes);
        certificate.GetUri();
        certificate.GetEncoded(bytes);
        certificate.Clone();
        int64_t from = 0, to = 0;
        certificate.GetValidity(from, to);
    } catch (const Common::Error&) {
    }
    ERR_clear_error();
    return 0;
}
