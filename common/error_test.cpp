/*
 * Exercises the error type through its public interface: shared records, text kinds, reasons,
 * parameters, byte form and the long text. Equality of two errors compares record pointers, so
 * comparing errors here checks which record is held, while codes, sites and texts are checked for
 * content. The byte tests fix the layout once by hand, then send a mixed chain through writer and
 * reader, then damage single bytes at offsets taken from that layout. Tests that need catalogue
 * texts load the small catalogue first.
 */
#include "common/error.h"

#include "common/message_catalogue.h"
#include "common/testing/test_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Common::Error;

// A small catalogue so that texts by reference can be told from copies.
void LoadTestCatalogue()
{
    ASSERT_TRUE(CommonTesting::LoadCatalogue({{0, u"zero"}, {1, u"Недостаточно памяти."}, {2, u"two {0}"}}, 3)
                    .IsSuccess());
}

TEST(Error, SuccessesShareOneRecord)
{
    Error a, b;
    EXPECT_TRUE(a.IsSuccess());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Error::NoError());
    // Code 0 wins over the site: the 5 is dropped and no separate record is made.
    EXPECT_EQ(Error(5, 0), Error::NoError());
    EXPECT_EQ(Common::MakeTextError(0, u"ignored"), Error::NoError());
    EXPECT_TRUE(a.Text().empty());
}

TEST(Error, TextKinds)
{
    LoadTestCatalogue();
    const char16_t* catalogued = Common::MessageCatalogue::Text(1);
    // The pointer comes from the catalogue itself, so the record keeps number 1 instead of the
    // characters.
    Error byRef(1, 0x10002, catalogued);
    uint32_t number = 0;
    ASSERT_TRUE(byRef.CatalogueNumber(number));
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(byRef.Text(), u"Недостаточно памяти.");

    // The same characters from elsewhere are copied, not referenced.
    std::u16string copy = catalogued;
    // Only the address differs from the catalogued pointer, which shows that the match is by
    // pointer and not by content.
    Error copied(1, 0x10002, copy.c_str());
    EXPECT_EQ(copied.GetTextKind(), Error::TextWide);
    EXPECT_EQ(copied.Text(), copy);

    Error narrow(2, 0xad000b, "ERROR_UNKNOWN_COMPONENT_METHOD");
    EXPECT_EQ(narrow.GetTextKind(), Error::TextNarrow);
    EXPECT_EQ(narrow.Text(), u"ERROR_UNKNOWN_COMPONENT_METHOD");

    // Narrow texts are widened byte by byte, without a code page.
    Error high(2, 1, "\xE9");
    // Byte 0xE9 must become U+00E9. Where char is signed, widening it without going through an
    // unsigned byte would give 0xFFE9.
    EXPECT_EQ(high.Text(), std::u16string(1, u'\u00E9'));

    EXPECT_EQ(Error::FromCatalogue(3, 7, 2).Text(), u"two {0}");
    EXPECT_EQ(Error(4, 9).GetTextKind(), Error::TextNone);
}

TEST(Error, SetCauseCopiesSharedRecords)
{
    Error outer(1, 0x8f0005);
    Error other = outer;  // shares the record
    // Two holders share the record here, so the change must land in a fresh copy that only this
    // holder sees.
    outer.SetCause(Error(2, 0xa70003));
    EXPECT_EQ(outer.Reason().Code(), 0xa70003u);
    EXPECT_FALSE(other.HasReason()) << "the other holder must keep the old chain";
    EXPECT_NE(outer, other);

    // Replacing the cause drops the previous one.
    outer.SetCause(Error(3, 0xdb0004));
    EXPECT_EQ(outer.Reason().Code(), 0xdb0004u);
    // The new cause replaces the old one and is not put on top of it: 0xa70003 is gone from the
    // chain.
    EXPECT_FALSE(outer.Reason().HasReason());

    // A success as the cause clears it.
    outer.SetCause(Error());
    EXPECT_FALSE(outer.HasReason());
}

TEST(Error, SetCauseOnTheSharedSuccessLeavesItAlone)
{
    Error e;
    e.SetCause(Error(1, 5));
    // The default error holds the record shared by all successes. A cause written into that record
    // would show up in every success in the process.
    EXPECT_FALSE(Error::NoError().HasReason());
    EXPECT_TRUE(Error().Reason().IsSuccess());
}

TEST(Error, AttachWin32Error)
{
    // The expected values follow (win32 & 0xFFFF) | 0x80070000, so 0x12345 loses its upper bits
    // and gives 0x80072345. The unsigned literals make the 64-bit values positive; a sign-extended
    // HRESULT would not match.
    struct Case {
        int64_t win32;
        bool attached;
        int64_t hresult;
    } cases[] = {
        {0, false, 0},
        {-3, false, 0},
        {5, true, static_cast<int64_t>(0x80070005u)},
        {0x12345, true, static_cast<int64_t>(0x80072345u)},
    };
    for (const auto& c : cases) {
        // A fresh error for each case, so that a reason attached by one case cannot satisfy the
        // next.
        Error e(1, 13);
        e.AttachWin32Error(c.win32);
        ASSERT_EQ(e.HasReason(), c.attached) << c.win32;
        if (!c.attached)
            continue;
        Error sys = e.Reason();
        EXPECT_EQ(sys.Code(), Common::ErrorCode::kSystem);
        int64_t code = 0;
        ASSERT_TRUE(sys.GetIntParameter("code", code));
        EXPECT_EQ(code, c.hresult);
    }
}

