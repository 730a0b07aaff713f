// Archive location texts from names, against the escapes written out by hand.
#include "logs/archive_location.h"

#include "common/testing/code_of.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(ArchiveLocation, Texts)
{
    struct Case {
        const char16_t* name;
        const char16_t* text;  // null: the name is refused with 0x260004
    };
    // The percent sign is escaped like the other reserved characters, so "50%" gives "50%25" and
    // its sign cannot be taken for the start of an escape. The slash inside "a/b" stays, while the
    // same character in front is refused.
    const Case cases[] = {
        {u"", u"arl:/"},
        {u"a b", u"arl:/a%20b"},
        {u"x:y", u"arl:/x%3ay"},
        {u"50%", u"arl:/50%25"},
        {u"a#b", u"arl:/a%23b"},
        {u"a/b", u"arl:/a/b"},
        {u"a\\b", u"arl:/a\\b"},
        {u"=", u"arl:/%3d"},
        {u"@", u"arl:/%40"},
        {u"&+?", u"arl:/%26%2b%3f"},
        {u"\"<>[]^`{}", u"arl:/%22%3c%3e%5b%5d%5e%60%7b%7d"},
        {u"!$'()*,-.;_|~", u"arl:/!$'()*,-.;_|~"},
        {u"\u0410\u0440\u0445\u0438\u0432 1", u"arl:/\u0410\u0440\u0445\u0438\u0432%201"},
        {u"/lead", nullptr},
        {u"\\lead", nullptr},
    };
    for (const Case& c : cases) {
        // The null must be tested before the comparison, because comparing a string with a null
        // character pointer is undefined.
        if (c.text) {
            EXPECT_EQ(MakeArlLocation(c.name), c.text) << Common::WideToUtf8(c.name);
        } else {
            EXPECT_EQ(CommonTesting::CodeOf([&] { MakeArlLocation(c.name); }), 0x260004u) << Common::WideToUtf8(c.name);
        }
    }
}

}  // namespace
