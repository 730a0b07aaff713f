#pragma once
// SnmpTracerImpl: the snmp::SnmpTracer of snmp_tracer.h over one Snmp::UDP sender. Callers
// create it through snmp::CreateSnmpTracer and use the interface; the class is here for the
// tests that steer its sender.
#include "events/snmp/snmp_tracer.h"
#include "events/snmp/udp.h"
#include "network/socket_address.h"

#include <cstdint>
#include <string>

namespace snmp {

// The private enterprise numbers under 1.3.6.1.4.1: the trap identifier's and the one of
// the level-name and message variables. Management stations match traps by them; a
// deployment that owns a registered number sets it here and nowhere else.
constexpr uint32_t kTrapEnterprise = 1111;
constexpr uint32_t kVariableEnterprise = 2222;
static_assert(kTrapEnterprise != kVariableEnterprise, "the two enterprise numbers must differ");

// The highest source number a trap identifier takes.
constexpr uint32_t kMaxSource = 255;

class SnmpTracerImpl : public SnmpTracer, public virtual Processor::RefObject {
public:
    // Stores the threshold and source and opens the sender for `address`; the destination
    // is left for SetDestination (CreateSnmpTracer calls it).
    SnmpTracerImpl(int32_t threshold, uint32_t source, const Processor::String& address);

    // SnmpTracer for its number, the null interface for any other.
    Processor::QueryResult QueryInterface(uint32_t number) override;

    bool SetDestination(const Processor::String& address) override;
    Processor::String GetDestination() override;
    void Trace(int32_t level, uint32_t source, uint32_t code, const Processor::String& text) override;
    Processor::String GetCommunity() override { return m_community; }
    void SetCommunity(const Processor::String& community) override;
    uint32_t GetPort() override { return m_port; }
    void SetPort(uint32_t port) override;

    Snmp::UDP& Sender() { return m_sender; }

private:
    ~SnmpTracerImpl() override;
    // The four variables of one record's trap; throws 0x1c000a for a source above 255.
    void BuildTrap(Snmp::TrapPdu& pdu, int32_t level, const std::u16string& message) const;
    Snmp::Ber::Bytes Encode(int32_t level, const std::u16string& message) const;
    // The message with the text cut, between characters, to the longest start that keeps
    // the datagram within its limit.
    Snmp::Ber::Bytes FittedMessage(int32_t level, const std::u16string& message) const;

    int32_t m_threshold;
    uint32_t m_source;
    Network::SocketAddress m_destination;
    Processor::String m_community;
    uint32_t m_port = 162;
    Snmp::UDP m_sender;
};

}  // namespace snmp
