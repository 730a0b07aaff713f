/*
 * Funnels the parse overloads into one routine that caps the size, sets up a budget and picks the
 * binary or the text reader by the leading bytes. File input is first read whole into memory and
 * then takes the same path, so both kinds of source meet the same limits. Refusals travel as a
 * parse_error, which can be turned into an error of the file layer.
 */
#include "common/xml/xml_parser.h"

#include "common/stream.h"
#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_reader.h"

namespace xml_parser {

namespace {

std::string TooLarge()
{
    return "the document is larger than " + std::to_string(kMaxDocumentSize) + " bytes";
}

// `writable` is null, or the bytes at `data` as the text reader's working buffer.
bool ParseBytes(std::unique_ptr<tag>& root, const void* data, uint8_t* writable, size_t size,
                const parse_options& options, parse_error* error)
{
    parse_error local;
    // The readers take the error by reference, so a caller that passes null gets a throwaway one.
    parse_error& e = error ? *error : local;
    // No bytes read as an empty document (the readers' scans want a pointer even then).
    static const uint8_t kNone = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes) {
        // A null pointer may come with a nonzero size, so the size is forced to 0. The working
        // buffer is dropped too, since kNone is a shared constant that must not be written.
        bytes = &kNone;
        writable = nullptr;
        size = 0;
    }
    // Exactly 67108864 bytes (64 << 20) still pass; one more is refused before a reader runs.
    if (size > kMaxDocumentSize) {
        e = parse_error{0, 0, TooLarge(), Common::FileError::kOutOfMemory};
        return false;
    }
    detail::Budget budget(options.max_nodes, options.max_bytes);
    // Only the text reader gets the working buffer and ascii_texts; for the binary form both have
    // no effect.
    if (is_binary(bytes, size))
        return detail::ParseBinary(root, bytes, size, budget, e);
    return detail::ParseText(root, bytes, size, budget, e, writable, options.ascii_texts);
}

}  // namespace

Common::Error parse_error::to_error(uint64_t site) const
{
    // A code still at 0 becomes kCorrupt, so the result carries a failure code even for a
    // parse_error nobody filled in.
    Common::Error e = Common::FileError::Make(site, code != 0 ? code : Common::FileError::kCorrupt, message.c_str());
    e.SetParameter("reason", Common::Utf8ToWide(message));
    if (line > 0) {
        e.SetParameter("line", line);
        e.SetParameter("column", column);
    }
    return e;
}

bool parse(std::unique_ptr<tag>& root, const void* data, size_t size, parse_error* error)
{
    return parse(root, data, size, parse_options(), error);
}

bool parse(std::unique_ptr<tag>& root, const void* data, size_t size, const parse_options& options,
           parse_error* error)
{
    return ParseBytes(root, data, nullptr, size, options, error);
}

bool parse_in_place(std::unique_ptr<tag>& root, void* data, size_t size, parse_error* error)
{
    return parse_in_place(root, data, size, parse_options(), error);
}

bool parse_in_place(std::unique_ptr<tag>& root, void* data, size_t size, const parse_options& options,
                    parse_error* error)
{
    return ParseBytes(root, data, static_cast<uint8_t*>(data), size, options, error);
}

bool parse(std::unique_ptr<tag>& root, i_file& file, parse_error* error)
{
    return parse(root, file, parse_options(), error);
}

bool parse(std::unique_ptr<tag>& root, i_file& file, const parse_options& options, parse_error* error)
{
    std::vector<uint8_t> bytes;
    if (!Common::Stream::ReadToEnd(file, bytes, kMaxDocumentSize)) {
        if (error) {
            *error = parse_error{0, 0, "the document cannot be read", file.GetErrorState().Code()};
            // Passing the size cap replaces the message whole; other read failures append the
            // file's own text, if it has one.
            std::u16string text = file.GetErrorState().Text();
            if (file.GetErrorState().Code() == Common::FileError::kOutOfMemory)
                error->message = TooLarge();
            else if (!text.empty())
                error->message += ": " + Common::WideToUtf8(text);
        }
        return false;
    }
    // An empty file may give a null data pointer here, which ParseBytes accepts as an empty
    // document.
    return parse(root, bytes.data(), bytes.size(), options, error);
}

bool parse(std::unique_ptr<tag>& root, i_file& file, int& line, int& column)
{
    parse_error e;
    bool ok = parse(root, file, &e);
    // Copied on success as well, so the caller's old values are overwritten in both cases.
    line = e.line;
    column = e.column;
    return ok;
}

std::unique_ptr<tag> parse(i_file& file, parse_error* error)
{
    std::unique_ptr<tag> root;
    // The result can be ignored: root starts null and a failed parse leaves it so.
    parse(root, file, error);
    return root;
}

bool is_xml_text(const std::u16string& text) { return detail::IsValidText(text); }

bool is_xml_name(const std::string& name) { return detail::IsValidName(name); }

}  // namespace xml_parser
