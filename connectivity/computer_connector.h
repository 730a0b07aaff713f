#pragma once
// The computer connector: turns a request for services at given versions on a remote
// computer into an open, authenticated stream to its agent (or tells whether one could be
// opened). It checks the services against the computer's table and picks a version for
// each, chooses the transport (the local agent pipe or TCP), negotiates encryption
// (encryption_negotiation.h), sends the connect request, runs the authentication exchange
// with the caller's authentication provider, asks for new credentials when the server
// refuses the ones it has, and tries again (docs/formats.md, "Connect-time exchange").
//
// Every stream handed out is a channel of a multiplexed Network::Session, as the agent
// expects: requests whose services may share a connection share one session per
// credentials and sharing group (computer_identifier.h); the others get a session of
// their own. A channel holds its session.
//
// Bounds: one attempt (the connect, every answer, the SSL handshakes) takes at most
// ConnectTimeoutMs; a server that keeps refusing is asked at most
// ConnectCredentialRequests times for new credentials (connector_settings.h).
#include "common/error.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/connect_messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Connectivity {

// Service ids that keep the password methods in a request with unshared services.
const uint16_t kReservedServiceA = 0x12;
const uint16_t kReservedServiceB = 0x8011;

// What one connect call works from.
struct ConnectTarget {
    std::vector<ServicePair> pairs;
    Network::SocketAddress address;
    // Service class, "/", host name.
    std::u16string principal;
    std::u16string userName;
    std::u16string password;
    // The computer's peer capability mask, and the authentication methods of one pass.
    uint32_t peerMask = 0;
    uint32_t methods = 0;
    bool authenticates = false;
    uint16_t chosenVersion = 0;
    std::vector<uint16_t> sharingGroups;
    bool hasUnsharedService = false;
    bool reservedOnly = false;
    std::string pipeName;
    bool pipeAllowed = false;
};

// Checks the triples against the computer and fills the target: 0x30431 with text 1439
// (no triples), 1438 (no address), 1440 (a service not in the table) or 1442 (no version in
// both ranges).
Common::Error PrepareTarget(ComputerIdentifierPrivateData& computer, const std::vector<ServiceTriple>& triples,
                            ConnectTarget& target);

// A stream over a channel that keeps its session alive.
std::unique_ptr<Network::StreamSocket> HoldSession(const boost::shared_ptr<Network::Session>& session,
                                                   std::unique_ptr<Network::StreamSocket> channel);

}  // namespace Connectivity
