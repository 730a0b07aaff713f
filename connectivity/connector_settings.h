#pragma once
// Settings of outgoing connections to remote computers, read from the registry (HKLM
// "SOFTWARE\Vornite\Connectivity") each time a connection is attempted. A missing value,
// or one of another type, gives the default.
#include <cstddef>
#include <cstdint>

namespace Connectivity {

// "ConnectTimeout": seconds that one connection attempt may take in all, from the TCP
// connect to the last answer of the authentication, the SSL handshakes included (default
// 30, at least 1).
uint32_t ConnectTimeoutMs();
// "ConnectFrameLimit": the largest frame of the connect-time exchange a reader takes, in
// bytes (default 65536; at least 16, at most 16 MiB).
size_t ConnectFrameLimit();
// "ConnectCredentialRequests": how often one connect asks for new credentials after the
// server refused the ones it had (default 3; 0 never asks).
uint32_t ConnectCredentialRequests();

}  // namespace Connectivity
