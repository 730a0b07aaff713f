#pragma once
// The check of the peer's certificate on the agent's outgoing access-point connections
// (remote launch, the policy appliers): the peer's own certificate is accepted only when
// its thumbprint is pinned for the peer's address and service in the security manager's
// trusted hashes table (AddTrustedCertificate). Pinned, it is accepted whatever names it
// holds or whoever issued it; unpinned, it is refused even when it verifies. Certificates
// above the peer's own in its chain pass: the pin decides.
//
// The check is mandatory, keeps no state that changes and may serve several connections
// at once. It fails closed: a thumbprint that cannot be read (logged at level 4), a
// security manager error or a missing entry all refuse, the context's result unchanged.
// A peer whose certificate is not the one pinned for it is logged at level 3 with its
// address and both certificates' SHA-256 fingerprints ("does not match"), so that an
// operator sees a changed certificate; a peer never pinned is refused without that line.
#include "network/ssl/certificate_check.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace SecurityManagement {

class SecurityManager;

// What a manager may tell beside a pin's thumbprint: the SHA-256 digest of the certificate
// pinned, for the line that says which certificate was expected. The security manager's
// implementation tells it; a manager without it gets the pin's SHA-1 thumbprint logged.
class PinnedDigests {
public:
    virtual ~PinnedDigests() = default;
    // False when the pin has no digest (pinned before digests were kept) or none is there.
    virtual bool PinnedSha256(const std::u16string& address, uint32_t service, std::vector<uint8_t>& digest) = 0;
};

class TrustedCertificatesChecker : public Network::CheckCertificateCallback {
public:
    // The manager is not owned and must outlive the check.
    explicit TrustedCertificatesChecker(SecurityManager* manager) : m_manager(manager) {}

    bool Check(Network::Certificate& certificate, Network::CertificateCheckContext& context) override;
    bool IsMandatory() const override { return true; }
    // Whether the thumbprint is the one pinned for (address, service).
    bool IsTrustedHash(const std::vector<uint8_t>& thumbprint, const std::u16string& address, uint32_t service);

private:
    bool FindPin(const std::u16string& address, uint32_t service, std::vector<uint8_t>& pinned);

    SecurityManager* m_manager;
};

// The check every outgoing access-point connection carries, over the given manager. The
// access point's status handler (AccessPointHandlerStub) hands it to the connector.
boost::shared_ptr<Network::CheckCertificateCallback> CreateAccessPointCheck(SecurityManager* manager);

}  // namespace SecurityManagement
