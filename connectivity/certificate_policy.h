#pragma once
// The certificate check that every SSL start of the computer connector uses: it applies
// the local encryption options (whether certificate authentication is on, whether
// self-signed certificates are trusted), requires the server's own certificate to name the
// computer's host, and lets extra checks of the caller accept or refuse.
//
// The policy is mandatory: the SSL layer asks it for every certificate of the peer's chain,
// also those that the library verified, so that a certificate from a trusted authority for
// another host is refused too. Its decision for one certificate:
//   - certificate authentication off: every certificate counts as verified;
//   - verified by the library: the host name must match (a mismatch is refused outright
//     when no extra check is set, and left to the extra checks otherwise);
//   - self-signed (library error 18 or 19) with "TrustSelfSigned": counts as verified when
//     the host name matches; otherwise as for any unverified certificate;
//   - not verified: refused, unless extra checks are set and every one of them accepts.
// Extra checks that are not mandatory are not asked about a verified certificate.
//
// The extra checks are not owned: each must outlive every SSL stream the policy serves
// (the connector's callers keep theirs for the whole connect).
#include "network/network_settings.h"
#include "network/ssl/certificate_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Connectivity {

// The library's codes of a self-signed certificate and of a self-signed one in the chain.
enum : int32_t {
    kVerifyErrorSelfSigned = 18,
    kVerifyErrorSelfSignedInChain = 19,
};

class PolicyBasedCallback : public Network::CheckCertificateCallback {
public:
    // Copies the options as they stand now, the expected host name and the service id
    // (the only service of the connect request, or 0xFFFF).
    PolicyBasedCallback(const Network::EncryptionOptions& options, const std::u16string& hostName,
                        uint32_t serviceId);

    // Appends an extra check (null is ignored).
    void AddCallback(Network::CheckCertificateCallback* callback);

    bool Check(Network::Certificate& certificate, Network::CertificateCheckContext& context) override;
    bool IsMandatory() const override { return true; }

    const std::u16string& HostName() const { return m_hostName; }
    uint32_t ServiceId() const { return m_serviceId; }

private:
    // Asks each extra check in order; false as soon as one refuses.
    bool RunExtraChecks(Network::Certificate& certificate, Network::CertificateCheckContext& context);

    Network::EncryptionOptions m_options;
    std::vector<Network::CheckCertificateCallback*> m_extra;
    Network::CheckCertificateAgainstHostname m_hostCheck;
    std::u16string m_hostName;
    uint32_t m_serviceId;
};

}  // namespace Connectivity
