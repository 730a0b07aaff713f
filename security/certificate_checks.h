#pragma once
// The checks of a peer's certificate that the SSL layer asks (network/ssl/certificate_check.h):
// the protocol check (the peer's own certificate carries the expected service number in
// its comment extension, "nsComment"), the checklist (members in order, the first refusal
// wins) and the trusted-root check (against the trusted-certificate folder).
//
// What a check refuses it marks in the context's result: 2 when the check could not be
// made or failed, 6 for another service number. The checks keep no state that changes and
// may be called from several connection threads at once; the trusted-root check opens the
// folder anew on every call.
#include "network/ssl/certificate_check.h"
#include "network/ssl/certificate_object.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Network {

// Accepts a certificate of the chain (depth other than 0) without looking at it, and the
// peer's own certificate when its service number is the expected one. Mandatory.
class CheckCertificateAgainstProtocol : public CheckCertificateCallback {
public:
    explicit CheckCertificateAgainstProtocol(uint32_t expected) : m_expected(expected) {}
    bool Check(Certificate& certificate, CertificateCheckContext& context) override;
    bool IsMandatory() const override { return true; }

private:
    uint32_t m_expected;
};

// Runs its members in the order added, passing over a member that is not mandatory when
// the SSL library verified the certificate (result 1). An empty list accepts. Mandatory
// when any member is.
class CheckCertificateAgainstChecklist : public CheckCertificateCallback {
public:
    void Add(const boost::shared_ptr<CheckCertificateCallback>& member) { m_members.push_back(member); }
    bool Check(Certificate& certificate, CertificateCheckContext& context) override;
    bool IsMandatory() const override;

private:
    std::vector<boost::shared_ptr<CheckCertificateCallback>> m_members;
};

// The trusted-certificate folder decides for a certificate the SSL library did not
// verify: a self-signed certificate is accepted when the folder holds it (by thumbprint);
// every other one is refused. A certificate the library verified is accepted: the SSL
// layer verifies against that same folder (TrustedCertificatesLocation). Not mandatory.
class CheckCertificateAgainstVorniteTrusted : public CheckCertificateCallback {
public:
    bool Check(Certificate& certificate, CertificateCheckContext& context) override;
};

}  // namespace Network

// The number at the start of the certificate's "nsComment" value: decimal digits after
// blanks, ending at the first other character. Throws Common::Error 0x40014 with catalogue
// text 1474 when the certificate reports no extensions, with 1475 when it has no comment
// or the comment holds no number (or one beyond 32 bits).
uint32_t ReadCertificateServiceNumber(const Network::CertificateObject& certificate);
