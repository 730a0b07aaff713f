/*
 * Writes errors reported by other processes to the trace log, after rebuilding them with control
 * characters escaped. HandleError first looks for the code that drops an error, then passes the
 * rest through EscapeControlCharacters. That function collects the chain from the outermost record
 * inwards, has EscapedRecord copy each record, and links the copies again from the innermost
 * outwards.
 */
#include "binding/external_logger.h"

#include "common/trace.h"

#include <cstdio>
#include <type_traits>
#include <vector>

namespace Core {

namespace {

bool IsControl(uint32_t c) { return c < 0x20 || c == 0x7F; }

template <class Char>
std::basic_string<Char> Escaped(const std::basic_string<Char>& text)
{
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (Char ch : text) {
        const uint32_t c = static_cast<uint32_t>(static_cast<typename std::make_unsigned<Char>::type>(ch));
        if (!IsControl(c)) {
            out += ch;
            continue;
        }
        // Eight bytes are enough: a control character is at most 0x7F, so the longest form is four
        // characters and the terminating zero, as 0x1B gives "\x1B".
        char escape[8];
        if (c == '\n')
            std::snprintf(escape, sizeof escape, "\\n");
        else if (c == '\r')
            std::snprintf(escape, sizeof escape, "\\r");
        else if (c == '\t')
            std::snprintf(escape, sizeof escape, "\\t");
        else
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
        for (const char* p = escape; *p; ++p)
            out += static_cast<Char>(*p);
    }
    return out;
}

// One record of the chain, without its reason, with its texts escaped.
Common::Error EscapedRecord(const Common::Error& e)
{
    Common::Error copy;
    uint32_t number = 0;
    switch (e.GetTextKind()) {
    case Common::Error::TextCatalogue:
        // A catalogue record is copied by its number, not its text, so it stays a catalogue
        // record; without a number only site and code remain.
        copy = e.CatalogueNumber(number) ? Common::Error::FromCatalogue(e.Site(), e.Code(), number)
                                         : Common::Error(e.Site(), e.Code());
        break;
    case Common::Error::TextNarrow:
        copy = Common::Error(e.Site(), e.Code(), Escaped(e.NarrowText()).c_str());
        break;
    case Common::Error::TextWide:
        copy = Common::Error(e.Site(), e.Code(), Escaped(e.Text()));
        break;
    default:
        copy = Common::Error(e.Site(), e.Code());
        break;
    }
    const std::string names = e.ParameterNames();
    size_t start = 0;
    // Splits the comma-separated names. "path,count" has size 10, so the passes start at 0 and 5,
    // and the next start, 11, ends the loop. An empty string still gives one pass, with an empty
    // name.
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos)
            comma = names.size();
        const std::string name = names.substr(start, comma - start);
        start = comma + 1;
        int64_t value = 0;
        std::u16string text;
        if (e.GetIntParameter(name, value))
            copy.SetParameter(name, value);
        else if (e.GetStringParameter(name, text))
            copy.SetParameter(Escaped(name), Escaped(text));
    }
    return copy;
}

}  // namespace

Common::Error EscapeControlCharacters(const Common::Error& error)
{
    std::vector<Common::Error> chain;
    // An error that is neither a failure nor has a reason leaves the chain empty, and a default
    // Error is returned.
    for (Common::Error e = error; e.IsFailure() || e.HasReason(); e = e.Reason()) {
        chain.push_back(e);
        if (!e.HasReason())
            break;
    }
    Common::Error escaped;
    // Innermost first, because a record must have its own cause before it becomes one: for A, B, C
    // the copy of C goes into B, then B into A.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Common::Error record = EscapedRecord(*it);
        // False on the first pass, when `escaped` is still empty, so the innermost copy gets no
        // cause.
        if (escaped.IsFailure() || escaped.HasReason())
            record.SetCause(escaped);
        escaped = record;
    }
    return escaped;
}

void ExternalLogger::HandleError(const Common::Error& error)
{
    if (error.FindCause(kDroppedExternalError).IsFailure())
        return;
    Common::Trace::LogError(Common::Trace::kWarning, EscapeControlCharacters(error));
}

void CreateErrorHandler(std::unique_ptr<ErrorHandler>& handler, ComponentManagement::ComponentManager*)
{
    handler.reset(new ExternalLogger);
}

}  // namespace Core
