#include "security/server_certificate.h"

#include "security/certificate_use.h"
#include "security/certificates/certificate_file_store.h"
#include "security/certificates/certificate_issuer.h"
#include "security/certificates/certificate_location.h"

#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/ssl/openssl_objects.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/private_entry.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace SecurityManagement {

namespace {

const uint32_t kSource = 205;
const uint32_t kKeyBits = 2048;
const int32_t kValidityDays = 3650;
const char16_t kFileName[] = u"agent.pem";

enum : uint64_t {
    kSiteNoKey = 0x00CD010600000001ull,
    kSiteSetAside = 0x00CD010600000002ull,
    kSiteDigest = 0x00CD010600000003ull,
    kSiteLookFolder = 0x00CD010600000004ull,
    kSiteLookFile = 0x00CD010600000005ull,
    kSiteNoFolder = 0x00CD010600000006ull,
};

const uint32_t kFolderMode = 0700;
const uint32_t kFileMode = 0600;

// A host name that a DNS name and the configuration syntax of the names can carry as it is.
bool IsDnsName(const std::string& name)
{
    if (name.empty() || name.size() > 253)
        return false;
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t at = path.find_last_of('/');
    return at == std::string::npos ? std::string(".") : path.substr(0, at);
}

// The certificate of the file with its key, or an error saying why it cannot serve.
Common::Error ReadUsable(const std::string& path, std::vector<uint8_t>& der)
{
    try {
        std::unique_ptr<Network::Uri> location = Network::Uri::Create(Common::Utf8ToWide("file://" + path));
        ReadCredentialsAt(*location, &der);
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

std::vector<uint8_t> Issue(const std::string& path, const std::string& hostName)
{
    std::unique_ptr<Network::KeyData> key = GenerateRsaKey(kKeyBits);
    std::vector<uint8_t> der;
    Common::Error e = IssueSelfSignedCertificate(der, *key, OwnCertificateSubject(hostName),
                                                 OwnCertificateExtensions(hostName), kValidityDays,
                                                 RandomCertificateSerial());
    if (e.IsFailure())
        throw e;
    // Written as one file, not through the folder's store, which would read every file
    // there first: one set aside beside it need not parse.
    if (!Platform::CreateDirectories(FolderOf(path))) {
        Common::Error failed(kSiteNoFolder, Network::CertificateError::kLocation, "the certificate folder cannot be made");
        failed.SetParameter("path", Common::Utf8ToWide(FolderOf(path)));
        throw failed.AttachWin32Error(Platform::GetLastError());
    }
    Network::WriteCertificateFile(path, der, key.get());
    return der;
}

std::u16string Wide(const std::string& text)
{
    return Common::Utf8ToWide(text);
}

std::u16string OwnerText(const Platform::PrivateEntryResult& r)
{
    return u"belongs to user " + Wide(std::to_string(r.ownerFound)) + u" (mode " + Wide(Platform::ModeText(r.modeFound)) +
           u"), not to the agent's user " + Wide(std::to_string(r.owner));
}

Common::Error LookFailure(uint64_t site, const std::string& path, int err)
{
    Common::Error e(site, Network::CertificateError::kCannotOpen, "the agent's certificate cannot be looked at");
    e.SetParameter("path", Wide(path));
    e.AttachWin32Error(Platform::Win32FromErrno(err));
    return e;
}

// Moves a refused entry out of the way, beside it, its name with ".broken" added (an older
// one there goes first), so that a person can still look at what it was. The line reads
// "The agent's WHAT PATH WHY; it is kept as ...". Throws when it cannot be moved: the agent
// then has no certificate rather than one that others may have read or chosen.
void SetAside(const char16_t* what, const std::string& path, const std::u16string& why,
              const Common::Error& cause = Common::Error())
{
    const std::string aside = path + ".broken";
    Platform::EntryInfo older;
    if (Platform::GetEntryInfo(aside, older)) {
        if (older.kind == Platform::EntryKind::kDirectory)
            Platform::RemoveTree(aside, false);
        else
            Platform::DeleteFile(aside);
    }
    if (!Platform::RenameFile(path, aside)) {
        Common::Error e(kSiteSetAside, Network::CertificateError::kCannotOpen,
                        "the agent's certificate cannot be used, nor moved out of the way");
        e.SetParameter("path", Wide(path));
        e.AttachWin32Error(Platform::GetLastError());
        if (cause.IsFailure())
            e.SetCause(cause);
        throw e;
    }
    Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                              u"The agent's " + std::u16string(what) + u" " + Wide(path) + u" " + why +
                                  u"; it is kept as " + Wide(aside) + u" and a new certificate is issued.");
    if (cause.IsFailure())
        Common::Trace::LogError(Common::Trace::kWarning, cause);
}

// The certificate folder as an SSH server keeps the folder of its host keys: the agent's
// own, mode 0700. One open to others is closed again; one that is no folder, or another
// user's, is set aside (a new one is made when the certificate is issued).
void KeepFolderPrivate(const std::string& folder)
{
    const Platform::PrivateEntryResult r = Platform::KeepPrivate(folder, true, kFolderMode);
    switch (r.status) {
    case Platform::PrivateEntryStatus::kMissing:
    case Platform::PrivateEntryStatus::kSafe:
        return;
    case Platform::PrivateEntryStatus::kMadeSafe:
        Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                                  u"The agent's certificate folder " + Wide(folder) + u" had mode " +
                                      Wide(Platform::ModeText(r.modeFound)) + u"; it is set back to " +
                                      Wide(Platform::ModeText(kFolderMode)) + u".");
        return;
    case Platform::PrivateEntryStatus::kWrongKind:
        return SetAside(u"certificate folder", folder, u"is " + Wide(r.kind) + u", not a folder");
    case Platform::PrivateEntryStatus::kNotOwned:
        return SetAside(u"certificate folder", folder, OwnerText(r));
    case Platform::PrivateEntryStatus::kFailed:
        throw LookFailure(kSiteLookFolder, folder, r.err);
    }
}

// The same for the file, which holds the private key: the agent's own, mode 0600. True when
// there is a file to read.
bool KeepFilePrivate(const std::string& path)
{
    const Platform::PrivateEntryResult r = Platform::KeepPrivate(path, false, kFileMode);
    switch (r.status) {
    case Platform::PrivateEntryStatus::kMissing:
        return false;
    case Platform::PrivateEntryStatus::kSafe:
        return true;
    case Platform::PrivateEntryStatus::kMadeSafe:
        Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                                  u"The agent's certificate " + Wide(path) + u", which holds its private key, had mode " +
                                      Wide(Platform::ModeText(r.modeFound)) + u"; it is set back to " +
                                      Wide(Platform::ModeText(kFileMode)) + u".");
        return true;
    case Platform::PrivateEntryStatus::kWrongKind:
        SetAside(u"certificate", path, u"is " + Wide(r.kind) + u", not a file");
        return false;
    case Platform::PrivateEntryStatus::kNotOwned:
        SetAside(u"certificate", path, OwnerText(r));
        return false;
    case Platform::PrivateEntryStatus::kFailed:
        break;
    }
    throw LookFailure(kSiteLookFile, path, r.err);
}

