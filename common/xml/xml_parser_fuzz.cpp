// Feeds arbitrary bytes to both readers of the tag tree. Nothing may crash, and a document
// that reads must come back unchanged through both written forms. Each input is read once
// more under a small budget picked from its last byte: what fits that budget reads as the
// same tree as under the defaults, and a refusal leaves the caller's tree alone. A copy of
// each is parsed in place too, with the same outcome. Every path of the text loops
// (common/simd.h) must read the same tree or give the same refusal, and write the same
// text, also of texts made of the input's bytes as UTF-16 units, which XML often cannot
// carry. A document that the reader of the plain form reads must read the same through the
// library alone, with the same texts held as ASCII.
#include "common/file_object.h"
#include "common/testing/every_path.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_parser.h"
#include "common/xml/xml_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::unique_ptr<xml_parser::tag> tree;
    xml_parser::parse_error error;
    std::vector<std::string> written;
};

Outcome ReadAndWrite(const uint8_t* data, size_t size)
{
    Outcome o;
    if (!xml_parser::parse(o.tree, data, size, &o.error))
        return o;
    for (unsigned flags : {0u, 1u, 7u}) {
        std::string text;
        if (xml_parser::write(*o.tree, text, flags).IsFailure())
            std::abort();
        o.written.push_back(text);
    }
    return o;
}

std::pair<uint32_t, std::string> Written(const xml_parser::tag& t)
{
    std::string text;
    Common::Error e = xml_parser::write(t, text, xml_parser::write_indent);
    return {e.Code(), e.IsFailure() ? e.NarrowText() : text};
}

void CompareThePaths(const uint8_t* data, size_t size)
{
    const auto read = CommonTesting::OnEveryPath([&] { return ReadAndWrite(data, size); });
    for (const Outcome& other : read) {
        const Outcome& first = read[0];
        if (!first.tree != !other.tree || first.written != other.written)
            std::abort();
        if (first.tree && !first.tree->equals(*other.tree))
            std::abort();
        const xml_parser::parse_error& a = first.error;
        const xml_parser::parse_error& b = other.error;
        if (a.message != b.message || a.line != b.line || a.column != b.column || a.code != b.code)
            std::abort();
    }

    std::u16string units(size / 2, u'\0');
    if (!units.empty())
        std::memcpy(&units[0], data, units.size() * 2);
    xml_parser::tag made("t");
    made.set_wide_attribute("a", units);
    made.add_child("c")->set_tail(units);
    const auto written = CommonTesting::OnEveryPath([&] { return Written(made); });
    for (const auto& other : written)
        if (other != written[0])
            std::abort();
}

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

void CheckSmallBudget(const uint8_t* data, size_t size, const xml_parser::tag* full, uint8_t pick)
{
    xml_parser::parse_options small;
    small.max_nodes = 1 + (pick & 0x0F);
    small.max_bytes = static_cast<size_t>(256) << (pick >> 4);  // 256 bytes to 8 MiB
    std::unique_ptr<xml_parser::tag> root(new xml_parser::tag("kept"));
    const xml_parser::tag* before = root.get();
    xml_parser::parse_error error;
    if (xml_parser::parse(root, data, size, small, &error)) {
        if (!full || !root->equals(*full))
            std::abort();
        return;
    }
    if (root.get() != before)
        std::abort();
    if (error.code == Common::FileError::kOutOfMemory)
        return;
    // Not the budget: then the document is no document under the defaults either.
    if (error.code != Common::FileError::kCorrupt || full)
        std::abort();
}

// Parsing a copy in place gives what parsing the intact bytes gave: the same tree, or the
// same refusal at the same position.
void CheckInPlace(const uint8_t* data, size_t size, const xml_parser::tag* tree, const xml_parser::parse_error& error)
{
    // With a byte behind them, which the parse borrows and gives back.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0xA5);
    std::unique_ptr<xml_parser::tag> again;
    xml_parser::parse_error why;
    if (xml_parser::parse_in_place(again, bytes.data(), size, &why) != (tree != nullptr) || bytes.back() != 0xA5)
        std::abort();
    if (tree) {
        if (!again->equals(*tree))
            std::abort();
        return;
    }
    if (why.message != error.message || why.line != error.line || why.column != error.column ||
        why.code != error.code)
        std::abort();
}

bool SameHolding(const xml_parser::tag& a, const xml_parser::tag& b)
{
    if (!a.ascii_text() != !b.ascii_text() || a.child_count() != b.child_count())
        return false;
    for (size_t i = 0; i < a.child_count(); ++i)
        if (!SameHolding(*a.child(i), *b.child(i)))
            return false;
    return true;
}

void CheckPlainReader(const uint8_t* data, size_t size)
{
    if (xml_parser::is_binary(data, size))
        return;
    const size_t bom = size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    for (bool ascii : {false, true}) {
        xml_parser::detail::Budget plainBudget(4u << 20, 1u << 30), libraryBudget(4u << 20, 1u << 30);
        std::unique_ptr<xml_parser::tag> plain = xml_parser::detail::ReadPlain(data + bom, size - bom, plainBudget, ascii);
        if (!plain)
            continue;
        std::unique_ptr<xml_parser::tag> library;
        xml_parser::parse_error e;
        if (!xml_parser::detail::ParseText(library, data, size, libraryBudget, e, nullptr, ascii, false) ||
            !plain->equals(*library) || !SameHolding(*plain, *library))
            std::abort();
    }
}

void Check(const uint8_t* data, size_t size, uint8_t pick)
{
    CompareThePaths(data, size);
    CheckPlainReader(data, size);
    std::unique_ptr<xml_parser::tag> tree;
    xml_parser::parse_error error;
    if (xml_parser::parse(tree, data, size, &error))
        CheckRoundTrip(*tree);
    CheckInPlace(data, size, tree.get(), error);
    CheckSmallBudget(data, size, tree.get(), pick);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    // As given: text, or binary when the bytes start with the magic.
    Check(data, size, pick);

    // The same bytes behind the binary magic, so that the binary reader sees them too.
    std::vector<uint8_t> bin = {'B', 'X', 'M', 'L', 1, 0, 0, 0};
    bin.insert(bin.end(), data, data + size);
    Check(bin.data(), bin.size(), pick);
    return 0;
}
