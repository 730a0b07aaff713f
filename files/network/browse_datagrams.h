#pragma once
// The datagrams of the network computer browser (docs/formats.md, "Network browsing
// datagrams"): the query that asks agents to describe themselves and the answer that an
// agent sends back, over UDP or inside the reply to the TCP probe. All integers are
// little-endian.
//
//   query   u16 0xE537, u16 2, u16 service filter (0: any service)
//   answer  u16 (not read), u16 format (0: header of 20 bytes, 1: of 24), u16 TCP port
//           of the agent, u16 attribute word, u32 identity number, u16 name offset, u16
//           name length (UTF-16 code units), u16 service-table offset, u16 entry count;
//           format 1 adds three bytes kept as they are and one byte not read. The name
//           (UTF-16LE, not terminated) and the table (6-byte entries: u16 service, u16
//           first value, u16 second value) lie where the header says; an entry of service
//           0xFFFF separates groups of services.
//
// The reader checks every offset and count against the datagram before it reads, so any
// bytes from the network are safe to hand it.
#include "connectivity/computer_identifier.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace FileManagement {

const size_t kQueryDatagramSize = 6;
const size_t kAnswerHeaderSize = 20;
const size_t kAnswerHeaderSizeFormat1 = 24;
// An entry with this service number starts the next group of services.
const uint16_t kServiceGroupSeparator = 0xFFFF;

struct BrowseServiceEntry {
    uint16_t service = 0;
    uint16_t first = 0;
    uint16_t second = 0;
};

struct ComputerAnswer {
    uint16_t format = 0;
    uint16_t tcpPort = 0;
    uint16_t attributes = 0;
    uint32_t identity = 0;
    std::u16string name;
    // In the datagram's order, separators included.
    std::vector<BrowseServiceEntry> services;
    // Format 1 only.
    uint8_t extension[3] = {0, 0, 0};
};

std::vector<uint8_t> WriteQueryDatagram(uint16_t serviceFilter);

// False, with `answer` unspecified, when the datagram is shorter than 20 bytes, of another
// format than 0 or 1, or its service table or name does not lie inside it after the header.
bool ReadAnswerDatagram(const uint8_t* data, size_t size, ComputerAnswer& answer);
// The header, the name, then the table (format 1: the three bytes and a zero byte in the
// header). Empty when the datagram would not fit 16-bit offsets or the format is not 0 or 1.
std::vector<uint8_t> WriteAnswerDatagram(const ComputerAnswer& answer);

// True when an entry that is not a separator carries the service.
bool ListsService(const ComputerAnswer& answer, uint16_t service);

// The service table of a computer record: each entry under its service number with the
// group number that the separators before it give (0 at first, counted modulo 65536); a
// later entry of the same number replaces an earlier one.
std::map<uint16_t, Connectivity::ServiceEntry> ServiceTableOf(const std::vector<BrowseServiceEntry>& entries);
// The entries that give back the table: services in ascending group, separators between.
std::vector<BrowseServiceEntry> ServiceEntriesOf(const std::map<uint16_t, Connectivity::ServiceEntry>& table);

}  // namespace FileManagement
