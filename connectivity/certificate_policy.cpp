/*
 * Decides whether a peer certificate is accepted by combining the verification result already in
 * the context, a host-name check, the self-signed option and the callbacks added by the caller.
 * Check settles context.result first and then runs the callbacks, which can still refuse.
 */
#include "connectivity/certificate_policy.h"

namespace Connectivity {

PolicyBasedCallback::PolicyBasedCallback(const Network::EncryptionOptions& options, const std::u16string& hostName,
                                         uint32_t serviceId)
    : m_options(options), m_hostName(hostName), m_serviceId(serviceId)
{
}

// Only the pointer is kept, so a callback must outlive the last Check. Null is ignored.
void PolicyBasedCallback::AddCallback(Network::CheckCertificateCallback* callback)
{
    if (callback)
        m_extra.push_back(callback);
}

bool PolicyBasedCallback::RunExtraChecks(Network::Certificate& certificate, Network::CertificateCheckContext& context)
{
    // Callbacks run in the order added and the first refusal ends the loop. The result is read
    // again each time, so a callback that sets it to verified makes later optional ones be
    // skipped. An empty list yields true, which is why Check tests for that itself before relying
    // on callbacks alone.
    for (Network::CheckCertificateCallback* check : m_extra) {
        if (context.result == Network::kCertificateVerified && !check->IsMandatory())
            continue;
        if (!check->Check(certificate, context))
            return false;
    }
    return true;
}

bool PolicyBasedCallback::Check(Network::Certificate& certificate, Network::CertificateCheckContext& context)
{
    context.peerHost = m_hostName;
    context.service = m_serviceId;

    // With certificate authentication off, every certificate counts as verified.
    if (m_options.ClientCertificateAuthentication == 0) {
        context.result = Network::kCertificateVerified;
        return RunExtraChecks(certificate, context);
    }

    // Read before the host-name check, which may overwrite context.result.
    const bool verified = context.result == Network::kCertificateVerified;
    const bool selfSigned =
        context.verifyError == kVerifyErrorSelfSigned || context.verifyError == kVerifyErrorSelfSignedInChain;
    // The host-name check marks a mismatch with result 4 itself.
    const bool nameMatches = m_hostCheck.Check(certificate, context);
    if (!nameMatches) {
        // A certificate for another host: only the caller's own checks may still take it.
        if (m_extra.empty())
            return false;
        return RunExtraChecks(certificate, context);
    }
    if (verified)
        return RunExtraChecks(certificate, context);
    if (selfSigned && m_options.TrustSelfSigned != 0) {
        context.result = Network::kCertificateVerified;
        return RunExtraChecks(certificate, context);
    }
    // With the result not verified, optional callbacks run too, and each must accept.
    context.result = Network::kCertificateNotVerified;
    if (m_extra.empty())
        return false;
    return RunExtraChecks(certificate, context);
}

}  // namespace Connectivity
