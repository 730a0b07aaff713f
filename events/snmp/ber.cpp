/*
 * Builds BER values by appending to a caller's byte vector. Constructed values are written content
 * first: the caller notes the vector's size, appends the parts, then Wrap inserts tag and length
 * at that position. Nested values must therefore be wrapped from the inside out, since each outer
 * length counts the inner headers.
 */
#include "events/snmp/ber.h"

namespace Snmp {
namespace Ber {

namespace {

// Ten groups of seven bits cover all 64 bits. They are collected lowest first and emitted in
// reverse: 1111 = 8 * 128 + 87 gives 0x88 0x57.
void AppendBase128(Bytes& out, uint64_t value)
{
    uint8_t groups[10];
    size_t n = 0;
    // Runs at least once, so zero still yields one octet.
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// Writes the length octets (at most nine) to `octets` and answers how many they are, so that
// Wrap can insert its header in one step.
size_t LengthOctets(size_t length, uint8_t* octets)
{
    if (length < 0x80) {
        octets[0] = static_cast<uint8_t>(length);
        return 1;
    }
    size_t count = 0;
    for (size_t v = length; v != 0; v >>= 8)
        ++count;
    octets[0] = static_cast<uint8_t>(0x80 | count);
    for (size_t i = 0; i < count; ++i)
        octets[count - i] = static_cast<uint8_t>(length >> (8 * i));
    return count + 1;
}

}  // namespace

void AppendLength(Bytes& out, size_t length)
{
    uint8_t octets[9];
    size_t n = LengthOctets(length, octets);
    out.insert(out.end(), octets, octets + n);
}

void AppendInteger(Bytes& out, uint8_t tag, int32_t value)
{
    // Drop leading octets while the next one still carries the sign.
    size_t count = 4;
    // For 128 this stops at two octets (00 80): the top one is 0, but dropping it would leave
    // 0x80, which reads as -128.
    while (count > 1) {
        int32_t top = value >> (8 * (count - 1));
        bool nextNegative = ((value >> (8 * (count - 2))) & 0x80) != 0;
        if ((top == 0 && !nextNegative) || (top == -1 && nextNegative))
            --count;
        else
            break;
    }
    out.push_back(tag);
    AppendLength(out, count);
    for (size_t i = count; i > 0; --i)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * (i - 1))));
}

void AppendOctetString(Bytes& out, const std::string& bytes)
{
    out.push_back(kOctetString);
    AppendLength(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendObjectIdentifier(Bytes& out, const std::vector<uint32_t>& arcs)
{
    const size_t start = out.size();
    uint64_t first = arcs.empty() ? 0 : arcs[0];
    uint64_t second = arcs.size() < 2 ? 0 : arcs[1];
    // The 64-bit operands keep a large second arc from overflowing the sum.
    AppendBase128(out, 40 * first + second);
    for (size_t i = 2; i < arcs.size(); ++i)
        AppendBase128(out, arcs[i]);
    Wrap(out, start, kObjectIdentifier);
}

void Wrap(Bytes& out, size_t start, uint8_t tag)
{
    uint8_t header[10];
    header[0] = tag;
    size_t n = 1 + LengthOctets(out.size() - start, header + 1);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), header, header + n);
}

}  // namespace Ber
}  // namespace Snmp
