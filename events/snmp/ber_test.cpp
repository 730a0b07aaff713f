// The BER writer against encodings laid out by hand from X.690: the length forms at their
// boundaries, integers at the edges of each octet count, object identifiers with large arcs,
// and nested constructed values.
#include "events/snmp/ber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Snmp::Ber::Bytes;

// Lengths are taken on both sides of each change of form: 127 is the last to fit one octet, 255
// the last with one length octet after the prefix, 65535 the last with two. 65507 is 0xFFE3, hence
// 0x82 0xFF 0xE3.
TEST(BerLength, UsesTheShortestDefiniteForm)
{
    struct Case {
        size_t length;
        Bytes octets;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {200, {0x81, 0xC8}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65507, {0x82, 0xFF, 0xE3}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes out;
        Snmp::Ber::AppendLength(out, c.length);
        EXPECT_EQ(out, c.octets) << c.length;
    }
}

// Neighbouring values show where an octet is added: 127 fits in 7F, while 128 needs a leading 00
// to stay positive. On the negative side -128 fits in 80, and -129 needs FF 7F.
TEST(BerInteger, TakesTheFewestTwosComplementOctets)
{
    struct Case {
        int32_t value;
        Bytes encoding;
    } cases[] = {
        {0, {0x02, 0x01, 0x00}},
        {1, {0x02, 0x01, 0x01}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {32767, {0x02, 0x02, 0x7F, 0xFF}},
        {32768, {0x02, 0x03, 0x00, 0x80, 0x00}},
        {8388608, {0x02, 0x04, 0x00, 0x80, 0x00, 0x00}},
        {-1, {0x02, 0x01, 0xFF}},
        {-128, {0x02, 0x01, 0x80}},
        {-129, {0x02, 0x02, 0xFF, 0x7F}},
        {INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
        {INT32_MAX, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        Bytes out;
        Snmp::Ber::AppendInteger(out, Snmp::Ber::kInteger, c.value);
        EXPECT_EQ(out, c.encoding) << c.value;
    }
    // The same zero under another tag changes the first octet only.
    Bytes ticks;
    Snmp::Ber::AppendInteger(ticks, Snmp::Ber::kTimeTicks, 0);
    EXPECT_EQ(ticks, (Bytes{0x43, 0x01, 0x00}));
}

// Arcs 1 and 3 merge into 40 * 1 + 3 = 43, the 0x2B that opens most encodings. Among the later
// arcs, 2222 = 17 * 128 + 46 becomes 0x91 0x2E and 200 = 128 + 72 becomes 0x81 0x48.
TEST(BerObjectIdentifier, CombinesTheFirstArcsAndWritesBase128Groups)
{
    struct Case {
        std::vector<uint32_t> arcs;
        Bytes encoding;
    } cases[] = {
        {{1, 3, 6, 1, 2, 1, 1, 3, 0}, {0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00}},
        {{1, 3, 6, 1, 4, 1, 1111, 100, 100, 100, 0},
         {0x06, 0x0B, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x88, 0x57, 0x64, 0x64, 0x64, 0x00}},
        {{1, 3, 6, 1, 4, 1, 2222, 100, 200, 1, 0},
         {0x06, 0x0C, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x91, 0x2E, 0x64, 0x81, 0x48, 0x01, 0x00}},
        // 16384 needs three groups; the largest arc five.
        {{1, 3, 16383, 16384}, {0x06, 0x06, 0x2B, 0xFF, 0x7F, 0x81, 0x80, 0x00}},
        {{1, 3, 0xFFFFFFFFu}, {0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        // 2.999: the first subidentifier 1079 itself takes two groups.
        {{2, 999, 3}, {0x06, 0x03, 0x88, 0x37, 0x03}},
    };
    for (const Case& c : cases) {
        Bytes out;
        Snmp::Ber::AppendObjectIdentifier(out, c.arcs);
        EXPECT_EQ(out, c.encoding) << c.arcs.size();
    }
}

TEST(BerWrap, PutsTagAndLengthBeforeTheContentOnly)
{
    // Starting at 1 rather than 0 shows that Wrap inserts in the middle and counts only what
    // follows.
    Bytes out = {0xEE};  // before the wrapped part: stays in front
    Snmp::Ber::AppendOctetString(out, std::string(130, 'x'));
    Snmp::Ber::Wrap(out, 1, Snmp::Ber::kSequence);
    // One leading byte, two three-byte headers and 130 characters. It is an ASSERT because the
    // next check reads seven bytes from the start. The outer length 0x85 is 133, the inner header
    // included; the inner 0x82 is 130.
    ASSERT_EQ(out.size(), 1u + 3u + 3u + 130u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0xEE, 0x30, 0x81, 0x85, 0x04, 0x81, 0x82}));
    EXPECT_EQ(out.back(), 'x');

    // Empty content still gets a header, with length zero.
    Bytes empty;
    Snmp::Ber::Wrap(empty, 0, Snmp::Ber::kTrapPdu);
    EXPECT_EQ(empty, (Bytes{0xA7, 0x00}));
}

}  // namespace
