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
// byte behind it lent (see parse_in_place).
bool ParseText(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error,
               uint8_t* writable = nullptr);
bool ParseBinary(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error);

}  // namespace detail
}  // namespace xml_parser
