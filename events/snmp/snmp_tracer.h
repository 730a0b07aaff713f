#pragma once
// snmp::SnmpTracer: a trace sink that sends each trace record at or above its threshold as
// an SNMPv2c trap (one UDP datagram) to a management station.
//
// The trap carries four variables: sysUpTime.0 (TimeTicks 0), snmpTrapOID.0 (the trap
// identifier 1.3.6.1.4.1.<kTrapEnterprise>.100.100.<source>.0), the level name under
// 1.3.6.1.4.1.<kVariableEnterprise>.100.200.1.0 and the message text under .2.0 (byte
// layout in docs/formats.md). The message text is the level letter, eight upper-case hex
// digits of (record source * 65536 + code) and ":", then the record's text without its
// markup; it is cut where the datagram would pass 65,507 bytes.
//
// The tracer has no lock: its owner calls it under its own lock, one call at a time. A
// record that reaches Trace while the same thread is already inside Trace or
// SetDestination (through the trace log) is dropped, so that the tracer never recurses.
//
// Errors (Common::Error, catalogue texts of the message catalogue):
//   0x1c0008 (2244)  the destination is not valid: CreateSnmpTracer with an empty address,
//                    one holding a character above 0x7F or one that does not resolve;
//                    GetDestination with no usable address; Trace when the host does not
//                    resolve
//   0x1c000a (2246)  Trace with a source number above 255; nothing is sent
//   0x1c0005 (2245)  Trace when the datagram cannot be sent whole
// A failed trap leaves the tracer as it was; the next record is tried anew.
#include "processor/interface.h"
#include "processor/string.h"

#include <cstdint>

namespace snmp {

namespace ErrorCode {
enum : uint32_t {
    kSendFailed = 0x1c0005,
    kInvalidDestination = 0x1c0008,
    kInvalidSource = 0x1c000a,
};
}  // namespace ErrorCode

namespace CatalogueText {
enum : uint32_t {
    kLevelError = 1314,
    kLevelInformation = 1315,
    kLevelWarning = 1316,
    kInvalidDestination = 2244,
    kSendFailed = 2245,
    kInvalidSource = 2246,
};
}  // namespace CatalogueText

class SnmpTracer : public Processor::Interface {
    PROCESSOR_INTERFACE(SnmpTracer, 51071470u)
public:
    // Resolves the address (a name or a numeric address; the empty text stores
    // 255.255.255.255) and stores it. When it does not resolve, 0x1c0008 is logged at level 4,
    // the stored destination stays as it was and the answer is false. Traps keep going to
    // the address given at creation.
    virtual bool SetDestination(const Processor::String& address) = 0;
    // The stored destination as numeric text; throws 0x1c0008 when there is none.
    virtual Processor::String GetDestination() = 0;
    // Sends the record as a trap when `level` is not below the threshold (signed).
    virtual void Trace(int32_t level, uint32_t source, uint32_t code, const Processor::String& text) = 0;
    // Empty at creation. Only the low byte of each character is sent.
    virtual Processor::String GetCommunity() = 0;
    virtual void SetCommunity(const Processor::String& community) = 0;
    // 162 at creation; the low 16 bits are the destination port.
    virtual uint32_t GetPort() = 0;
    virtual void SetPort(uint32_t port) = 0;
};

// A tracer sending to `address` (port 162, empty community) the records of level
// `threshold` and above, with `source` (0 to 255) at the end of the trap identifier. Throws
// 0x1c0008 when the address is empty, holds a character above 0x7F or does not resolve
// (the last also logged at level 4).
Processor::AutoRef<SnmpTracer> CreateSnmpTracer(int32_t threshold, uint32_t source, const Processor::String& address);

}  // namespace snmp
