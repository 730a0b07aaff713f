#include "security/trusted_certificates_checker.h"

#include "security/certificates/certificate_impl.h"
#include "security/security_manager.h"

#include "common/error.h"
#include "common/trace.h"

namespace SecurityManagement {

namespace {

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
    if (!IsTrustedHash(thumbprint, context.peerHost, context.service))
        return false;
    context.result = Network::kCertificateVerified;
    return true;
}

bool TrustedCertificatesChecker::IsTrustedHash(const std::vector<uint8_t>& thumbprint, const std::u16string& address,
                                               uint32_t service)
{
    if (!m_manager || thumbprint.empty())
        return false;
    std::vector<uint8_t> pinned;
    if (m_manager->GetTrustedHash(address, service, pinned).IsFailure())
        return false;
    return pinned == thumbprint;
}

boost::shared_ptr<Network::CheckCertificateCallback> CreateAccessPointCheck(SecurityManager* manager)
{
    return boost::shared_ptr<Network::CheckCertificateCallback>(new TrustedCertificatesChecker(manager));
}

}  // namespace SecurityManagement
