#include "datasync/csv_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DataSynchronization::CsvFile;

TEST(CsvFile, FieldsAndQuoting)
{
    struct Case {
        std::vector<std::string> fields;
        uint32_t columns;
        std::string line;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, 3, "a, b, c"},
        // A comma asks for quotes, and quotes inside are then doubled.
        {{"x,y", "z"}, 2, "\"x,y\", z"},
        {{"say \"hi\", then", "z"}, 2, "\"say \"\"hi\"\", then\", z"},
        {{","}, 1, "\",\""},
        // Quotes without a comma are left alone; so are line ends and blanks.
        {{"say \"hi\"", "a\r\nb", " "}, 3, "say \"hi\", a\r\nb,  "},
        // Short rows are completed with empty fields, long ones written whole.
        {{"a"}, 3, "a, , "},
        {{}, 3, ", , "},
        {{"a", "b", "c"}, 2, "a, b, c"},
        {{"", ""}, 0, ", "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvFile::FormatRow(c.fields, c.columns), c.line) << c.line;
}

}  // namespace