void LogFingerprint(const std::u16string& location, const std::vector<uint8_t>& der)
{
    Common::Trace::LogMessage(Common::Trace::kInformation, kSource, 0,
                              u"The agent serves TLS with the certificate " + location +
                                  u", SHA-256 fingerprint " + Common::Utf8ToWide(Sha256Fingerprint(der)) + u".");
}

}  // namespace

std::string OwnCertificatePath()
{
    return Platform::StateDirectory() + "/certificate/" + Common::WideToUtf8(kFileName);
}

std::u16string OwnCertificateLocation()
{
    return Common::Utf8ToWide("file://" + OwnCertificatePath());
}

std::unique_ptr<Network::Uri> ServerCertificateLocation()
{
    std::unique_ptr<Network::Uri> chosen = GetUseCertificateLocation();
    if (chosen)
        return chosen;
    if (!Platform::FileExists(OwnCertificatePath()))
        return nullptr;
    return Network::Uri::Create(OwnCertificateLocation());
}

boost::shared_ptr<Network::SSLCredentials> ReadCredentialsAt(const Network::Uri& location, std::vector<uint8_t>* der)
{
    std::unique_ptr<Network::CertificateObject> certificate = Network::OpenCertificateStore(&location);
    std::unique_ptr<Network::KeyData> key = certificate->HasPrivateKey() ? certificate->GetPrivateKey() : nullptr;
    std::vector<uint8_t> keyDer;
    if (!key || !key->GetKey(keyDer))
        throw Common::Error(kSiteNoKey, Network::CertificateError::kNoPrivateKey, "the certificate has no private key")
            .SetParameter("location", location.GetFullText());
    std::vector<uint8_t> leaf;
    certificate->GetEncoded(leaf);
    boost::shared_ptr<Network::SSLCredentials> credentials;
    try {
        credentials = Network::SSLCredentials::FromDer(leaf, keyDer);
    } catch (...) {
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        throw;
    }
    OPENSSL_cleanse(keyDer.data(), keyDer.size());
    if (der)
        *der = std::move(leaf);
    return credentials;
}

