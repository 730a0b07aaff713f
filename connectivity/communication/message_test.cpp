/*
 * Checks the request and reply messages against byte sequences laid out by hand, so an error made
 * alike in writing and reading still shows. The requests are built, parsed with a copy, read in
 * place or gathered from two buffers, then converted between the two header layouts. The replies
 * go the same ways, with lengths that run past the packet among the cases. Besides the bytes, many
 * tests compare data pointers, because where the bytes lie is part of what the messages promise.
 * Refused input must leave a message as it was.
 */
#include "connectivity/communication/message_factory.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <gtest/gtest.h>

namespace {

using namespace Communication;
typedef std::vector<uint8_t> Bytes;

// Asks for the packet as one block through Data(). PiecesOf below reads the same bytes without
// asking for them to be joined.
Bytes Of(const Connectivity::Packet& p) { return Bytes(p.Data(), p.Data() + p.Size()); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Join(Bytes a, const Bytes& b)
{
    // `a` is taken by value, so shared constants such as kHeaderV2 can be passed and stay
    // unchanged.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Headers laid out by hand: component 0x11223344, method 0x55667788, interface version 3.
const Bytes kHeaderV2 = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x03, 0, 0, 0, 0, 0, 0, 0};
// The first eight bytes of both layouts are the same. Version 1 simply stops before the interface
// version.
const Bytes kHeaderV1 = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
// Version 1 carries no interface version, so a request read from it and widened to version 2 gets
// 1 there, not the 3 of kHeaderV2.
const Bytes kHeaderV2FromV1 = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x01, 0, 0, 0, 0, 0, 0, 0};

std::unique_ptr<RequestMessage> Built(const std::string& body)
{
    RequestHeader h;
    h.componentId = 0x11223344;
    h.methodId = 0x55667788;
    h.interfaceVersion = 3;
    // The factory is a temporary and is gone when this statement ends, so the message must not
    // depend on it.
    return CreateMessageFactory()->CreateRequest(h, body.data(), body.size());
}

std::unique_ptr<RequestMessage> Parsed(const Bytes& bytes, uint8_t version)
{
    std::unique_ptr<RequestMessage> m = CreateMessageFactory()->CreateEmptyRequest();
    Common::Error result;
    // Callers pass temporaries such as Join(...), which die before the returned message is used.
    // This works only because Parse keeps a copy, and ParseInPlace could not be used here.
    m->Parse(result, Connectivity::PacketDataProxy(bytes.data(), bytes.size()), version);
    EXPECT_TRUE(result.IsSuccess());
    return m;
}

TEST(RequestMessage, ConvertsBetweenTheTwoLayouts)
{
    struct Case {
        const char* name;
        // A function and not a message, so that the message is made inside the loop and under the
        // trace of its own case.
        std::function<std::unique_ptr<RequestMessage>()> make;
        uint8_t wanted;
        Bytes expected;
        // The value the message reports after converting. A request built with 3 still reports 3
        // when laid out as version 1, although those bytes leave it out. One parsed from version 1
        // reports 1.
        uint64_t interfaceVersion;
    } cases[] = {
        {"built, as version 2", [] { return Built("body"); }, 2, Join(kHeaderV2, Text("body")), 3},
        {"built, as version 1", [] { return Built("body"); }, 1, Join(kHeaderV1, Text("body")), 3},
        {"built, empty body, as version 1", [] { return Built(""); }, 1, kHeaderV1, 3},
        {"version 1, as version 2", [] { return Parsed(Join(kHeaderV1, Text("xyz")), 1); }, 2,
         Join(kHeaderV2FromV1, Text("xyz")), 1},
        {"version 1, as version 1", [] { return Parsed(Join(kHeaderV1, Text("xyz")), 1); }, 1,
         Join(kHeaderV1, Text("xyz")), 1},
        {"version 2, as version 1", [] { return Parsed(Join(kHeaderV2, Text("xyz")), 2); }, 1,
         Join(kHeaderV1, Text("xyz")), 3},
        {"version 1 header only, as version 2", [] { return Parsed(kHeaderV1, 1); }, 2, kHeaderV2FromV1, 1},
        {"empty, as version 1", [] { return CreateMessageFactory()->CreateEmptyRequest(); }, 1, Bytes(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RequestMessage> m = c.make();
        // Copied before the first conversion, since the checks below compare the body with its
        // earlier state.
        const Bytes body = Of(m->GetBody());
        EXPECT_EQ(Of(m->ConvertMessageHeaderVersion(c.wanted)), c.expected);
        EXPECT_EQ(m->GetInterfaceVersion(), c.interfaceVersion);
        EXPECT_EQ(Of(m->GetBody()), body) << "the body is not touched";
        // And back: lossless but for the interface version a version-1 layout cannot carry.
        const uint8_t other = c.wanted == 1 ? 2 : 1;
        const Bytes there = Of(m->ConvertMessageHeaderVersion(other));
        EXPECT_EQ(Of(m->ConvertMessageHeaderVersion(c.wanted)), c.expected);
        // The body ends the packet in either layout, so for "xyz" the last three bytes of `there`
        // are compared. An empty message is skipped: it converts to no bytes at all, not to a bare
        // header.
        if (!c.expected.empty()) {
            EXPECT_EQ(Bytes(there.end() - static_cast<long>(body.size()), there.end()), body);
        }
    }
}

TEST(RequestMessage, SameVersionReturnsTheSameBytesInPlace)
{
    std::unique_ptr<RequestMessage> m = Built("abc");
    const Connectivity::Packet& first = m->ConvertMessageHeaderVersion(2);
    const uint8_t* data = first.Data();
    EXPECT_EQ(m->ConvertMessageHeaderVersion(2).Data(), data);
    // `first` is a reference obtained before the second call, so this also shows that repeating a
    // conversion leaves the earlier result usable.
    EXPECT_EQ(Of(first), Join(kHeaderV2, Text("abc")));
    // Both layouts share the body's bytes: converting never copies it.
    const uint8_t* body = m->GetBody().Data();
    m->ConvertMessageHeaderVersion(1);
    // Equal pointers show that only the header was redone. Comparing the bytes alone would not
    // notice a copy.
    EXPECT_EQ(m->GetBody().Data(), body);
}

TEST(RequestMessage, VersionOneReadsAsInterfaceVersionOne)
{
    std::unique_ptr<RequestMessage> sent = Built("payload");
    // The request was built with interface version 3. The version-1 bytes drop it, so the receiver
    // below sees 1 while both ids and the body arrive intact.
    const Bytes wire = Of(sent->ConvertMessageHeaderVersion(1));
    std::unique_ptr<RequestMessage> got = Parsed(wire, 1);
    EXPECT_EQ(got->GetComponentId(), 0x11223344u);
    EXPECT_EQ(got->GetMethodId(), 0x55667788u);
    EXPECT_EQ(got->GetInterfaceVersion(), 1u);
    EXPECT_EQ(Of(got->GetBody()), Text("payload"));
}

TEST(RequestMessage, RefusesUnknownVersionsAndShortPacketsLeavingTheMessageAsItWas)
{
    struct Case {
        Bytes packet;
        uint8_t version;
        uint32_t code;
    } cases[] = {
        {Join(kHeaderV2, Text("x")), 3, 0xAE0006},
        {Join(kHeaderV2, Text("x")), 0, 0xAE0006},
        {Bytes(kHeaderV2.begin(), kHeaderV2.begin() + 15), 2, 0xAE0002},
        {Bytes(), 2, 0xAE0002},
        {Bytes(kHeaderV1.begin(), kHeaderV1.begin() + 7), 1, 0xAE0002},
    };
    // The first two packets are long enough for either header, so only the version number can be
    // refused. The others are short: 15 bytes where version 2 needs 16, none at all, and 7 where
    // version 1 needs 8.
    for (const Case& c : cases) {
        std::unique_ptr<RequestMessage> m = CreateMessageFactory()->CreateEmptyRequest();
        Common::Error result;
        m->Parse(result, Connectivity::PacketDataProxy(c.packet.data(), c.packet.size()), c.version);
        EXPECT_EQ(result.Code(), c.code);
        if (c.code == 0xAE0006) {
            EXPECT_EQ(result.NarrowText(), "ERROR_UNSUPPORTED_CONNECTIVITY_VERSION");
        }
        // These are the values of a fresh empty message: id 0, interface version 1 and no body. A
        // parse that stored fields before finding the fault would change them.
        EXPECT_EQ(m->GetComponentId(), 0u);
        EXPECT_EQ(m->GetInterfaceVersion(), 1u);
        EXPECT_EQ(m->GetBody().Size(), 0u);
        // With nothing parsed there is nothing to send, so the conversion gives zero bytes and not
        // a header of 16.
        EXPECT_EQ(m->ConvertMessageHeaderVersion(2).Size(), 0u);
    }
    std::unique_ptr<RequestMessage> m = Built("x");
    for (uint8_t wanted : {0, 3, 255}) {
        // Converting reports an unknown version by throwing, while Parse reports it through its
        // result argument.
        try {
            m->ConvertMessageHeaderVersion(wanted);
            // Without this line a conversion that did not throw would pass unnoticed. The cast
            // prints a number, since a uint8_t would be streamed as a character.
            ADD_FAILURE() << "converted to " << int(wanted);
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0xAE0006u);
            EXPECT_EQ(e.NarrowText(), "ERROR_UNSUPPORTED_CONNECTIVITY_VERSION");
        }
    }
}

TEST(ReplyMessage, LaysOutBodyThenErrorAndReadsThemBack)
{
    Common::Error error(0x0102030405060708ull, 0x00AD000B, "AB");
    const Bytes errorBytes = Common::SerializeErrorToBuffer(error);
    std::unique_ptr<ReplyMessage> reply = CreateMessageFactory()->CreateReply(error, "xyz", 3);
    // The body length takes eight bytes and the error length four, both lowest byte first, so the
    // body starts at offset 12 and the error at 12 + 3 = 15. The single-byte cast holds only while
    // the serialized error is shorter than 256 bytes.
    Bytes expected = {0x03, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(errorBytes.size()), 0, 0, 0, 'x', 'y', 'z'};
    expected = Join(expected, errorBytes);
    EXPECT_EQ(Of(reply->GetPacket()), expected);
    EXPECT_EQ(Of(reply->GetBody()), Text("xyz"));

    std::unique_ptr<ReplyMessage> read = CreateMessageFactory()->CreateEmptyReply();
    Common::Error result;
    // Reads the bytes laid out by hand, not those of `reply`, so reading is checked independently
    // of writing.
    read->Parse(result, Connectivity::PacketDataProxy(expected.data(), expected.size()));
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(Of(read->GetBody()), Text("xyz"));
    Common::Error back;
    read->GetError(back);
    EXPECT_EQ(back.Code(), 0x00AD000Bu);
    EXPECT_EQ(back.Site(), 0x0102030405060708ull);
    EXPECT_EQ(back.NarrowText(), "AB");
}

TEST(ReplyMessage, AnEmptyBodyPutsTheErrorRightAfterTheHeader)
{
    // A null body is allowed together with length 0.
    std::unique_ptr<ReplyMessage> reply = CreateMessageFactory()->CreateReply(Common::Error::NoError(), nullptr, 0);
    // The no-error value: version 1, code 0, site 0, no reason, no text, no parameters.
    const Bytes noError = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(noError.size()), 0, 0, 0};
    EXPECT_EQ(Of(reply->GetPacket()), Join(expected, noError));
    EXPECT_EQ(reply->GetBody().Size(), 0u);
    // Starts out as a failure, so the check below passes only if GetError really overwrites it.
    Common::Error back(1, 5);
    reply->GetError(back);
    EXPECT_TRUE(back.IsSuccess());
}

TEST(ReplyMessage, RefusesLengthsThatPassTheEnd)
{
    // Writes just the two lengths, with no regard to what follows, so a case can claim more than
    // its packet holds.
    auto header = [](uint64_t b, uint32_t e) {
        Bytes out;
        Common::PutU64(out, b);
        Common::PutU32(out, e);
        return out;
    };
    struct Case {
        const char* name;
        Bytes packet;
        bool ok;
    } cases[] = {
        {"shorter than the header", Bytes(11, 0), false},
        {"empty", Bytes(), false},
        {"body past the end", Join(header(4, 0), Text("abc")), false},
        {"error past the end", Join(header(3, 2), Text("abcd")), false},
        {"body length near 2^64", Join(header(~0ull - 5, 10), Text("abc")), false},
        {"error length near 2^32", Join(header(0, 0xFFFFFFFFu), Text("abc")), false},
        {"exact", Join(header(3, 1), Text("abcd")), true},
        {"bytes left over", Join(header(1, 1), Text("abcd")), true},
    };
    // A packet must hold 12 header bytes plus both lengths. "Error past the end" needs 12 + 3 + 2
    // = 17 and has 16, while "exact" needs 16 and has 16. "Bytes left over" needs 14 of its 16,
    // and the rest is tolerated. In the case near 2^64 the body length is 2^64 - 6, and adding 12
    // to it in 64 bits would wrap to 6, which looks as if it fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ReplyMessage> m = CreateMessageFactory()->CreateEmptyReply();
        Common::Error result;
        m->Parse(result, Connectivity::PacketDataProxy(c.packet.data(), c.packet.size()));
        // Only the lengths decide here. The accepted packets carry a single letter as their error,
        // so Parse does not try to decode the error bytes.
        EXPECT_EQ(result.IsSuccess(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(result.Code(), 0xAE0002u);
            EXPECT_EQ(m->GetPacket().Size(), 0u) << "left unchanged";
        }
    }
}

// The bytes of a packet as its pieces give them, joined.
Bytes PiecesOf(const Connectivity::Packet& p)
{
    // The array must have room for kMaxPacketPieces entries, because Pieces is not told its size
    // and returns how many it filled.
    Connectivity::PacketPiece pieces[Connectivity::kMaxPacketPieces];
    Bytes out;
    for (size_t i = 0, n = p.Pieces(pieces); i < n; ++i)
        out.insert(out.end(), pieces[i].data, pieces[i].data + pieces[i].size);
    return out;
}

// A received request is read in place: the message views the packet, which nothing writes;
// only a change of layout makes a copy of its own, and the view it gave before stays as
// it was.
TEST(RequestMessage, InPlaceReadingViewsThePacketAndCopiesOnlyToChangeTheLayout)
{
    struct Case {
        const char* name;
        Bytes packet;
        uint8_t version;
        uint8_t wanted;
        Bytes expected;
    } cases[] = {
        {"version 2 kept", Join(kHeaderV2, Text("xyz")), 2, 2, Join(kHeaderV2, Text("xyz"))},
        {"version 2 as version 1", Join(kHeaderV2, Text("xyz")), 2, 1, Join(kHeaderV1, Text("xyz"))},
        {"version 1 as version 2", Join(kHeaderV1, Text("xyz")), 1, 2, Join(kHeaderV2FromV1, Text("xyz"))},
        {"version 1 kept", Join(kHeaderV1, Text("")), 1, 1, kHeaderV1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy to compare with afterwards, which would reveal a write through the view.
        const Bytes before = c.packet;
        RequestMessageImpl m;
        Common::Error result;
        // From here on `m` points into c.packet, so the packet must stay alive and unmoved until
        // the checks are done.
        m.ParseInPlace(result, Connectivity::PacketDataProxy(c.packet.data(), c.packet.size()), c.version);
        ASSERT_TRUE(result.IsSuccess());
        EXPECT_EQ(m.GetComponentId(), 0x11223344u);
        EXPECT_EQ(m.GetBody().Data(), c.packet.data() + (c.version == 2 ? 16 : 8)) << "a view, not a copy";
        const Connectivity::Packet& whole = m.ConvertMessageHeaderVersion(c.wanted);
        EXPECT_EQ(Of(whole), c.expected);
        // The pointers must be equal exactly when the layout is kept. A change of layout has to be
        // built elsewhere, because the received bytes may not be written.
        EXPECT_EQ(whole.Data() == c.packet.data(), c.version == c.wanted);
        EXPECT_EQ(c.packet, before) << "the received packet is never written";
        // After a change of layout the body is still readable and the same. It starts at offset 16
        // in version 2 and 8 in version 1.
        EXPECT_EQ(Of(m.GetBody()), Bytes(c.expected.begin() + (c.wanted == 2 ? 16 : 8), c.expected.end()));
    }
    // A packet that cannot be a request leaves the message as it was, also in place.
    RequestMessageImpl m;
    const Bytes shortPacket(kHeaderV2.begin(), kHeaderV2.begin() + 15);
    Common::Error result;
    m.ParseInPlace(result, Connectivity::PacketDataProxy(shortPacket.data(), shortPacket.size()), 2);
    EXPECT_EQ(result.Code(), 0xAE0002u);
    EXPECT_EQ(m.GetBody().Size(), 0u);
    // The packet is also too short, yet the unknown version is what gets reported: it takes
    // precedence over the length.
    m.ParseInPlace(result, Connectivity::PacketDataProxy(shortPacket.data(), shortPacket.size()), 3);
    EXPECT_EQ(result.Code(), 0xAE0006u);
}

// A request built over buffers it took over writes the same bytes as one copied into a
// single buffer, in both layouts and back, with the parameters where the caller left them.
TEST(GatheredRequestMessage, WritesTheBytesOfACopiedMessageWithoutCopyingItsParameters)
{
    RequestHeader h;
    h.componentId = 0x11223344;
    h.methodId = 0x55667788;
    h.interfaceVersion = 3;
    struct Case {
        const char* name;
        std::string front, back;
    } cases[] = {
        {"both parts", "front-", std::string(70000, 'p')},
        {"no parameters", "front", ""},
        {"nothing at all", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> back(c.back.begin(), c.back.end());
        // Must be read before the move below, which leaves `back` without its block. The block
        // itself stays at this address under its new owner.
        const uint8_t* parameters = back.data();
        std::unique_ptr<RequestMessage> m =
            CreateMessageFactory()->CreateGatheredRequest(h, Text(c.front), std::move(back));
        std::unique_ptr<RequestMessage> copied = Built(c.front + c.back);
        EXPECT_EQ(Of(m->GetBody()), Of(copied->GetBody()));
        // Switches the layout in both directions and ends with a repeat, so a header left over
        // from the previous round would show.
        for (uint8_t wanted : {2, 1, 2, 1, 1}) {
            SCOPED_TRACE(int(wanted));
            const Connectivity::Packet& expected = copied->ConvertMessageHeaderVersion(wanted);
            const Connectivity::Packet& whole = m->ConvertMessageHeaderVersion(wanted);
            // The pieces are compared before Of asks for one block, so the gathered form is
            // checked before any joining.
            EXPECT_EQ(PiecesOf(whole), Of(expected));
            EXPECT_EQ(Of(whole), Of(expected)) << "joined for a reader that wants one block";
            EXPECT_EQ(whole.Size(), expected.Size());
            // With no parameters there is no byte whose address could be compared.
            if (!c.back.empty()) {
                Connectivity::PacketPiece pieces[Connectivity::kMaxPacketPieces];
                const size_t n = whole.Pieces(pieces);
                // At least two pieces: the parameters, which come last, and whatever precedes
                // them. How the header and `front` are divided is left open. ASSERT stops the test
                // here, since n - 1 would wrap if n were 0.
                ASSERT_GE(n, 2u);
                EXPECT_EQ(pieces[n - 1].data, parameters) << "the parameters were taken over, not copied";
            }
        }
        EXPECT_EQ(m->GetInterfaceVersion(), 3u);
        EXPECT_EQ(m->GetMethodId(), 0x55667788u);
    }
    // Read from a packet, it keeps a copy of its own and sends it as read.
    const Bytes packet = Join(kHeaderV1, Text("xyz"));
    // Starts with other contents and interface version 3, so anything that survives the parse
    // shows up in the bytes below.
    GatheredRequestMessage m(h, Text("old"), Text("bytes"));
    Common::Error result;
    m.Parse(result, Connectivity::PacketDataProxy(packet.data(), packet.size()), 1);
    ASSERT_TRUE(result.IsSuccess());
    EXPECT_EQ(Of(m.ConvertMessageHeaderVersion(1)), packet);
    // The interface version is 1, as read from a version-1 packet, and no longer the 3 that `h`
    // supplied.
    EXPECT_EQ(Of(m.ConvertMessageHeaderVersion(2)), Join(kHeaderV2FromV1, Text("xyz")));
    // Three bytes are too few for the 8-byte header. The message must then keep the result of the
    // previous successful parse.
    m.Parse(result, Connectivity::PacketDataProxy(packet.data(), 3), 1);
    EXPECT_EQ(result.Code(), 0xAE0002u);
    EXPECT_EQ(Of(m.GetBody()), Text("xyz")) << "left as it was";
}

// A reply over the routine's body has the bytes of a copied reply, its body where the
// routine left it; received replies are read in place.
TEST(GatheredReplyMessage, HasTheBytesOfACopiedReplyWithTheBodyWhereItLies)
{
    struct Case {
        const char* name;
        Common::Error error;
        std::string body;
    } cases[] = {
        {"success with a body", Common::Error::NoError(), "xyz"},
        {"failure with a text", Common::Error(0x0102030405060708ull, 0x00AD000B, "AB"), std::string(40000, 'b')},
        {"no body", Common::Error::NoError(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ReplyMessage> copied = CreateMessageFactory()->CreateReply(c.error, c.body.data(), c.body.size());
        // Passes null for an empty body, so the by-reference reply has to accept that without
        // reading from it.
        std::unique_ptr<ReplyMessage> over =
            CreateMessageFactory()->CreateReplyOver(c.error, c.body.empty() ? nullptr : c.body.data(), c.body.size());
        // Compared in pieces first and as one block after that, as a reader may ask for either.
        EXPECT_EQ(PiecesOf(over->GetPacket()), Of(copied->GetPacket()));
        EXPECT_EQ(Of(over->GetPacket()), Of(copied->GetPacket()));
        EXPECT_EQ(Of(over->GetBody()), Text(c.body));
        if (!c.body.empty()) {
            // The same address proves that the reply refers to the caller's string, which
            // therefore has to outlive `over`.
            EXPECT_EQ(over->GetBody().Data(), reinterpret_cast<const uint8_t*>(c.body.data()));
        }
        Common::Error back(1, 5);
        over->GetError(back);
        EXPECT_EQ(back.Code(), c.error.Code());
        EXPECT_EQ(back.NarrowText(), c.error.NarrowText());

        // A block of its own that outlives `read` below, which only views it.
        const Bytes packet = Of(copied->GetPacket());
        ReplyMessageImpl read;
        Common::Error result;
        read.ParseInPlace(result, Connectivity::PacketDataProxy(packet.data(), packet.size()));
        ASSERT_TRUE(result.IsSuccess());
        EXPECT_EQ(read.GetPacket().Data(), packet.data()) << "a view, not a copy";
        EXPECT_EQ(Of(read.GetBody()), Text(c.body));
        read.GetError(back);
        EXPECT_EQ(back.Code(), c.error.Code());

        // Built over "old" first, so the checks show that Parse replaces both the body and the
        // error of an existing reply.
        GatheredReplyMessage parsed(Common::Error::NoError(), "old", 3);
        parsed.Parse(result, Connectivity::PacketDataProxy(packet.data(), packet.size()));
        ASSERT_TRUE(result.IsSuccess());
        EXPECT_EQ(Of(parsed.GetPacket()), packet);
        EXPECT_NE(parsed.GetPacket().Data(), packet.data()) << "Parse keeps a copy";
        parsed.GetError(back);
        EXPECT_EQ(back.Code(), c.error.Code());
    }
    // Lengths that pass the end leave an in-place reply as it was.
    const Bytes bad = {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'};
    ReplyMessageImpl read;
    Common::Error result;
    read.ParseInPlace(result, Connectivity::PacketDataProxy(bad.data(), bad.size()));
    EXPECT_EQ(result.Code(), 0xAE0002u);
    EXPECT_EQ(read.GetPacket().Size(), 0u);
}

TEST(SimplePacket, AppendsOnlyWhatFits)
{
    SimplePacket p;
    EXPECT_EQ(p.Data(), nullptr);
    p.Resize(5);
    // Resize only sets how much may be written. Data() stays null until the first Append, so
    // callers cannot take a non-zero size as a sign that there are bytes.
    EXPECT_EQ(p.Data(), nullptr) << "nothing written yet";
    uint8_t* at = p.Append("abc", 3);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(p.Data(), at);
    // Only two of the five bytes are free, so "defg" is cut to "de" and the call still succeeds.
    // The result is where the new bytes begin, directly after the first three.
    EXPECT_EQ(p.Append("defg", 4), at + 3);
    EXPECT_EQ(p.Position(), 5u);
    // A full packet gives null, which sets it apart from an append that was merely cut short. To
    // notice a cut, compare Position() before and after.
    EXPECT_EQ(p.Append("h", 1), nullptr);
    EXPECT_EQ(Bytes(p.Data(), p.Data() + 5), Text("abcde"));
}

}  // namespace
