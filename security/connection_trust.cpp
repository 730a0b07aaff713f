/*
 * Gives the SSL layer its trusted roots and server credentials, and judges client certificates for
 * the listening side. InstallConnectionTrust registers three of the functions as callbacks, so
 * their later calls come from outside. A request for server credentials resolves the location,
 * passes a one-entry cache for files, and ends in credentials or in null plus a log note. The last
 * logged reason and the cached credentials are shared between threads, each under its own mutex,
 * and neither mutex is held while a certificate is read or a message logged.
 */
#include "security/connection_trust.h"

#include "security/certificate_checks.h"
#include "security/certificates/certificate_file_store.h"
#include "security/certificates/certificate_location.h"
#include "security/server_certificate.h"
#include "security/trusted_certificates.h"

#include "connectivity/server.h"
#include "network/ssl/certificate_object_impl.h"
#include "network/ssl/ssl_stream.h"

#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"
#include "platform/directory.h"

#include <openssl/x509.h>

#include <mutex>

namespace SecurityManagement {

namespace {

const uint32_t kSource = 205;
const uint32_t kAuthenticationFailed = 0x40014;
const uint64_t kSiteClientRefused = 0x00CD010700000001ull;

// The reason the server certificate was last missing; logged again only when it changes.
std::mutex g_reasonLock;
std::u16string g_lastReason;

// The lock covers only the compare and the store, so of several threads reporting one reason a
// single one goes on to log. The cause takes no part in the comparison: the same reason with a
// different cause stays silent. Reasons A, A, B, A give three notes.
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
    // Without this, a certificate that worked in between and then failed for the old reason would
    // go unreported.
    g_lastReason.clear();
}

// The server credentials last read from a file, with what identified the file then: the
// acceptor asks for every caller, also for those that never start SSL, and reading and
// decoding the key anew each time would let a flood of connections cost the service.
struct CachedCredentials {
    std::u16string location;
    Platform::EntryInfo file;
    boost::shared_ptr<Network::SSLCredentials> credentials;
};
std::mutex g_cacheLock;
CachedCredentials g_cache;

// All five must agree. A file renamed over the old one differs by inode even if size and
// modification time match; a rewrite in place at equal length shows in the times.
bool SameFile(const Platform::EntryInfo& a, const Platform::EntryInfo& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedMs == b.modifiedMs &&
           a.changedMs == b.changedMs;
}

// What identifies the file of a "file" location now; false for other locations, which are
// read anew each time.
bool FileOf(const Network::Uri& location, Platform::EntryInfo& info)
{
    if (!Common::Text::EqualsAsciiNoCase(location.GetScheme(), "file"))
        return false;
    // An error here only means "not cacheable": ReadCredentialsAt then tries the location itself,
    // and its error is the one that gets logged.
    try {
        return Platform::GetEntryInfo(Common::WideToUtf8(CertificateLocationPath(location)), info) &&
               info.kind == Platform::EntryKind::kFile;
    } catch (const Common::Error&) {
        return false;
    }
}

boost::shared_ptr<Network::SSLCredentials> ReadCredentialsOnce(const Network::Uri& location)
{
    const std::u16string text = location.GetFullText();
    Platform::EntryInfo file;
    // Identified before it is read: if the file is replaced in between, the new content is stored
    // under the old identity, which the next call finds different and reads again. The other way
    // round, old content could be kept under the new identity.
    const bool cacheable = FileOf(location, file);
    if (cacheable) {
        std::lock_guard<std::mutex> g(g_cacheLock);
        if (g_cache.credentials && g_cache.location == text && SameFile(g_cache.file, file))
            return g_cache.credentials;
    }
    // Runs without the lock, so callers that miss together may each decode the file, and the last
    // to finish fills the cache. If it throws, the earlier entry stays.
    boost::shared_ptr<Network::SSLCredentials> credentials = ReadCredentialsAt(location);
    if (cacheable) {
        std::lock_guard<std::mutex> g(g_cacheLock);
        g_cache = CachedCredentials{text, file, credentials};
    }
    return credentials;
}

}  // namespace

