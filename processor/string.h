#pragma once
// Processor::String: the runtime's UTF-16 text, an ICU UnicodeString. Comparisons go code
// unit by code unit.
#include <unicode/unistr.h>

#include <cstddef>
#include <string>

namespace Processor {

class Variant;

class String {
public:
    String() = default;
    // A null pointer is the empty text.
    String(const char16_t* text);
    String(const char16_t* text, size_t length);
    String(const std::u16string& text);
    explicit String(const icu::UnicodeString& text) : m_text(text) {}

    // From UTF-8 bytes; an invalid sequence becomes U+FFFD.
    static String FromUtf8(const std::string& bytes);
    // Each byte widened to the code unit of the same value.
    static String FromNarrow(const std::string& bytes);
    static String FromNarrow(const char* bytes);

    std::u16string ToWide() const;
    std::string ToUtf8() const;

    size_t Length() const { return static_cast<size_t>(m_text.length()); }
    bool IsEmpty() const { return m_text.isEmpty(); }
    // The code unit at `index`; 0xFFFF past the end.
    char16_t At(size_t index) const;
    const icu::UnicodeString& Unicode() const { return m_text; }

    String& operator+=(const String& other)
    {
        m_text.append(other.m_text);
        return *this;
    }
    friend String operator+(String a, const String& b) { return a += b; }

    // Negative, 0 or positive, by code units.
    int Compare(const String& other) const { return m_text.compare(other.m_text); }
    friend bool operator==(const String& a, const String& b) { return a.m_text == b.m_text; }
    friend bool operator!=(const String& a, const String& b) { return a.m_text != b.m_text; }
    friend bool operator<(const String& a, const String& b) { return a.Compare(b) < 0; }

    // Message formatting of a catalogue text with variant arguments (processor/
    // message_format.cpp): "{0}" and "{1}" take the arguments' texts, and the count and
    // choice forms of ICU's message syntax ("{0,plural,one{# файл} few{# файла} many{#
    // файлов} other{# файла}}", "{0,choice,0#...|1#...|1<...}") select by the number. The
    // rules are those of the agent's locale (Russian). An apostrophe is an apostrophe: it
    // quotes nothing. A text that the message syntax cannot read ("{{Name}}") keeps all
    // but its "{0}" and "{1}", which are still replaced.
    static String Format1(const String& format, const Variant& argument0);
    static String Format2(const String& format, const Variant& argument0, const Variant& argument1);

private:
    icu::UnicodeString m_text;
};

}  // namespace Processor