Network::SubjectEntries OwnCertificateSubject(const std::string& hostName)
{
    return {{"CN", IsDnsName(hostName) ? hostName : std::string("localhost")}};
}

Network::ExtensionList OwnCertificateExtensions(const std::string& hostName)
{
    std::string names;
    if (IsDnsName(hostName) && hostName != "localhost")
        names = "DNS:" + hostName + ",";
    names += "DNS:localhost,IP:127.0.0.1,IP:::1";
    return {{"basicConstraints", "critical,CA:FALSE"},
            {"keyUsage", "critical,digitalSignature,keyEncipherment"},
            {"extendedKeyUsage", "serverAuth"},
            {"subjectKeyIdentifier", "hash"},
            {"subjectAltName", names}};
}

std::vector<uint8_t> EnsureOwnCertificate(const std::string& path, const std::string& hostName)
{
    // The folder first: once it is the agent's alone, no one else can swap the file in it.
    KeepFolderPrivate(FolderOf(path));
    std::vector<uint8_t> der;
    if (KeepFilePrivate(path)) {
        Common::Error unusable = ReadUsable(path, der);
        if (unusable.IsSuccess())
            return der;
        SetAside(u"certificate", path, u"cannot be used", unusable);
    }
    return Issue(path, hostName);
}

void PrepareServerCertificate()
{
    try {
        std::unique_ptr<Network::Uri> chosen = GetUseCertificateLocation();
        if (chosen) {
            std::vector<uint8_t> der;
            ReadCredentialsAt(*chosen, &der);
            LogFingerprint(chosen->GetFullText(), der);
            return;
        }
        std::string host;
        Platform::HostName(host);
        LogFingerprint(OwnCertificateLocation(), EnsureOwnCertificate(OwnCertificatePath(), host));
    } catch (const Common::Error& e) {
        Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                                  u"The agent has no server certificate: only clients that ask for anonymous "
                                  u"suites are served.");
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (const std::exception&) {
        Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                                  u"The agent has no server certificate: only clients that ask for anonymous "
                                  u"suites are served.");
    }
}

namespace {

// The preparation of the certificate served, on a thread of its own so that the service's
// listeners do not wait for a key to be made. While it runs, this process holds the lock
// file STATE/certificate.lock (exclusively) and the acceptor's callers that ask for TLS wait
// for its end. Never destroyed: its thread may still run when the process's statics go, and
// it is joined at the service's stop.
class Preparation {
public:
    static Preparation& Get()
    {
        static Preparation* made = new Preparation;
        return *made;
    }