TEST(Error, ParametersAndModule)
{
    Error e(1, 0xBE0081);
    e.SetParameter("path", u"SOFTWARE\\Vornite").SetParameter("count", int64_t(3));
    std::u16string path;
    ASSERT_TRUE(e.GetStringParameter("path", path));
    EXPECT_EQ(path, u"SOFTWARE\\Vornite");
    int64_t count = 0;
    EXPECT_TRUE(e.GetIntParameter("count", count));
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(e.GetIntParameter("path", count)) << "a text parameter is not an integer";
    // Names come in the order they were set, after the module; sorted names would put count before
    // path.
    EXPECT_EQ(e.ParameterNames(), "$module,path,count");
    std::u16string module;
    ASSERT_TRUE(e.GetStringParameter("$module", module));
    EXPECT_FALSE(module.empty());
    e.SetParameter("$module", u"/lib/x.so");
    ASSERT_TRUE(e.GetStringParameter("$module", module));
    EXPECT_EQ(module, u"/lib/x.so");
    // Setting the module name overrides the built-in answer and must not list the name a second
    // time.
    EXPECT_EQ(e.ParameterNames(), "$module,path,count");
}

TEST(Error, FindCauseWalksTheChain)
{
    Error inner(3, 0x30);
    Error mid(2, 0x20);
    mid.SetCause(inner);
    Error top(1, 0x10);
    top.SetCause(mid);
    // Compares records: the search starts at the error itself and returns the same record, not an
    // equal copy.
    EXPECT_EQ(top.FindCause(0x10), top);
    EXPECT_EQ(top.FindCause(0x20).Site(), 2u);
    EXPECT_EQ(top.FindCause(0x30).Site(), 3u);
    EXPECT_TRUE(top.FindCause(0x40).IsSuccess());
}

TEST(Error, LongChainsReleaseWithoutRecursion)
{
    Error e(0, 1);
    for (int i = 0; i < 200000; ++i) {
        Error outer(static_cast<uint64_t>(i), 2);
        // The new record is not shared yet, so this links it without copying. After the loop the
        // chain is 200001 records long, each held by the one before it.
        outer.SetCause(e);
        e = outer;
    }
    // Drops the last holder of the whole chain. Releasing each reason from within its owner's
    // release would nest one call per record.
    e = Error();  // must not overflow the stack
    SUCCEED();
}

TEST(ErrorHolder, Take)
{
    Common::ErrorHolder holder;
    // Starts as a failure, so that success afterwards proves the target was overwritten.
    Error out(9, 9);
    Common::ErrorHolder::Take(holder, out);
    EXPECT_TRUE(out.IsSuccess());
    EXPECT_TRUE(holder.error.IsSuccess());

    Error cause(2, 0x40002);
    holder.error = Error(1, 0x40004);
    holder.error.SetCause(cause);
    // Gives up the test's own hold on the inner record, which leaves the holder's chain as its
    // only owner.
    cause = Error();
    Common::ErrorHolder::Take(holder, out);
    EXPECT_EQ(out.Code(), 0x40004u);
    EXPECT_EQ(out.Reason().Code(), 0x40002u) << "the chain stays whole";
    EXPECT_TRUE(holder.error.IsSuccess());
    Error again;
    Common::ErrorHolder::Take(holder, again);
    EXPECT_TRUE(again.IsSuccess());
}

