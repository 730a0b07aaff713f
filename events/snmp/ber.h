#pragma once
// The few BER forms (ITU-T X.690) that an SNMPv2c trap needs, written by hand: INTEGER and
// the application integers (TimeTicks), OCTET STRING, OBJECT IDENTIFIER and constructed
// values (SEQUENCE, the PDU). Lengths are always in the definite form: one octet below 128,
// otherwise 0x80 plus the number of length octets, then the length most significant octet
// first (0x81 nn up to 255, 0x82 hh ll up to 65535). Writing only; nothing here reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Snmp {
namespace Ber {

typedef std::vector<uint8_t> Bytes;

enum Tag : uint8_t {
    kInteger = 0x02,
    kOctetString = 0x04,
    kObjectIdentifier = 0x06,
    kSequence = 0x30,
    kTimeTicks = 0x43,
    kTrapPdu = 0xA7,  // SNMPv2-Trap-PDU, context-specific constructed 7
};

// The octets of a definite length.
void AppendLength(Bytes& out, size_t length);
// An integer of the tag, in the fewest two's-complement octets (0 gives 02 01 00).
void AppendInteger(Bytes& out, uint8_t tag, int32_t value);
void AppendOctetString(Bytes& out, const std::string& bytes);
// Arcs as X.690 8.19: the first two combined as 40 * X + Y, every subidentifier in base 128,
// most significant group first, bit 0x80 on all groups but the last. Fewer than two arcs
// are completed with zeros, so that the value stays well formed.
void AppendObjectIdentifier(Bytes& out, const std::vector<uint32_t>& arcs);
// Puts the tag and the length of everything from `start` to the end in front of it.
void Wrap(Bytes& out, size_t start, uint8_t tag);

}  // namespace Ber
}  // namespace Snmp
