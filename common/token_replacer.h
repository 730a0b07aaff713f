#pragma once
// Token replacement in wide texts: fills the numbered placeholders ("{0}", "{1}"...) of
// catalogue texts, and any other named tokens, with their values.
#include "common/guid.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace Core {

// Walks a pattern and splits it into known tokens and the text between them.
class TokenAnalyzer {
public:
    virtual ~TokenAnalyzer();

    // Scans the pattern from the start: at each position the longest known token wins and
    // is reported with OnToken; every run of other characters goes to OnText unchanged.
    void Analyze(const std::u16string& pattern);

protected:
    // The length of the longest known token that starts at pattern[pos], 0 when none.
    virtual size_t MatchToken(const std::u16string& pattern, size_t pos) const = 0;
    virtual void OnText(const char16_t* text, size_t length) = 0;
    virtual void OnToken(const std::u16string& token) = 0;
};

// Replaces every occurrence of each set token by its value; anything else, including a
// placeholder that has no value, is copied as it stands.
class TokenReplacer : public TokenAnalyzer {
public:
    // Sets (or replaces) a token's value. An empty token is ignored: it would match
    // everywhere.
    void SetToken(const std::u16string& token, const std::u16string& value);

    // Analyses the pattern and returns the replaced text (also kept for GetText).
    const std::u16string& Replace(const std::u16string& pattern);
    const std::u16string& GetText() const { return m_text; }

    // The pattern with "{0}" (and "{1}", "{2}") replaced by the values.
    static std::u16string Format(const std::u16string& pattern, const std::u16string& value0);
    static std::u16string Format2(const std::u16string& pattern, const std::u16string& value0,
                                  const std::u16string& value1);
    static std::u16string Format3(const std::u16string& pattern, const std::u16string& value0,
                                  const std::u16string& value1, const std::u16string& value2);
    // "{0}" replaced by the GUID's text (upper-case, no braces).
    static std::u16string FormatAlt(const std::u16string& pattern, const Common::GUID& guid);
    // "{0}" replaced by the number's decimal digits.
    static void Format(std::u16string& out, const std::u16string& pattern, uint32_t value0);
    // "{0}" by the number's digits, "{1}" by the narrow text, each byte widened to the
    // character of the same value (no code-page conversion).
    static void Format(std::u16string& out, const std::u16string& pattern, uint32_t value0,
                       const std::string& value1);

protected:
    size_t MatchToken(const std::u16string& pattern, size_t pos) const override;
    void OnText(const char16_t* text, size_t length) override;
    void OnToken(const std::u16string& token) override;

private:
    std::map<std::u16string, std::u16string> m_tokens;
    std::u16string m_text;
};

}  // namespace Core
