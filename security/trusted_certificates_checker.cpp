/*
 * Decides whether a peer's certificate is the one pinned for its address and service. Check
 * computes the thumbprint, fetches the pin from the security manager through FindPin and compares
 * the two; IsTrustedHash makes the same comparison for a thumbprint the caller already has. A
 * mismatch is logged with both fingerprints before the refusal.
 */
#include "security/trusted_certificates_checker.h"

#include "security/certificates/certificate_impl.h"
#include "security/security_manager.h"
#include "security/server_certificate.h"

#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"

namespace SecurityManagement {

namespace {

const uint32_t kSource = 205;

// A certificate of our own class hashes itself; another implementation is encoded to DER and
// rebuilt as one that can. Errors pass to Check, which refuses.
void ThumbprintOf(const Network::Certificate& certificate, std::vector<uint8_t>& thumbprint)
{
    if (const auto* object = dynamic_cast<const Network::CertificateObject*>(&certificate)) {
        object->GetHash(thumbprint);
        return;
    }
    std::vector<uint8_t> der;
    certificate.GetEncoded(der);
    Network::CreateStoreCertificate(der)->GetHash(thumbprint);
}

void LogMismatch(SecurityManager* manager, const Network::Certificate& certificate, const std::u16string& address,
                 uint32_t service, const std::vector<uint8_t>& pinned)
{
    std::u16string presented;
    // A digest that fails must not suppress the warning, so a substitute text takes its place.
    try {
        std::vector<uint8_t> der;
        certificate.GetEncoded(der);
        presented = u"SHA-256 fingerprint " + Common::Utf8ToWide(Sha256Fingerprint(der));
    } catch (const Common::Error&) {
        presented = u"a certificate whose digest cannot be computed";
    }
    std::vector<uint8_t> digest;
    // A cast across to a separate interface: null when the manager is null or does not implement
    // it, and then the pinned thumbprint is printed.
    auto* digests = dynamic_cast<PinnedDigests*>(manager);
    const std::u16string expected = digests && digests->PinnedSha256(address, service, digest)
                                        ? u"SHA-256 fingerprint " + Common::Utf8ToWide(FingerprintText(digest))
                                        : u"SHA-1 thumbprint " + Common::Utf8ToWide(FingerprintText(pinned));
    Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                              u"The certificate that " + address + u" presents for service " +
                                  Common::Utf8ToWide(std::to_string(service)) +
                                  u" does not match the one pinned for it, and the connection is refused: pinned " +
                                  expected + u", presented " + presented + u".");
}

}  // namespace

bool TrustedCertificatesChecker::Check(Network::Certificate& certificate, Network::CertificateCheckContext& context)
{
    // Only the peer's own certificate is pinned; those above it leave the decision to it.
    if (context.depth != 0)
        return true;
    std::vector<uint8_t> thumbprint;
    try {
        ThumbprintOf(certificate, thumbprint);
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kError, e);
        return false;
    }
    std::vector<uint8_t> pinned;
    // An empty thumbprint is refused before the comparison, because a pin whose stored text did
    // not decode is empty as well and the two would be equal.
    if (thumbprint.empty() || !FindPin(context.peerHost, context.service, pinned))
        return false;
    if (pinned != thumbprint) {
        LogMismatch(m_manager, certificate, context.peerHost, context.service, pinned);
        return false;
    }
    // Set only after a full match, so every refusal leaves the result as the caller passed it.
    context.result = Network::kCertificateVerified;
    return true;
}

bool TrustedCertificatesChecker::IsTrustedHash(const std::vector<uint8_t>& thumbprint, const std::u16string& address,
                                               uint32_t service)
{
    std::vector<uint8_t> pinned;
    return !thumbprint.empty() && FindPin(address, service, pinned) && pinned == thumbprint;
}

bool TrustedCertificatesChecker::FindPin(const std::u16string& address, uint32_t service, std::vector<uint8_t>& pinned)
{
    // Without a manager nothing counts as pinned.
    return m_manager && m_manager->GetTrustedHash(address, service, pinned).IsSuccess();
}

boost::shared_ptr<Network::CheckCertificateCallback> CreateAccessPointCheck(SecurityManager* manager)
{
    return boost::shared_ptr<Network::CheckCertificateCallback>(new TrustedCertificatesChecker(manager));
}

}  // namespace SecurityManagement
