#include "serialization/value_text.h"

#include "common/base64.h"
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Serialization {
namespace ValueText {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The leading number of a text: the sign (when `allowMinus`, or '+') and the magnitude.
bool LeadingNumber(const std::u16string& text, bool allowMinus, bool& negative, uint64_t& magnitude)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == u'+' || (allowMinus && text[i] == u'-'))) {
        negative = text[i] == u'-';
        ++i;
    }
    size_t digits = 0;
    magnitude = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
        uint64_t d = static_cast<uint64_t>(text[i] - u'0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10)
            return false;
        magnitude = magnitude * 10 + d;
    }
    return digits > 0;
}

}  // namespace

std::u16string FromUnsigned(uint64_t value) { return Common::Format::UInt64ToText(value); }

std::u16string FromSigned(int64_t value) { return Common::Format::IntToText(value); }

std::u16string FromDouble(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Common::WidenAscii(std::string(buf, r.ptr));
}

std::u16string FromBool(bool value) { return value ? u"1" : u"0"; }

std::u16string FromGuid(const Common::GUID& value) { return Common::GuidToWString(value); }

std::u16string FromNarrow(const std::string& value) { return Common::WidenAscii(value); }

std::u16string FromBlob(const std::vector<uint8_t>& value) { return Common::Base64EncodeWide(value.data(), value.size()); }

std::u16string FromError(const Common::Error& value)
{
    return Common::WidenAscii(Common::Base64Encode(Common::SerializeErrorToBuffer(value)));
}

bool ToUnsigned(const std::u16string& text, uint64_t max, uint64_t& value)
{
    bool negative;
    uint64_t m;
    if (!LeadingNumber(text, false, negative, m) || m > max)
        return false;
    value = m;
    return true;
}

bool ToSigned(const std::u16string& text, int64_t min, int64_t max, int64_t& value)
{
    bool negative;
    uint64_t m;
    if (!LeadingNumber(text, true, negative, m))
        return false;
    if (negative) {
        // -min as an unsigned magnitude, without overflowing.
        uint64_t limit = static_cast<uint64_t>(-(min + 1)) + 1;
        if (m > limit)
            return false;
        value = m == limit ? min : -static_cast<int64_t>(m);
    } else {
        if (m > static_cast<uint64_t>(max))
            return false;
        value = static_cast<int64_t>(m);
    }
    return true;
}

bool ToDouble(const std::u16string& text, double& value)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    std::string s;
    for (; i < text.size() && text[i] < 0x80 && text[i] > u' '; ++i)
        s.push_back(static_cast<char>(text[i]));
    const char* first = s.c_str();
    if (!s.empty() && s[0] == '+')
        ++first;
    double d = 0;
    auto r = std::from_chars(first, s.c_str() + s.size(), d);
    if (r.ec != std::errc() || r.ptr == first)
        return false;
    value = d;
    return true;
}

bool ToBool(const std::u16string& text, bool& value)
{
    bool negative;
    uint64_t m;
    if (!LeadingNumber(text, true, negative, m))
        return false;
    value = m != 0;
    return true;
}

// The wide parser sees every code unit, so a character above ASCII cannot pass as a digit.
bool ToGuid(const std::u16string& text, Common::GUID& value) { return Common::Guid::Parse(value, Common::Text::Trim(text)); }

std::string ToNarrow(const std::u16string& text) { return Common::NarrowAscii(text); }

namespace {

// Every character outside the alphabet, those beyond ASCII among them, is refused.
template <class Text>
bool DecodeBlob(const Text& text, std::vector<uint8_t>& value)
{
    std::vector<uint8_t> bytes;
    if (!Common::Base64Decode(text, bytes))
        return false;
    value.swap(bytes);
    return true;
}

}  // namespace

bool ToBlob(const std::u16string& text, std::vector<uint8_t>& value) { return DecodeBlob(text, value); }
bool AsciiToBlob(const std::string& ascii, std::vector<uint8_t>& value) { return DecodeBlob(ascii, value); }

bool ToError(const std::u16string& text, Common::Error& value)
{
    std::vector<uint8_t> bytes;
    if (!ToBlob(text, bytes))
        return false;
    Common::Error e;
    Common::Error::Deserialize(e, bytes.data(), bytes.size());
    value = e;
    return true;
}

}  // namespace ValueText
}  // namespace Serialization
