#pragma once
// What the security subsystem gives the SSL layer: the certificates that verify peers,
// the certificate the agent presents as a server, and the checklist of its listening side.
//
// Each is read anew whenever a stream asks, so a change of the settings or the folders
// counts from the next connection on; only the server certificate of a file is decoded
// again only when the file has changed (another file, size or time). Failures are logged,
// never thrown into the SSL layer.
#include "network/ssl/certificate.h"
#include "network/ssl/certificate_check.h"
#include "network/ssl/certificate_object.h"

#include "common/error.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace SecurityManagement {

// The DER of every certificate at TrustedCertificatesLocation(): the anchors of both ends
// of every SSL stream. None when the folder cannot be read (logged at level 1).
std::vector<std::vector<uint8_t>> ReadTrustedRoots();

// The certificate served (server_certificate.h: the one "UseCertificate" names, else the
// agent's own), with its private key. Null, and only anonymous suites are offered, when
// there is none, the setting names nothing that can be opened, or a certificate without its
// private key; the reason is logged at level 2, once until it changes.
boost::shared_ptr<Network::SSLCredentials> ReadServerCredentials();

// The same once the certificate is there: while it is being prepared (a first start issues
// it), waits until `until` or until `abandoned` says true, then reads. For the acceptor, whose
// callers may come before the agent's first certificate exists.
boost::shared_ptr<Network::SSLCredentials> AwaitServerCredentials(std::chrono::steady_clock::time_point until,
                                                                  const std::function<bool()>& abandoned);

// The checklist of the listening side: the protocol check for the service kind (35 for
// this module), then the trusted-root check.
boost::shared_ptr<Network::CheckCertificateCallback> CreateListeningChecklist(uint32_t serviceKind);

// Whether a caller that logs on with its client certificate is taken, judged by the
// listening checklist as the agent judges it when the stream is handed over: success, or
// 0x40014 saying why not (no service number, another one, not trusted here) with the
// certificate's subject as OpenSSL prints it (control characters escaped, so a subject of
// the caller's choosing cannot make a log line look like two). For the side that answers the
// connect exchange, so that it can refuse the request in the exchange, where the client
// reads it, rather than in a later handshake.
Common::Error JudgeClientCertificate(Network::CertificateObject& certificate, uint32_t serviceKind);

// Installs the roots and the server certificate into the SSL layer, and the listening
// checklist into the agent connection server.
void InstallConnectionTrust();

}  // namespace SecurityManagement
