#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextSplit, PartsBetweenSeparatorsEmptyOnesIncluded)
{
    typedef std::vector<std::string> Parts;
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"a b c", {"a", "b", "c"}},
        {"a  b", {"a", "", "b"}},
        {" a ", {"", "a", ""}},
        {"word", {"word"}},
        {"", {""}},
        {" ", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::Text::Split(c.first, ' '), c.second) << "[" << c.first << "]";
    EXPECT_EQ(Common::Text::Split("/etc//TZ", '/'), (Parts{"", "etc", "", "TZ"}));
}

}  // namespace
