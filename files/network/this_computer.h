#pragma once
// How this agent describes itself to the network browsers of other computers: the answer
// datagram (files/network/browse_datagrams.h) that its acceptor returns to the computer
// query of the TCP probe.
#include "connectivity/computer_identifier.h"

#include <cstdint>
#include <map>
#include <vector>

namespace FileManagement {

struct ThisComputer {
    // The port the acceptor listens on.
    uint16_t tcpPort = 0;
    // What the acceptor offers: the capability bits of the connect-time exchange and the
    // authentication methods it takes (Connectivity::ComputerIdentifierPrivateData::peerMask).
    uint16_t attributes = 0;
    // The services reached through the acceptor, with their sharing groups.
    std::map<uint16_t, Connectivity::ServiceEntry> services;
};

// The identity number of this computer: the first 32 bits of the system's machine
// identifier (/etc/machine-id), 0 when there is none. It tells apart computers that
// carry the same name.
uint32_t ThisComputerNumber();

// The answer (format 0) with the computer's name, its identity number and `me`. False when
// the query asks for a service that is not offered, or the name cannot be read.
bool DescribeThisComputer(const ThisComputer& me, uint16_t serviceFilter, std::vector<uint8_t>& answer);

}  // namespace FileManagement
