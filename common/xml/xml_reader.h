#pragma once
// The two readers behind xml_parser::parse.
#include "common/xml/xml_parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace xml_parser {
namespace detail {

class Budget;

// Both fill `error` whole; over budget its code is 0x40006, else 0x4000d.
bool ParseText(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error);
bool ParseBinary(std::unique_ptr<tag>& root, const uint8_t* data, size_t size, Budget& budget, parse_error& error);

}  // namespace detail
}  // namespace xml_parser
