#include "common/token_replacer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Core::TokenReplacer;

TEST(TokenReplacer, TableOfCases)
{
    typedef std::vector<std::pair<std::u16string, std::u16string>> Tokens;
    struct Case {
        const char* name;
        Tokens tokens;
        std::u16string pattern;
        std::u16string expected;
    } cases[] = {
        {"no placeholders", {{u"{0}", u"x"}}, u"plain text", u"plain text"},
        {"empty pattern", {{u"{0}", u"x"}}, u"", u""},
        {"repeated placeholder", {{u"{0}", u"x"}}, u"{0} and {0}{0}", u"x and xx"},
        {"placeholder without value", {{u"{0}", u"x"}}, u"{0}-{1}", u"x-{1}"},
        {"no tokens at all", {}, u"{0}", u"{0}"},
        {"empty value", {{u"{0}", u""}}, u"a{0}b", u"ab"},
        {"longest token wins", {{u"ab", u"1"}, {u"abc", u"2"}}, u"abcab", u"21"},
        {"left to right without overlap", {{u"aa", u"X"}}, u"aaa", u"Xa"},
        {"a token inside a longer one", {{u"{0}", u"x"}, {u"{{0}}", u"y"}}, u"{{0}} {0} {{0}", u"y x {x"},
        {"double-brace names",
         {{u"{{PackedObject.TaskName}}", u"Backup"}, {u"{{PackedObject.ID}}", u"7"}},
         u"Task {{PackedObject.TaskName}} ({{PackedObject.ID}}) {{PackedObject.Other}}",
         u"Task Backup (7) {{PackedObject.Other}}"},
        {"values are not scanned again", {{u"{0}", u"{1}"}, {u"{1}", u"b"}}, u"{0}{1}", u"{1}b"},
        {"unpaired braces", {{u"{0}", u"x"}}, u"{ {0 0} }{0", u"{ {0 0} }{0"},
        {"wide characters", {{u"{0}", u"Задание"}}, u"«{0}» завершено", u"«Задание» завершено"},
    };
    for (const Case& c : cases) {
        TokenReplacer r;
        for (const auto& t : c.tokens)
            r.SetToken(t.first, t.second);
        EXPECT_EQ(r.Replace(c.pattern), c.expected) << c.name;
        EXPECT_EQ(r.GetText(), c.expected) << c.name;
    }
}

TEST(TokenReplacer, StateBetweenCalls)
{
    TokenReplacer r;
    r.SetToken(u"{0}", u"old");
    r.SetToken(u"{0}", u"new");
    r.SetToken(u"", u"ignored");
    EXPECT_EQ(r.Replace(u"{0}"), u"new");
    // A second analysis starts from an empty text.
    EXPECT_EQ(r.Replace(u"second"), u"second");
}

TEST(TokenReplacer, FormatFamily)
{
    EXPECT_EQ(TokenReplacer::Format(u"Журнал был очищен пользователем \"{0}\".", u"admin"),
              u"Журнал был очищен пользователем \"admin\".");
    EXPECT_EQ(TokenReplacer::Format(u"no placeholder", u"x"), u"no placeholder");
    EXPECT_EQ(TokenReplacer::Format(u"{0}/{0} {1}", u"x"), u"x/x {1}");
    EXPECT_EQ(TokenReplacer::Format2(u"{1} before {0}", u"a", u"b"), u"b before a");
    EXPECT_EQ(TokenReplacer::Format3(u"Задание \"{0}\" изменило свое состояние с \"{1}\" на \"{2}\".", u"T",
                                     u"A", u"B"),
              u"Задание \"T\" изменило свое состояние с \"A\" на \"B\".");

    Common::GUID g;
    g.Data1 = 0xA39E6CDD;
    g.Data2 = 0xF057;
    g.Data3 = 0x4473;
    const uint8_t d4[8] = {0xA1, 0xD2, 0xCE, 0xAD, 0xE1, 0x23, 0x52, 0xB9};
    std::copy(d4, d4 + 8, g.Data4);
    EXPECT_EQ(TokenReplacer::FormatAlt(u"Не удается найти объект управления \"{0}\".", g),
              u"Не удается найти объект управления \"A39E6CDD-F057-4473-A1D2-CEADE12352B9\".");

    std::u16string out = u"stale";
    TokenReplacer::Format(out, u"Error in component {0}.", 185);
    EXPECT_EQ(out, u"Error in component 185.");
    TokenReplacer::Format(out, u"{0} {1}", 0);
    EXPECT_EQ(out, u"0 {1}");
    TokenReplacer::Format(out, u"{0}", 4294967295u);
    EXPECT_EQ(out, u"4294967295");
    // The narrow text is widened byte by byte: 0xE9 becomes U+00E9, not a UTF-8 decoding.
    TokenReplacer::Format(out, u"Error in component {0} during server components deinitialize: {1}.", 12,
                          std::string("bad_alloc \xE9\xC3\xA9"));
    EXPECT_EQ(out, u"Error in component 12 during server components deinitialize: bad_alloc "
                   u"\u00E9\u00C3\u00A9.");
}

// The two members with a number, as the component manager's deinitialisation texts use them.
TEST(TokenReplacer, NumberedMembers)
{
    struct Case {
        const char16_t* pattern;
        uint32_t number;
        const char* text;  // null: the one-placeholder member
        const char16_t* expected;
    } cases[] = {
        {u"no placeholders", 7, nullptr, u"no placeholders"},
        {u"Error in component {0}.", 185, nullptr, u"Error in component 185."},
        {u"{0} and {0}", 185, "x", u"185 and 185"},
        {u"{0}: {1}", 185, nullptr, u"185: {1}"},
        {u"{1} {0} {1}", 0, "why", u"why 0 why"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        if (c.text)
            TokenReplacer::Format(out, c.pattern, c.number, std::string(c.text));
        else
            TokenReplacer::Format(out, c.pattern, c.number);
        EXPECT_EQ(out, c.expected);
    }
}

// The analyser on its own: another derived class sees the pattern split into text and
// tokens.
class Recorder : public Core::TokenAnalyzer {
public:
    std::vector<std::u16string> parts;

protected:
    size_t MatchToken(const std::u16string& pattern, size_t pos) const override
    {
        return pattern.compare(pos, 2, u"%%") == 0 ? 2 : 0;
    }
    void OnText(const char16_t* text, size_t length) override { parts.push_back(std::u16string(text, length)); }
    void OnToken(const std::u16string& token) override { parts.push_back(u"<" + token + u">"); }
};

TEST(TokenAnalyzer, SplitsTextAndTokens)
{
    Recorder r;
    r.Analyze(u"%%a%%%bc%%");
    std::vector<std::u16string> expected = {u"<%%>", u"a", u"<%%>", u"%bc", u"<%%>"};
    EXPECT_EQ(r.parts, expected);
}

}  // namespace
