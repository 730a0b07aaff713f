#pragma once
// Whether documents of one shape fit the XML reader's default budget at a size too large to
// build in a test. The reader's costs per node and per byte do not depend on a document's
// length, so a document of a given shape fits the defaults at `size` bytes when a short
// one of the same shape parses under the defaults scaled down by its share of `size`.
#include "common/xml/xml_parser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CommonTesting {

// Empty when `doc`, grown to `size` bytes, fits the default budget; else why not.
inline std::string FitsDefaultXmlBudgetAt(const std::vector<uint8_t>& doc, double size)
{
    const double share = static_cast<double>(doc.size()) / size;
    xml_parser::parse_options scaled;
    scaled.max_nodes = static_cast<size_t>(static_cast<double>(scaled.max_nodes) * share);
    scaled.max_bytes = static_cast<size_t>(static_cast<double>(scaled.max_bytes) * share);
    std::unique_ptr<xml_parser::tag> root;
    xml_parser::parse_error e;
    if (xml_parser::parse(root, doc.data(), doc.size(), scaled, &e))
        return std::string();
    return e.message.empty() ? "refused" : e.message;
}

}  // namespace CommonTesting
