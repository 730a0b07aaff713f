#pragma once
// Checks of a peer's certificates during an SSL handshake: the callback interface, the
// context each check reads and writes, and the host-name check.
#include "network/ssl/certificate.h"

#include <cstdint>
#include <string>

namespace Network {

// Results of a certificate check.
enum : uint32_t {
    kCertificateVerified = 1,     // the SSL library verified it, or a check trusts it
    kCertificateCheckFailed = 2,  // a check could not be made or failed
    kCertificateNotVerified = 3,  // the SSL library did not verify it
    kCertificateWrongHost = 4,    // it does not name the peer host
    kCertificateWrongService = 6, // it is not for the expected service
};

struct CertificateCheckContext {
    // The peer's host name as the stream's parameters give it.
    std::u16string peerHost;
    // The peer's service number; the SSL layer sets 0.
    uint32_t service = 0;
    // The SSL library's verification error for this certificate; -1 when it verified.
    int32_t verifyError = -1;
    // Verified: 0 for the peer's own certificate, -1 for one of its chain. Not verified:
    // the depth of the error (0 is the peer's own certificate).
    int32_t depth = 0;
    uint32_t result = 0;
};

class CheckCertificateCallback {
public:
    virtual ~CheckCertificateCallback() = default;
    // True accepts the certificate. May change the context's result.
    virtual bool Check(Certificate& certificate, CertificateCheckContext& context) = 0;
    // True when the check must also run for certificates that the SSL library verified.
    virtual bool IsMandatory() const { return false; }
};

// The peer's own certificate must name the context's peer host: a host name is matched
// against the DNS names of the subject alternative names and, only when there are none,
// against the common name (RFC 6125, letter case ignored, a wildcard only as the whole
// leftmost label); an IP address against the IP addresses of the alternative names. A
// mismatch sets the result to 4. Certificates of the chain are not compared. The check is
// mandatory: a certificate from a trusted authority for another host is refused as well.
class CheckCertificateAgainstHostname : public CheckCertificateCallback {
public:
    bool Check(Certificate& certificate, CertificateCheckContext& context) override;
    bool IsMandatory() const override { return true; }
};

namespace Detail {
// The SSL layer's rule for one certificate of the peer: a missing or non-mandatory
// callback is not asked when `acceptAll` is set or the library verified the certificate;
// without a callback the library's verdict stands; otherwise the context is filled and the
// callback's answer is the verdict. `lastResult` gets the context's result when it ran.
bool DecideCertificate(bool verified, bool acceptAll, CheckCertificateCallback* callback, Certificate& certificate,
                       const std::u16string& peerHost, int32_t verifyError, int32_t depth, uint32_t* lastResult);
}  // namespace Detail

}  // namespace Network
