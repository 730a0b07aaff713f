/*
 * Turns a location text into the spans of its parts and offers the helpers that read those spans.
 * RecognizeLocation passes the UTF-16 text through an input adapter to the generated lexer, whose
 * rule fills the parts, and turns lexer failures into location errors with a column. Callers test
 * IsBarePath first, since local paths are not meant for the lexer. The spans are offsets into the
 * text, so PortOf needs the same text that was recognized.
 */
#include "fs/uri/location_parser.h"

#include "common/text.h"

#include "LocationLexer.hpp"

#include <antlr/ANTLRException.hpp>
#include <antlr/InputBuffer.hpp>

#include <new>

namespace Network {
namespace Detail {

namespace {

// Feeds the lexer the UTF-16 code units of the text. The grammar only tells ASCII
// characters apart, so every unit outside ASCII reaches it as 0x80, an ordinary
// character; positions stay those of the units.
class Utf16Input : public antlr::InputBuffer {
public:
    // Keeps a reference, so the text must outlive the input.
    explicit Utf16Input(const std::u16string& text) : m_text(text) {}
    int getChar() override
    {
        // The position does not move at the end, so repeated lookahead keeps getting EOF.
        if (m_next >= m_text.size())
            return EOF;
        char16_t c = m_text[m_next++];
        return c >= 0x80 ? 0x80 : static_cast<int>(c);
    }

private:
    const std::u16string& m_text;
    size_t m_next = 0;
};

Common::Error Malformed(uint64_t site, size_t position, const char* text)
{
    Common::Error e(site, UriError::kMalformed, text);
    e.SetParameter("column", static_cast<int64_t>(position) + 1);
    return e;
}

}  // namespace

LocationParts RecognizeLocation(const std::u16string& text)
{
    // Comes before the lexer, so a zero is reported even when the text breaks the grammar earlier.
    if (size_t zero = text.find(u'\0'); zero != std::u16string::npos)
        throw Malformed(0x0026010100000001ull, zero, "a location may not hold a zero character");
    Utf16Input input(text);
    LocationGrammar::LocationLexer lexer(input);
    try {
        lexer.mLOCATION(false);
        // The rule may match just the front of the text; anything left over makes the whole text
        // malformed.
        if (lexer.LA(1) != EOF)
            throw Malformed(0x0026010100000002ull, lexer.Position(), "unexpected character in the location");
    } catch (const antlr::ANTLRException&) {
        throw Malformed(0x0026010100000003ull, lexer.Position(), "the text is no location");
    } catch (const std::bad_alloc&) {
        throw Common::Error::OutOfMemory();
    }
    return lexer.parts;
}

// The first character is not checked: "C:\x" and "1:x" are both bare, so a one-character scheme
// never counts as a location. ":x" is not bare.
bool IsBarePath(const std::u16string& text)
{
    size_t colon = text.find(u':');
    return colon == std::u16string::npos || colon == 1;
}

uint32_t PortOf(const std::u16string& text, const LocationParts& parts)
{
    if (!parts.hasPort || parts.port.size() == 0)
        return kNoPort;
    uint32_t value = 0;
    for (size_t i = parts.port.begin; i < parts.port.end; ++i) {
        // Testing after every digit keeps the value below 655360, so a long row of digits cannot
        // overflow; "70000" throws at its fifth digit.
        value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
        if (value > 65535)
            throw Malformed(0x0026010100000004ull, parts.port.begin, "the port is no number of 0 to 65535");
    }
    return value;
}

std::u16string DecodePercent(const std::u16string& text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'%') {
            out += text[i++];
            continue;
        }
        // A run of escapes decodes as one UTF-8 sequence.
        size_t j = i;
        // The run is decoded or kept as a whole: "%C3%A9" becomes one character, while "%41%FF"
        // stays as written because its bytes are not UTF-8. A run holding "%00" also stays, so
        // decoding adds no zero character.
        std::string bytes;
        while (j + 2 < text.size() && text[j] == u'%' && Common::Text::HexDigitValue(text[j + 1]) >= 0 &&
               Common::Text::HexDigitValue(text[j + 2]) >= 0) {
            bytes += static_cast<char>(Common::Text::HexDigitValue(text[j + 1]) * 16 +
                                       Common::Text::HexDigitValue(text[j + 2]));
            j += 3;
        }
        // A "%" without two hexadecimal digits is copied alone, which also moves the loop forward.
        if (bytes.empty()) {
            out += text[i++];
            continue;
        }
        if (Common::Text::IsUtf8(bytes) && bytes.find('\0') == std::string::npos)
            out += Common::Utf8ToWide(bytes);
        else
            out += text.substr(i, j - i);
        i = j;
    }
    return out;
}

}  // namespace Detail
}  // namespace Network
