#pragma once
// The two readers behind xml_parser::parse.
#include "common/xml/xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace xml_parser {
namespace detail {

class Budget;

// Both fill `error` whole; over budget its code is 0x40006, else 0x4000d. `writable` is
// null, or `data` itself, which the text reader then parses in place of a copy, with the
// byte behind it lent (see parse_in_place). `asciiTexts`: parse_options::ascii_texts.
// `plain`: documents of the agent's own plain form are read without the library (ReadPlain),
// where the budget cannot be in question; false leaves every document to the library.
bool ParseText(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error,
               uint8_t* writable = nullptr, bool asciiTexts = false, bool plain = true);
// The reader of that plain form alone, over a document without its byte-order mark: its
// tree, exactly as the library's path makes it, or null when it leaves the document to the
// library (which also names every fault). It takes what the tree costs from `budget`.
std::unique_ptr<tag> ReadPlain(const uint8_t* data, size_t size, Budget& budget, bool asciiTexts);
bool ParseBinary(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error);

}  // namespace detail
}  // namespace xml_parser
