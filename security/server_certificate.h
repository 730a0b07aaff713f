#pragma once
// The certificate the agent serves TLS with: the one "UseCertificate" names (certificate_use.h)
// or, when that names none, the agent's own, which the agent issues itself at the first start
// that finds none, so that its clients' sessions are encrypted and a client can check whom it
// reaches without any set-up.
//
// The agent's own certificate is one file, STATE/certificate/agent.pem (mode 0600 in a folder
// of mode 0700, docs/formats.md "Certificate files"): its unencrypted private key and then the
// certificate, readable by the service's account alone. The certificate is self-signed with
// SHA-256 for a new 2048-bit RSA key, valid for ten years from the day before it was issued;
// its subject is "CN=" this machine's host name; its subject alternative names are the host
// name, "localhost", 127.0.0.1 and ::1, so that a client that trusts it alone and checks the
// host name reaches the agent by any of them; it is for server authentication only (not an
// authority). A host name that is no DNS name (characters other than letters, digits, "-",
// "." and "_") is left out of the names, and the subject is then "CN=localhost".
//
// The file and its folder are kept as an SSH server keeps its host keys. A folder of the
// agent's user with other bits than 0700, or a file of its user with other bits than 0600,
// is set back to those modes, logged with the mode found. Anything else there is set aside
// and a new certificate issued: a file that is no regular file (a folder, a link, a FIFO),
// another user's, or one that holds no usable certificate with its key is renamed to
// STATE/certificate/agent.pem.broken; a certificate folder that is no folder, or another
// user's, to STATE/certificate.broken (an older one is replaced in both cases). Each is
// logged at level 3 with its path and what was found: the bytes are kept for a person, and
// the agent goes on neither without a certificate nor with one that others may have read.
//
// Each start logs the SHA-256 fingerprint of the certificate served, at level 2, for the
// operators who pin it on the machines that call this one, once the certificate is there:
// the start issues it off its own path (StartServerCertificate below).
#include "fs/uri/uri.h"
#include "network/ssl/certificate.h"
#include "network/ssl/certificate_object.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SecurityManagement {

// STATE/certificate/agent.pem, and its location "file://" + that path.
std::string OwnCertificatePath();
std::u16string OwnCertificateLocation();

// The location of the certificate served: what "UseCertificate" names, else the agent's own
// when its file is there; null when neither. Throws the location parser's error for a
// "UseCertificate" that is no location.
std::unique_ptr<Network::Uri> ServerCertificateLocation();

// The certificate at the location with its private key, as the SSL layer takes it, and its
// DER when asked. Throws Common::Error: the store's errors, 0x303f0 when the certificate has
// no private key, 0x30002 when the key is not the certificate's.
boost::shared_ptr<Network::SSLCredentials> ReadCredentialsAt(const Network::Uri& location,
                                                             std::vector<uint8_t>* der = nullptr);

// The preparation of every service start: issues the agent's own certificate when
// "UseCertificate" names none and no usable one is there, then logs the fingerprint of the
// certificate served (or, at level 3, why there is none). Throws nothing.
void PrepareServerCertificate();

// The preparation off the start path. Making a key takes longer than all else the start
// does, and the service's listeners need not wait for it: StartServerCertificate (the
// service-start step) runs PrepareServerCertificate on a thread of its own and returns;
// FinishServerCertificate (the service-stop step, and any next start) waits for it, a
// minute at most. While it runs the process holds the lock file STATE/certificate.lock
// exclusively; HoldServerCertificateLock takes it already when the module is entered,
// before the host starts the acceptor, so that no caller comes between.
void HoldServerCertificateLock();
void StartServerCertificate();
void FinishServerCertificate();
std::string CertificateLockPath();

// Whether the certificate is being prepared, by this process or by another that holds the
// lock file. Those who serve it (the acceptor, GetServerCertificate) wait for the end with
// AwaitServerCertificate, until `until` or until `abandoned` says true (asked every 20 ms);
// true when no preparation runs any more. Throws nothing.
bool ServerCertificatePending();
bool AwaitServerCertificate(std::chrono::steady_clock::time_point until,
                            const std::function<bool()>& abandoned = nullptr);

// The DER of the usable certificate at `path` (a file of the form above), issued anew for
// `hostName` when there is none; a file or folder that cannot be used is set aside first
// (beside it, its name with ".broken" added). Throws Common::Error when no certificate can
// be issued or stored, or what was refused cannot be moved out of the way (it is then left
// as it is).
std::vector<uint8_t> EnsureOwnCertificate(const std::string& path, const std::string& hostName);

// The names and extensions the agent's own certificate is issued with.
Network::SubjectEntries OwnCertificateSubject(const std::string& hostName);
Network::ExtensionList OwnCertificateExtensions(const std::string& hostName);

// The SHA-256 digest of the DER in the form openssl prints it: upper-case hexadecimal byte
// pairs joined by ":" ("AB:01:...", 95 characters).
std::string Sha256Fingerprint(const std::vector<uint8_t>& der);
// The 32 bytes of that digest; throws Common::Error 0x30411 when OpenSSL gives none.
std::vector<uint8_t> Sha256Digest(const std::vector<uint8_t>& der);
// A digest in the form above.
std::string FingerprintText(const std::vector<uint8_t>& digest);

}  // namespace SecurityManagement