std::vector<std::vector<uint8_t>> ReadTrustedRoots()
{
    // Declared outside the try, so roots collected before a failure are still returned.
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
        boost::shared_ptr<Network::SSLCredentials> credentials = ReadCredentialsOnce(*location);
        NoteCertificateFound();
        return credentials;
    } catch (const Common::Error& e) {
        NoteMissingCertificate(u"The server certificate " + location->GetFullText() + u" cannot be used", e);
    }
    return nullptr;
}

// The outcome of the wait is not looked at: after a timeout or an abandoned wait the read still
// happens, and gives null with the reason noted if there is still no certificate.
boost::shared_ptr<Network::SSLCredentials> AwaitServerCredentials(std::chrono::steady_clock::time_point until,
                                                                  const std::function<bool()>& abandoned)
{
    AwaitServerCertificate(until, abandoned);
    return ReadServerCredentials();
}

boost::shared_ptr<Network::CheckCertificateCallback> CreateListeningChecklist(uint32_t serviceKind)
{
    boost::shared_ptr<Network::CheckCertificateAgainstChecklist> checklist(
        new Network::CheckCertificateAgainstChecklist);
    // WhyRefused tests in this same order, so a check added or moved here needs its counterpart
    // there, or the text names the wrong reason.
    checklist->Add(boost::shared_ptr<Network::CheckCertificateCallback>(new Network::CheckCertificateAgainstProtocol(serviceKind)));
    checklist->Add(boost::shared_ptr<Network::CheckCertificateCallback>(new Network::CheckCertificateAgainstVorniteTrusted));
    return checklist;
}

namespace {

// Why the checklist refused the certificate, in the order its members look.
std::string WhyRefused(const Network::CertificateObject& certificate, uint32_t serviceKind)
{
    try {
        const uint32_t number = ReadCertificateServiceNumber(certificate);
        // A certificate numbered 36 offered to service 35 gives "it is for service 36, not for
        // service 35".
        if (number != serviceKind)
            return "it is for service " + std::to_string(number) + ", not for service " + std::to_string(serviceKind);
    } catch (const Common::Error&) {
        return "it names no service (no number in its \"nsComment\")";
    }
    if (certificate.IsSelfSigned())
        return "it is self-signed and not among the trusted certificates";
    const auto* impl = dynamic_cast<const Network::CertificateObjectImpl*>(&certificate);
    // Zero is OpenSSL's code for success and -1 marks a certificate class without a status, so a
    // text is added only above zero.
    const int status = impl ? impl->VerifyStatus() : -1;
    return std::string("it does not verify against the trusted certificates") +
           (status > 0 ? std::string(" (") + X509_verify_cert_error_string(status) + ")" : std::string());
}

}  // namespace

Common::Error JudgeClientCertificate(Network::CertificateObject& certificate, uint32_t serviceKind)
{
    Network::CertificateCheckContext context;
    context.depth = 0;
    context.service = serviceKind;
    // The verification result is taken over from the certificate object. For a class other than
    // CertificateObjectImpl, verifyError keeps its default.
    context.result = certificate.IsVerified() ? Network::kCertificateVerified : Network::kCertificateNotVerified;
    if (const auto* impl = dynamic_cast<const Network::CertificateObjectImpl*>(&certificate))
        context.verifyError = impl->VerifyStatus();
    if (CreateListeningChecklist(serviceKind)->Check(certificate, context))
        return Common::Error();
    return Common::Error(kSiteClientRefused, kAuthenticationFailed,
                         u"The client certificate " + certificate.GetSubjectName() + u" is refused: " +
                             Common::Utf8ToWide(WhyRefused(certificate, serviceKind)) + u".");
}

void InstallConnectionTrust()
{
    Network::SetTrustedRootsProvider(&ReadTrustedRoots);
    Network::SetServerCredentialsProvider(&ReadServerCredentials);
    Connectivity::SetTransferChecklistHook(&CreateListeningChecklist);
}

}  // namespace SecurityManagement
