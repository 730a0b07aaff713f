#include "network/ssl/certificate_check.h"

#include "network/socket_address.h"
#include "network/ssl/ssl_detail.h"

#include "common/text.h"

#include <openssl/x509v3.h>

#include <memory>

namespace Network {

bool CheckCertificateAgainstHostname::Check(Certificate& certificate, CertificateCheckContext& context)
{
    if (context.depth != 0)
        return true;
    std::unique_ptr<X509Certificate> decoded;
    X509Certificate* x = dynamic_cast<X509Certificate*>(&certificate);
    if (!x) {
        std::vector<uint8_t> der;
        certificate.GetEncoded(der);
        try {
            decoded.reset(new X509Certificate(der));
        } catch (const Common::Error&) {
            context.result = kCertificateWrongHost;
            return false;
        }
        x = decoded.get();
    }
    const std::string host = Common::WideToUtf8(context.peerHost);
    bool match = false;
    if (!host.empty() && host.find('\0') == std::string::npos) {
        if (ParseNumericAddress(host.c_str()).Family() != 0)
            match = X509_check_ip_asc(x->Native(), host.c_str(), 0) == 1;
        else
            match = X509_check_host(x->Native(), host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                    nullptr) == 1;
    }
    Detail::ClearSSLErrors();
    if (!match)
        context.result = kCertificateWrongHost;
    return match;
}

namespace Detail {

bool DecideCertificate(bool verified, bool acceptAll, CheckCertificateCallback* callback, Certificate& certificate,
                       const std::u16string& peerHost, int32_t verifyError, int32_t depth, uint32_t* lastResult)
{
    if (!callback || !callback->IsMandatory()) {
        if (acceptAll || verified || certificate.IsVerified())
            return true;
        if (!callback)
            return false;
    }
    CertificateCheckContext context;
    context.peerHost = peerHost;
    context.service = 0;
    if (verified) {
        context.verifyError = -1;
        context.depth = depth == 0 ? 0 : -1;
        context.result = kCertificateVerified;
    } else {
        context.verifyError = verifyError;
        context.depth = depth;
        context.result = kCertificateNotVerified;
    }
    bool accepted = callback->Check(certificate, context);
    if (lastResult)
        *lastResult = context.result;
    return accepted;
}

}  // namespace Detail
}  // namespace Network
