#include "security/server_certificate.h"

#include "security/certificate_use.h"
#include "security/certificates/certificate_issuer.h"
#include "security/certificates/certificate_location.h"

#include "common/error.h"
#include "common/text.h"
#include "common/trace.h"
#include "network/ssl/openssl_objects.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/state_dir.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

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
};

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

std::string FileNameOf(const std::string& path)
{
    const size_t at = path.find_last_of('/');
    return at == std::string::npos ? path : path.substr(at + 1);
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
    std::unique_ptr<Network::Uri> folder = Network::Uri::Create(Common::Utf8ToWide("file://" + FolderOf(path) + "/"));
    const std::u16string name = Common::Utf8ToWide(FileNameOf(path));
    Network::OpenCertificateFolder(folder.get(), true, false)->AddCertificate(der, key.get(), name.c_str());
    return der;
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
    std::vector<uint8_t> der;
    if (Platform::FileExists(path)) {
        Common::Error unusable = ReadUsable(path, der);
        if (unusable.IsSuccess())
            return der;
        const std::string aside = FolderOf(FolderOf(path)) + "/" + FileNameOf(path) + ".broken";
        if (!Platform::RenameFile(path, aside)) {
            Common::Error e(kSiteSetAside, Network::CertificateError::kCannotOpen,
                            "the agent's certificate cannot be used, nor moved out of the way");
            e.SetParameter("path", Common::Utf8ToWide(path));
            throw e.SetCause(unusable);
        }
        Common::Trace::LogMessage(Common::Trace::kWarning, kSource, 0,
                                  u"The agent's certificate " + Common::Utf8ToWide(path) +
                                      u" cannot be used; it is kept as " + Common::Utf8ToWide(aside) +
                                      u" and a new one is issued.");
        Common::Trace::LogError(Common::Trace::kWarning, unusable);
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
