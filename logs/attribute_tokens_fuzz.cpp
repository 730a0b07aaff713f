// Attribute tokens of log messages over any text and attribute map. The input is lines: the
// text first (UTF-8), then one attribute per line, its key up to the first "=" and its value
// (UTF-8) behind it. The output must be what one scan that never looks at an inserted value
// gives, and never longer than the text plus one longest value per "{{" of the text.
#include "common/text.h"
#include "logs/message_creators.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using LogViewManagement::EventAttributes;

// The scan written out plainly: a token's key reaches to the first "}}" behind its "{{".
std::u16string OneScan(const std::u16string& text, const EventAttributes& attributes)
{
    std::u16string out;
    size_t copied = 0;
    size_t open = text.find(u"{{");
    while (open != std::u16string::npos) {
        const size_t close = text.find(u"}}", open);
        if (close == std::u16string::npos)
            break;
        std::string key;
        bool narrow = true;
        for (size_t i = open + 2; i < close; ++i) {
            narrow = narrow && text[i] <= 0xFF;
            key += static_cast<char>(text[i]);
        }
        auto found = narrow ? attributes.find(key) : attributes.end();
        if (found == attributes.end()) {
            open = text.find(u"{{", open + 1);
            continue;
        }
        out.append(text, copied, open - copied);
        out += found->second;
        copied = close + 2;
        open = text.find(u"{{", copied);
    }
    out.append(text, copied, std::u16string::npos);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t end = input.find('\n');
    const std::u16string text = Common::Utf8ToWide(input.substr(0, end));
    EventAttributes attributes;
    size_t longest = 0;
    while (end != std::string::npos) {
        const size_t start = end + 1;
        end = input.find('\n', start);
        const std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t equals = line.find('=');
        const std::u16string value =
            equals == std::string::npos ? std::u16string() : Common::Utf8ToWide(line.substr(equals + 1));
        attributes[line.substr(0, equals)] = value;
        longest = std::max(longest, value.size());
    }

    const std::u16string out = LogViewManagement::ReplaceAttributeTokens(text, attributes);
    size_t tokens = 0;
    for (size_t p = text.find(u"{{"); p != std::u16string::npos; p = text.find(u"{{", p + 1))
        ++tokens;
    if (out.size() > text.size() + tokens * longest)
        std::abort();
    if (out != OneScan(text, attributes))
        std::abort();
    // The dump takes every attribute whatever it holds.
    LogViewManagement::DumpAttributes(attributes);
    return 0;
}
