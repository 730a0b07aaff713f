#include "binding/argument_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

Pairs PairsOf(const Core::ArgumentProcessor& p)
{
    return Pairs(p.GetArguments().begin(), p.GetArguments().end());
}

TEST(ArgumentProcessor, ArgumentsAreReadInPairs)
{
    struct Case {
        const char* what;
        int32_t count;
        std::vector<const char*> arguments;
        Pairs expected;
    } cases[] = {
        {"the console start", 2, {"-mode", "console"}, {{"-mode", "console"}}},
        {"an odd count leaves the last name without a value",
         3,
         {"-verbose", "-mode", "console"},
         {{"-verbose", "-mode"}, {"console", ""}}},
        {"a name twice keeps both in order", 4, {"-mode", "a", "-mode", "b"}, {{"-mode", "a"}, {"-mode", "b"}}},
        {"names need no dash, and sort", 4, {"zeta", "1", "alpha", "2"}, {{"alpha", "2"}, {"zeta", "1"}}},
        {"no arguments", 0, {}, {}},
        {"the service start: the count less the program's name", -1, {}, {{"", ""}}},
        {"a null string reads as empty", 2, {"-mode", nullptr}, {{"-mode", ""}}},
    };
    for (const Case& c : cases) {
        Core::ArgumentProcessorImpl p(c.count, c.arguments.empty() ? nullptr : c.arguments.data());
        EXPECT_EQ(PairsOf(p), c.expected) << c.what;
    }
}

TEST(ArgumentProcessor, LookupsAnswerTheFirstValue)
{
    const char* args[] = {"-mode", "a", "-verbose", "", "-mode", "b"};
    Core::ArgumentProcessorImpl p(6, args);
    EXPECT_EQ(p.GetArgument("-mode"), "a");
    EXPECT_TRUE(p.HasArgument("-verbose"));
    EXPECT_EQ(p.GetArgument("-verbose"), "");
    EXPECT_FALSE(p.HasArgument("-absent"));
    std::string value = "stale";
    p.GetArgument(value, "-absent");
    EXPECT_EQ(value, "");

    // "-verbose" at an odd position is a value, not an option.
    const char* shifted[] = {"-mode", "console", "x", "-verbose"};
    Core::ArgumentProcessorImpl q(4, shifted);
    EXPECT_FALSE(q.HasArgument("-verbose"));
    EXPECT_EQ(q.GetArgument("x"), "-verbose");
    EXPECT_FALSE(q.HasArgument("/dummy"));
}

}  // namespace
