#include "common/token_replacer.h"

#include "common/text.h"

namespace Core {

TokenAnalyzer::~TokenAnalyzer() = default;

void TokenAnalyzer::Analyze(const std::u16string& pattern)
{
    size_t textStart = 0;
    size_t pos = 0;
    while (pos < pattern.size()) {
        size_t length = MatchToken(pattern, pos);
        if (length == 0) {
            ++pos;
            continue;
        }
        if (pos > textStart)
            OnText(pattern.data() + textStart, pos - textStart);
        OnToken(pattern.substr(pos, length));
        pos += length;
        textStart = pos;
    }
    if (pattern.size() > textStart)
        OnText(pattern.data() + textStart, pattern.size() - textStart);
}

void TokenReplacer::SetToken(const std::u16string& token, const std::u16string& value)
{
    if (!token.empty())
        m_tokens[token] = value;
}

const std::u16string& TokenReplacer::Replace(const std::u16string& pattern)
{
    m_text.clear();
    m_text.reserve(pattern.size());
    Analyze(pattern);
    return m_text;
}

size_t TokenReplacer::MatchToken(const std::u16string& pattern, size_t pos) const
{
    // Tokens that can start here all sort between the character itself and the next one.
    size_t best = 0;
    std::u16string first(1, pattern[pos]);
    for (auto it = m_tokens.lower_bound(first); it != m_tokens.end() && it->first[0] == pattern[pos]; ++it) {
        const std::u16string& token = it->first;
        if (token.size() > best && pattern.compare(pos, token.size(), token) == 0)
            best = token.size();
    }
    return best;
}

void TokenReplacer::OnText(const char16_t* text, size_t length) { m_text.append(text, length); }

void TokenReplacer::OnToken(const std::u16string& token)
{
    auto it = m_tokens.find(token);
    if (it != m_tokens.end())
        m_text += it->second;
    else
        m_text += token;
}

std::u16string TokenReplacer::Format(const std::u16string& pattern, const std::u16string& value0)
{
    TokenReplacer r;
    r.SetToken(u"{0}", value0);
    return r.Replace(pattern);
}

std::u16string TokenReplacer::Format2(const std::u16string& pattern, const std::u16string& value0,
                                      const std::u16string& value1)
{
    TokenReplacer r;
    r.SetToken(u"{0}", value0);
    r.SetToken(u"{1}", value1);
    return r.Replace(pattern);
}

std::u16string TokenReplacer::Format3(const std::u16string& pattern, const std::u16string& value0,
                                      const std::u16string& value1, const std::u16string& value2)
{
    TokenReplacer r;
    r.SetToken(u"{0}", value0);
    r.SetToken(u"{1}", value1);
    r.SetToken(u"{2}", value2);
    return r.Replace(pattern);
}

std::u16string TokenReplacer::FormatAlt(const std::u16string& pattern, const Common::GUID& guid)
{
    return Format(pattern, Common::GuidToWString(guid));
}

void TokenReplacer::Format(std::u16string& out, const std::u16string& pattern, uint32_t value0)
{
    out = Format(pattern, Common::Format::UIntToText(value0));
}

void TokenReplacer::Format(std::u16string& out, const std::u16string& pattern, uint32_t value0,
                           const std::string& value1)
{
    out = Format2(pattern, Common::Format::UIntToText(value0), Common::WidenAscii(value1));
}

}  // namespace Core
