#pragma once
// The certificate that the agent's answering side presents in SSL, and that the agent
// presents when it takes an SSL connection over: a PEM pair in the state directory, until
// the security subsystem's "UseCertificate" setting names one of its store.
//
//   STATE/server-certificate/server.pem  the certificate, then the certificates of its chain
//   STATE/server-certificate/server.key  its private key, readable by the agent's user alone
//
// Both files and their folder must be the agent's own (or root's) and writable by nobody
// else; the key must not be readable by anyone else either (platform/trusted_file.h).
#include "network/ssl/certificate.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Connectivity {

// The folder of the pair, under the state directory.
std::string ServerCredentialsFolder();

// The pair, or null when there is none or it cannot be used (`why` says which; nothing
// secret goes into it).
boost::shared_ptr<Network::SSLCredentials> LoadServerCredentials(std::string* why = nullptr);

}  // namespace Connectivity
