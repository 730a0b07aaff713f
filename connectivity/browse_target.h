#pragma once
// The record a service browser is made from: one computer, named by a host name or
// address, with the credentials and the client certificates to use there. The service
// browser of the binding layer and the computer opening of the connection layer both take
// it, so it lives here, below both.
#include "network/ssl/certificate.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace Binding {

struct BrowseTarget {
    // A computer name or address.
    std::string host;
    std::u16string user;
    std::u16string password;
    // 0: the default port.
    uint32_t port = 0;
    // The client certificate to present, by service kind.
    std::map<uint32_t, boost::shared_ptr<Network::SSLCredentials>> clientObjects;
};

}  // namespace Binding
