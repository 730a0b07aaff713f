// The logging server's handler: which errors reach the trace log, at which level, and that
// a sender's control characters cannot split or forge a log line.
#include "binding/external_logger.h"

#include "common/testing/recording_sink.h"
#include "common/trace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Builds three records with sites 1, 2 and 3, so that a test can put a code at a chosen depth. The
// inner record is attached to the middle one before the middle one goes into the outer.
Common::Error Chain(uint32_t outer, uint32_t middle, uint32_t inner)
{
    Common::Error e(1, outer, "outer");
    Common::Error m(2, middle, "middle");
    m.SetCause(Common::Error(3, inner, "inner"));
    return e.SetCause(m);
}

// The "nowhere" row uses the neighbouring codes 0x30421 and 0x30423, so only an exact comparison
// with the dropped code passes both it and the first three rows.
TEST(ExternalLogger, AnErrorWith0x30422AnywhereInItsChainIsDropped)
{
    const struct {
        const char* what;
        Common::Error error;
        bool logged;
    } cases[] = {
        {"at depth 0", Chain(0x30422, 0x10001, 0x10002), false},
        {"at depth 1", Chain(0x10001, 0x30422, 0x10002), false},
        {"at depth 2", Chain(0x10001, 0x10002, 0x30422), false},
        {"nowhere", Chain(0x10001, 0x30421, 0x30423), true},
        {"alone", Common::Error(4, 0x00EE0001, "plain"), true},
    };
    std::unique_ptr<Core::ErrorHandler> handler;
    Core::CreateErrorHandler(handler, nullptr);
    ASSERT_TRUE(handler);
    for (const auto& c : cases) {
        // Made anew for each case, so Errors() holds only what this case logged.
        CommonTesting::ScopedSink log(Common::Trace::kDebug);
        handler->HandleError(c.error);
        const auto errors = log->Errors();
        // An ASSERT, since errors[0] below must not be read from an empty list.
        ASSERT_EQ(errors.size(), c.logged ? 1u : 0u) << c.what;
        if (!c.logged)
            continue;
        EXPECT_EQ(errors[0].level, Common::Trace::kWarning) << c.what;
        // The same chain: codes, sites and texts in their order.
        Common::Error got = errors[0].error, sent = c.error;
        // Both chains advance together while the sent one lasts, so a record that is lost, changed
        // or out of order shows as a mismatch.
        for (; sent.IsFailure(); sent = sent.Reason(), got = got.Reason()) {
            EXPECT_EQ(got.Code(), sent.Code()) << c.what;
            EXPECT_EQ(got.Site(), sent.Site()) << c.what;
            EXPECT_EQ(got.Text(), sent.Text()) << c.what;
        }
        // After the last sent record the logged chain must have ended too, which catches a surplus
        // record.
        EXPECT_FALSE(got.IsFailure()) << c.what;
    }
}

// The outer text is narrow and the inner one wide, so both character types go through the
// escaping, along with a string and a number parameter.
TEST(ExternalLogger, ControlCharactersLogEscapedOnOneLine)
{
    Common::Error inner(7, 0x00EE0002, u"second\r\nL4 error 0x00000001: forged\x1b[2J");
    // The backslashes of the path are to stay single while the tab between "a" and "b" turns into
    // a backslash and a "t".
    inner.SetParameter("path", u"C:\\dir\\a\tb");
    inner.SetParameter("count", int64_t(12));
    Common::Error outer(8, 0x00EE0001, "first\nline");
    outer.SetCause(inner);

    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    Core::ExternalLogger().HandleError(outer);
    ASSERT_EQ(log->Errors().size(), 1u);
    const Common::Error logged = log->Errors()[0].error;
    EXPECT_EQ(logged.NarrowText(), "first\\nline");
    // The escaped copy must keep the narrow kind and not come back as a wide text.
    EXPECT_EQ(logged.GetTextKind(), Common::Error::TextNarrow);
    const Common::Error reason = logged.Reason();
    // The escape byte written here as \x1b comes out with upper-case digits, \x1B, and the
    // carriage return and the line feed each get their own escape.
    EXPECT_EQ(reason.Text(), u"second\\r\\nL4 error 0x00000001: forged\\x1B[2J");
    std::u16string path;
    ASSERT_TRUE(reason.GetStringParameter("path", path));
    EXPECT_EQ(path, u"C:\\dir\\a\\tb");
    int64_t count = 0;
    ASSERT_TRUE(reason.GetIntParameter("count", count));
    EXPECT_EQ(count, 12);

    // A sink's line of it holds no line break but the one between the two records, which
    // the line form itself turns into a separator.
    const std::string line = Common::Trace::FormatErrorLine(3, logged);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    // Without this check a line that lost the text altogether would pass the three searches above.
    EXPECT_NE(line.find("first\\nline"), std::string::npos) << line;
}

// A catalogue text has to survive as its number, here 266, with code and site unchanged, rather
// than be turned into plain text.
TEST(ExternalLogger, CatalogueTextsStayCatalogueTexts)
{
    Common::Error e = Common::Error::FromCatalogue(9, 0x00EE0003, 266);
    Common::Error copy = Core::EscapeControlCharacters(e);
    uint32_t number = 0;
    ASSERT_TRUE(copy.CatalogueNumber(number));
    EXPECT_EQ(number, 266u);
    EXPECT_EQ(copy.Code(), 0x00EE0003u);
    EXPECT_EQ(copy.Site(), 9u);
}

}  // namespace
