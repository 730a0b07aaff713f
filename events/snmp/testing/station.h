#pragma once
// Test support: a management station on the loopback interface that takes the datagrams
// the tracer sends, and a reader of the trap messages in them that checks every length.
// Tests only.
#include "platform/descriptor.h"
#include "platform/net_address.h"
#include "platform/socket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SnmpTesting {

typedef std::vector<uint8_t> Bytes;

// A UDP socket on 127.0.0.1 and a port of the system's choice.
class Station {
public:
    Station()
    {
        const uint8_t loopback[4] = {127, 0, 0, 1};
        Platform::Descriptor fd;
        Platform::SockAddr local;
        if (Platform::CreateSocket(Platform::kFamilyIPv4, Platform::SocketType::kDatagram, fd) == 0 &&
            Platform::BindSocket(fd.Get(), Platform::MakeIPv4(loopback, 0)) == 0 &&
            Platform::GetLocalAddress(fd.Get(), local) == 0) {
            m_port = Platform::SockAddrPort(local);
            m_fd = std::move(fd);
        }
    }
    bool Open() const { return m_fd.Valid(); }
    uint16_t Port() const { return m_port; }

    // The next datagram, or nothing when none arrives within the time.
    std::optional<Bytes> Receive(int timeoutMs = 5000)
    {
        if (Platform::WaitDescriptor(m_fd.Get(), false, nullptr, timeoutMs) != Platform::WaitResult::kReady)
            return std::nullopt;
        Bytes buffer(65536);
        size_t got = 0;
        Platform::SockAddr from;
        if (Platform::ReceiveFrom(m_fd.Get(), buffer.data(), buffer.size(), got, from) != 0)
            return std::nullopt;
        buffer.resize(got);
        return buffer;
    }

private:
    Platform::Descriptor m_fd;
    uint16_t m_port = 0;
};

// One value: its tag, the octets of its length and its content.
struct Tlv {
    uint8_t tag = 0;
    Bytes length;
    Bytes content;
};

// Reads one value at `pos` (moved past it); false when the bytes end early or the length
// is not in a definite form.
inline bool ReadTlv(const Bytes& in, size_t& pos, Tlv& out)
{
    if (pos + 2 > in.size())
        return false;
    out.tag = in[pos++];
    size_t first = pos;
    size_t length = in[pos++];
    if (length & 0x80) {
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || pos + count > in.size())
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | in[pos++];
    }
    out.length.assign(in.begin() + static_cast<std::ptrdiff_t>(first), in.begin() + static_cast<std::ptrdiff_t>(pos));
    if (length > in.size() - pos)
        return false;
    out.content.assign(in.begin() + static_cast<std::ptrdiff_t>(pos),
                       in.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
    return true;
}

// The values that fill `in` exactly; false when they do not.
inline bool ReadAll(const Bytes& in, std::vector<Tlv>& out)
{
    out.clear();
    for (size_t pos = 0; pos < in.size();) {
        Tlv t;
        if (!ReadTlv(in, pos, t))
            return false;
        out.push_back(t);
    }
    return true;
}

// What a trap message holds.
struct Trap {
    std::string community;
    Bytes pduLength;   // the length octets of the PDU
    Bytes listLength;  // ... of the binding list
    struct Binding {
        Bytes length;  // the length octets of the binding's SEQUENCE
        Bytes name;    // the OBJECT IDENTIFIER's content
        uint8_t valueTag = 0;
        Bytes valueLength;
        Bytes value;
    };
    std::vector<Binding> bindings;
};

// Reads a whole SNMPv2c trap message, checking its frame: SEQUENCE { INTEGER 1, OCTET
// STRING, [7] { INTEGER 1, INTEGER 0, INTEGER 0, SEQUENCE OF SEQUENCE { OID, value } } }.
inline bool ReadTrap(const Bytes& datagram, Trap& trap)
{
    std::vector<Tlv> top, message, pdu, list, binding;
    if (!ReadAll(datagram, top) || top.size() != 1 || top[0].tag != 0x30)
        return false;
    if (!ReadAll(top[0].content, message) || message.size() != 3)
        return false;
    if (message[0].tag != 0x02 || message[0].content != Bytes{1} || message[1].tag != 0x04 || message[2].tag != 0xA7)
        return false;
    trap.community.assign(message[1].content.begin(), message[1].content.end());
    trap.pduLength = message[2].length;
    if (!ReadAll(message[2].content, pdu) || pdu.size() != 4)
        return false;
    if (pdu[0].content != Bytes{1} || pdu[1].content != Bytes{0} || pdu[2].content != Bytes{0} || pdu[3].tag != 0x30)
        return false;
    trap.listLength = pdu[3].length;
    if (!ReadAll(pdu[3].content, list))
        return false;
    trap.bindings.clear();
    for (const Tlv& b : list) {
        if (b.tag != 0x30 || !ReadAll(b.content, binding) || binding.size() != 2 || binding[0].tag != 0x06)
            return false;
        trap.bindings.push_back({b.length, binding[0].content, binding[1].tag, binding[1].length, binding[1].content});
    }
    return true;
}

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace SnmpTesting
