#include "security/connection_trust.h"

#include "security/certificate_checks.h"
#include "security/certificates/certificate_location.h"
#include "security/server_certificate.h"
#include "security/trusted_certificates.h"

#include "connectivity/server.h"
#include "network/ssl/ssl_stream.h"

#include "common/error.h"
#include "common/trace.h"

#include <mutex>

namespace SecurityManagement {

namespace {

const uint32_t kSource = 205;

// The reason the server certificate was last missing; logged again only when it changes.
std::mutex g_reasonLock;
std::u16string g_lastReason;

void NoteMissingCertificate(const std::u16string& reason, const Common::Error& cause)
{
    {
        std::lock_guard<std::mutex> g(g_reasonLock);
        if (reason == g_lastReason)
            return;
        g_lastReason = reason;
    }
    Common::Trace::LogMessage(Common::Trace::kInformation, kSource, 0,
                              reason + u": only clients that ask for anonymous suites are served.");
    if (cause.IsFailure())
        Common::Trace::LogError(Common::Trace::kInformation, cause);
}

void NoteCertificateFound()
{
    std::lock_guard<std::mutex> g(g_reasonLock);
    g_lastReason.clear();
}

}  // namespace

std::vector<std::vector<uint8_t>> ReadTrustedRoots()
{
    std::vector<std::vector<uint8_t>> roots;
    try {
        Network::Uri location(TrustedCertificatesLocation());
        std::unique_ptr<Network::CertificateFolder> folder = Network::OpenCertificateFolder(&location, false, true);
        std::unique_ptr<Network::CertIterator<Network::CertificateObject>> all = folder->EnumerateCertificates();
        for (; all->IsValid(); all->Next()) {
            std::vector<uint8_t> der;
            all->Current()->GetEncoded(der);
            roots.push_back(std::move(der));
        }
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
    return roots;
}

boost::shared_ptr<Network::SSLCredentials> ReadServerCredentials()
{
    std::unique_ptr<Network::Uri> location;
    try {
        location = ServerCertificateLocation();
    } catch (const Common::Error& e) {
        NoteMissingCertificate(u"The setting \"UseCertificate\" is no location", e);
        return nullptr;
    }
    if (!location) {
        NoteMissingCertificate(u"No server certificate is set (\"UseCertificate\") and the agent has none of its own",
                               Common::Error());
        return nullptr;
    }
    try {
        boost::shared_ptr<Network::SSLCredentials> credentials = ReadCredentialsAt(*location);
        NoteCertificateFound();
        return credentials;
    } catch (const Common::Error& e) {
        NoteMissingCertificate(u"The server certificate " + location->GetFullText() + u" cannot be used", e);
    }
    return nullptr;
}

boost::shared_ptr<Network::CheckCertificateCallback> CreateListeningChecklist(uint32_t serviceKind)
{
    boost::shared_ptr<Network::CheckCertificateAgainstChecklist> checklist(
        new Network::CheckCertificateAgainstChecklist);
    checklist->Add(boost::shared_ptr<Network::CheckCertificateCallback>(new Network::CheckCertificateAgainstProtocol(serviceKind)));
    checklist->Add(boost::shared_ptr<Network::CheckCertificateCallback>(new Network::CheckCertificateAgainstVorniteTrusted));
    return checklist;
}

void InstallConnectionTrust()
{
    Network::SetTrustedRootsProvider(&ReadTrustedRoots);
    Network::SetServerCredentialsProvider(&ReadServerCredentials);
    Connectivity::SetTransferChecklistHook(&CreateListeningChecklist);
}

}  // namespace SecurityManagement
