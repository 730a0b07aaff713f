#include "common/xml/xml_parser.h"

#include "common/stream.h"
#include "common/text.h"
#include "common/xml/xml_detail.h"
#include "common/xml/xml_reader.h"

namespace xml_parser {

bool parse(std::unique_ptr<tag>& root, const void* data, size_t size, parse_error* error)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes)
        size = 0;
    if (size > kMaxDocumentSize) {
        if (error)
            *error = parse_error{0, 0, "the document is larger than " + std::to_string(kMaxDocumentSize) + " bytes"};
        return false;
    }
    if (is_binary(bytes, size))
        return detail::ParseBinary(root, bytes, size, error);
    return detail::ParseText(root, bytes, size, error);
}

bool parse(std::unique_ptr<tag>& root, i_file& file, parse_error* error)
{
    std::vector<uint8_t> bytes;
    if (!Common::Stream::ReadToEnd(file, bytes, kMaxDocumentSize)) {
        if (error) {
            *error = parse_error{0, 0, "the document cannot be read"};
            std::u16string text = file.GetErrorState().Text();
            if (file.GetErrorState().Code() == Common::FileError::kOutOfMemory)
                error->message = "the document is larger than " + std::to_string(kMaxDocumentSize) + " bytes";
            else if (!text.empty())
                error->message += ": " + Common::WideToUtf8(text);
        }
        return false;
    }
    return parse(root, bytes.data(), bytes.size(), error);
}

bool parse(std::unique_ptr<tag>& root, i_file& file, int& line, int& column)
{
    parse_error e;
    bool ok = parse(root, file, &e);
    line = e.line;
    column = e.column;
    return ok;
}

std::unique_ptr<tag> parse(i_file& file, parse_error* error)
{
    std::unique_ptr<tag> root;
    parse(root, file, error);
    return root;
}

bool is_xml_text(const std::u16string& text) { return detail::IsValidText(text); }

}  // namespace xml_parser
