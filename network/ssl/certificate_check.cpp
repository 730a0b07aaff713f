/*
 * Decides whether a peer's certificate is accepted and whether it names the expected host.
 * DecideCertificate either settles the case by itself or fills a context and hands it to the
 * callback. The host-name check is one such callback: it reads the depth and peer host from that
 * context, works on a native X509, and writes a mismatch into the result, which then travels back
 * through lastResult.
 */
#include "network/ssl/certificate_check.h"

#include "network/socket_address.h"
#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/ssl_detail.h"

#include "common/text.h"

#include <openssl/x509v3.h>

namespace Network {

bool CheckCertificateAgainstHostname::Check(Certificate& certificate, CertificateCheckContext& context)
{
    if (context.depth != 0)
        return true;
    // Owns the X509 when it had to be decoded from DER. On the other path x is borrowed from the
    // certificate object and must not be freed here.
    X509Ptr decoded;
    X509* x = nullptr;
    if (auto* object = dynamic_cast<CertificateObjectImpl*>(&certificate)) {
        x = object->Native();
    } else {
        std::vector<uint8_t> der;
        try {
            certificate.GetEncoded(der);
        } catch (const Common::Error&) {
        }
        decoded = DecodeCertificate(der.data(), der.size());
        if (!decoded) {
            Detail::ClearSSLErrors();
            context.result = kCertificateWrongHost;
            return false;
        }
        x = decoded.get();
    }
    const std::string host = Common::WideToUtf8(context.peerHost);
    bool match = false;
    // The address functions take a C string and would stop at an embedded zero, judging a shorter
    // name than the one given, so such a host never matches.
    if (!host.empty() && host.find('\0') == std::string::npos) {
        if (ParseNumericAddress(host.c_str()).Family() != 0)
            match = X509_check_ip_asc(x, host.c_str(), 0) == 1;
        else
            match = X509_check_host(x, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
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
        // The -1 makes the host-name check pass over a verified chain certificate, whose names are
        // not those of the host.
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
