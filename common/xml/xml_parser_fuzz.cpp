// Feeds arbitrary bytes to both readers of the tag tree. Nothing may crash, and a document
// that reads must come back unchanged through both written forms.
#include "common/xml/xml_parser.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CheckRoundTrip(const xml_parser::tag& tree)
{
    std::vector<uint8_t> bin;
    if (xml_parser::write_binary(tree, bin).IsFailure())
        std::abort();
    std::unique_ptr<xml_parser::tag> again;
    if (!xml_parser::parse(again, bin.data(), bin.size()) || !again->equals(tree))
        std::abort();
    for (unsigned flags : {0u, 1u, 7u}) {
        std::string text;
        if (xml_parser::write(tree, text, flags).IsFailure())
            std::abort();
        std::unique_ptr<xml_parser::tag> back;
        if (!xml_parser::parse(back, text.data(), text.size()) || !back->equals(tree))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As given: text, or binary when the bytes start with the magic.
    std::unique_ptr<xml_parser::tag> tree;
    xml_parser::parse_error error;
    if (xml_parser::parse(tree, data, size, &error))
        CheckRoundTrip(*tree);

    // The same bytes behind the binary magic, so that the binary reader sees them too.
    std::vector<uint8_t> bin = {'B', 'X', 'M', 'L', 1, 0, 0, 0};
    bin.insert(bin.end(), data, data + size);
    std::unique_ptr<xml_parser::tag> fromBinary;
    if (xml_parser::parse(fromBinary, bin.data(), bin.size(), &error))
        CheckRoundTrip(*fromBinary);
    return 0;
}