// Byte form: layout checked against bytes written out by hand.
TEST(ErrorBytes, GoldenLayout)
{
    // The bytes of both sites all differ, so a wrong byte order or a swapped field shows up in the
    // comparison.
    Error inner(0x1122334455667788ull, 0xFFF0);
    inner.SetParameter("code", int64_t(0x80070005));
    Error outer(0x0102030405060708ull, 0x00ad000b, "AB");
    outer.SetCause(inner);
    std::vector<uint8_t> expected = {
        0x01,                                            // version
        0x0b, 0x00, 0xad, 0x00,                          // code
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // site
        0x01,                                            // another record follows
        0x01, 0x02, 0x00, 0x00, 0x00, 'A', 'B',          // narrow text
        0x00, 0x00,                                      // no parameters
        0xf0, 0xff, 0x00, 0x00,                          // code 0xFFF0
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // site
        0x00,                                            // last record
        0x00,                                            // no text
        0x01, 0x00,                                      // one parameter
        0x01, 0x04, 'c', 'o', 'd', 'e',                  // integer "code"
        0x05, 0x00, 0x07, 0x80, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(Common::SerializeErrorToBuffer(outer), expected);
}

TEST(ErrorBytes, RoundTripKeepsEveryKind)
{
    LoadTestCatalogue();
    Error a(1, 0x10001, "narrow");
    // The last character lies outside the 16-bit range and takes two UTF-16 units, so the pair
    // must survive the trip.
    Error b(2, 0x20002, std::u16string(u"широкий \U0001F600"));
    Error c = Error::FromCatalogue(3, 0x30003, 2);
    c.SetParameter("name", u"значение").SetParameter("n", int64_t(-5));
    // The chain is built from the inside out. Changing c after this would copy its shared record
    // and leave b with the old one.
    b.SetCause(c);
    a.SetCause(b);

    std::vector<uint8_t> bytes = Common::SerializeErrorToBuffer(a);
    Error back;
    ASSERT_TRUE(Error::Deserialize(back, bytes.data(), bytes.size()));
    EXPECT_EQ(back.Code(), 0x10001u);
    EXPECT_EQ(back.Site(), 1u);
    EXPECT_EQ(back.Text(), u"narrow");
    Error b2 = back.Reason();
    EXPECT_EQ(b2.Text(), std::u16string(u"широкий \U0001F600"));
    Error c2 = b2.Reason();
    uint32_t number = 0;
    ASSERT_TRUE(c2.CatalogueNumber(number)) << "catalogue texts cross by number";
    EXPECT_EQ(number, 2u);
    std::u16string s;
    int64_t n = 0;
    EXPECT_TRUE(c2.GetStringParameter("name", s));
    EXPECT_EQ(s, u"значение");
    EXPECT_TRUE(c2.GetIntParameter("n", n));
    EXPECT_EQ(n, -5);
    EXPECT_FALSE(c2.HasReason());
    // Writing the result again covers whatever the single checks above leave out.
    EXPECT_EQ(Common::SerializeErrorToBuffer(back), bytes);
}

TEST(ErrorBytes, MalformedInputs)
{
    // Offsets used below: version 0, code 1 to 4, site 5 to 12, follow flag 13, text kind 14, text
    // length 15 to 18, the letter 19, parameter count 20 and 21; 22 bytes in all.
    std::vector<uint8_t> good = Common::SerializeErrorToBuffer(Error(7, 0x9c0002, "x"));
    std::vector<uint8_t> endless;
    endless.push_back(1);
    for (int i = 0; i < 1000; ++i) {
        // A smallest record of 16 bytes: code 5, site 0, flag 1 for another record, no text, no
        // parameters. The last of the 1000 still promises a successor.
        std::vector<uint8_t> rec = {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00};
        endless.insert(endless.end(), rec.begin(), rec.end());
    }

    // Input under 13 bytes or with another version reads as no error, while damage after a valid
    // start is malformed. The oversized text length reads as 0x0000FFFF, 65535 bytes, with only
    // three left.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool success;  // reads as no error (true) or as the malformed record
    } cases[] = {
        {"empty", {}, true},
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 12), true},
        {"other version", [&] { auto v = good; v[0] = 2; return v; }(), true},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
        {"trailing bytes", [&] { auto v = good; v.push_back(0); return v; }(), false},
        {"text length past end", [&] { auto v = good; v[15] = 0xff; v[16] = 0xff; return v; }(), false},
        {"unknown text kind", [&] { auto v = good; v[14] = 9; return v; }(), false},
        {"unknown flag", [&] { auto v = good; v[13] = 0x80; return v; }(), false},
        {"more follows but nothing", [&] { auto v = good; v[13] = 1; return v; }(), false},
        {"chain never ends", endless, false},
    };
    for (const auto& c : cases) {
        Error out(1, 1);
        bool ok = Error::Deserialize(out, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ok, c.success) << c.name;
        if (c.success)
            EXPECT_TRUE(out.IsSuccess()) << c.name;
        else
            EXPECT_EQ(out.Code(), Common::ErrorCode::kMalformedError) << c.name;
    }
}

TEST(ErrorBytes, ParameterCountBeyondTheBytesIsRefusedBeforeAllocation)
{
    // One complete record header without text, whose count claims 65535 parameters although no
    // bytes follow it.
    std::vector<uint8_t> v = {1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    Error out;
    EXPECT_FALSE(Error::Deserialize(out, v.data(), v.size()));
    EXPECT_EQ(out.Code(), Common::ErrorCode::kMalformedError);
}

TEST(Error, LongTextNamesEveryRecord)
{
    Error e(1, 0x10, "outer");
    e.AttachWin32Error(2);
    std::u16string text = Common::ErrorLongText(e);
    EXPECT_NE(text.find(u"0x00000010: outer"), std::u16string::npos);
    // A system record shows its own code first and the HRESULT from its parameter in brackets;
    // Win32 error 2 becomes 0x80070002.
    EXPECT_NE(text.find(u"0x0000FFF0 (0x80070002)"), std::u16string::npos);
}

}  // namespace