    void HoldLock()
    {
        std::lock_guard<std::mutex> g(m_lock);
        HoldLockLocked();
    }

    void Start()
    {
        Finish();
        std::unique_lock<std::mutex> g(m_lock);
        HoldLockLocked();
        m_running = true;
        try {
            m_thread = std::thread([this] { Run(); });
            return;
        } catch (const std::system_error&) {
        }
        // No thread to be had: prepared here, as the start always did.
        g.unlock();
        Run();
    }

    // Waits for the thread, for a minute at most: a key is made in well under that, and a
    // stop that waited for ever would be worse than the thread left to end by itself.
    void Finish()
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (!m_thread.joinable())
            return;
        if (!m_done.wait_for(g, std::chrono::seconds(60), [this] { return !m_running; })) {
            m_thread.detach();
            Common::Trace::LogMessage(Common::Trace::kError, kSource, 0,
                                      u"The preparation of the agent's server certificate did not end within 60 s; "
                                      u"the service stops without waiting for it.");
            return;
        }
        std::thread ended = std::move(m_thread);
        g.unlock();
        ended.join();
    }

    bool Running()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_running;
    }

    // Waits at most until `until` for this process's preparation to end; true when none runs.
    bool WaitUntil(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_done.wait_until(g, until, [this] { return !m_running; });
    }

private:
    void HoldLockLocked()
    {
        const std::string path = CertificateLockPath();
        if (m_fileLock.Held() && m_lockPath == path)
            return;
        m_fileLock.Unlock();
        // Another holder can only be one that waits for the certificate too (a second
        // process on the state directory cannot be, the host's own lock keeps it out): the
        // preparation goes on without.
        m_lockPath = m_fileLock.TryLock(path, true) ? path : std::string();
    }

    void Run()
    {
        PrepareServerCertificate();
        // Its crypto state goes now: a thread left to end by itself may still be on its way
        // out when the process cleans the library up.
        OPENSSL_thread_stop();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_running = false;
            m_fileLock.Unlock();
            m_lockPath.clear();
        }
        m_done.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_done;
    std::thread m_thread;
    bool m_running = false;
    Platform::FileLock m_fileLock;
    std::string m_lockPath;
};

}  // namespace

std::string CertificateLockPath()
{
    return Platform::StateDirectory() + "/certificate.lock";
}

void HoldServerCertificateLock()
{
    Preparation::Get().HoldLock();
}

void StartServerCertificate()
{
    Preparation::Get().Start();
}

void FinishServerCertificate()
{
    Preparation::Get().Finish();
}

bool ServerCertificatePending()
{
    if (Preparation::Get().Running())
        return true;
    Platform::FileLock probe;
    if (probe.TryLock(CertificateLockPath(), false))
        return false;
    return Platform::GetLastError() == Platform::kErrorLockViolation;
}

bool AwaitServerCertificate(std::chrono::steady_clock::time_point until, const std::function<bool()>& abandoned)
{
    const auto step = std::chrono::milliseconds(20);
    for (;;) {
        if (!ServerCertificatePending())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || (abandoned && abandoned()))
            return false;
        // This process's own preparation says when it ends; another's lock is looked at again.
        if (Preparation::Get().Running())
            Preparation::Get().WaitUntil(std::min(until, now + step));
        else
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, step));
    }
}

std::vector<uint8_t> Sha256Digest(const std::vector<uint8_t>& der)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw Common::Error(kSiteDigest, Network::CertificateError::kOpenSsl, "no SHA-256 digest");
    return std::vector<uint8_t>(digest, digest + size);
}

std::string Sha256Fingerprint(const std::vector<uint8_t>& der)
{
    return FingerprintText(Sha256Digest(der));
}

std::string FingerprintText(const std::vector<uint8_t>& digest)
{
    const std::string hex = Network::ToHexText(digest);
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i)
            text += ':';
        text.append(hex, i, 2);
    }
    return text;
}

}  // namespace SecurityManagement
