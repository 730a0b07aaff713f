#include "common/time_format.h"

namespace Common {

namespace {

const char16_t kShortDate[] = u"dd.MM.yyyy";
const char16_t kLongDate[] = u"d MMMM yyyy 'г.'";
const char16_t kTime[] = u"H:mm:ss";

const char16_t* const kMonthsGenitive[12] = {
    u"января", u"февраля", u"марта",    u"апреля",  u"мая",    u"июня",
    u"июля",   u"августа", u"сентября", u"октября", u"ноября", u"декабря",
};

void AppendNumber(std::u16string& out, unsigned value, size_t minDigits)
{
    char16_t digits[8];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value && n < sizeof(digits) / sizeof(digits[0]));
    for (size_t i = n; i < minDigits; ++i)
        out.push_back(u'0');
    while (n)
        out.push_back(digits[--n]);
}

// Expands a pattern of the locale's picture language: runs of d, M, y, H, h, m, s are
// fields; text between single quotes is literal ('' is one quote); anything else is copied.
void Expand(std::u16string& out, const char16_t* pattern, const Time& t)
{
    for (const char16_t* p = pattern; *p;) {
        char16_t c = *p;
        if (c == u'\'') {
            ++p;
            while (*p) {
                if (*p == u'\'') {
                    if (p[1] == u'\'') {
                        out.push_back(u'\'');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                out.push_back(*p++);
            }
            continue;
        }
        size_t run = 1;
        while (p[run] == c)
            ++run;
        switch (c) {
        case u'd':
            AppendNumber(out, t.Day(), run >= 2 ? 2 : 1);
            break;
        case u'M':
            if (run >= 3)
                out += kMonthsGenitive[t.Month() - 1];
            else
                AppendNumber(out, t.Month(), run);
            break;
        case u'y':
            if (run <= 2)
                AppendNumber(out, t.Year() % 100u, run);
            else
                AppendNumber(out, t.Year(), 4);
            break;
        case u'H':
            AppendNumber(out, t.Hour(), run >= 2 ? 2 : 1);
            break;
        case u'h':
            AppendNumber(out, t.Hour() % 12u == 0 ? 12u : t.Hour() % 12u, run >= 2 ? 2 : 1);
            break;
        case u'm':
            AppendNumber(out, t.Minute(), run >= 2 ? 2 : 1);
            break;
        case u's':
            AppendNumber(out, t.Second(), run >= 2 ? 2 : 1);
            break;
        default:
            out.append(p, run);
            break;
        }
        p += run;
    }
}

}  // namespace

TimeFormatWin::TimeFormatWin(uint32_t dateKind, uint32_t mode) : m_dateKind(dateKind), m_mode(mode) {}

const char16_t* TimeFormatWin::ShortDatePattern() { return kShortDate; }
const char16_t* TimeFormatWin::LongDatePattern() { return kLongDate; }
const char16_t* TimeFormatWin::TimePattern() { return kTime; }

std::u16string TimeFormatWin::Format(const Time& time) const
{
    std::u16string out;
    if (!time.IsValid() || m_mode > 2)
        return out;
    const char16_t* date = m_dateKind == 0 ? kShortDate : m_dateKind <= 3 ? kLongDate : nullptr;
    if (m_mode != 1 && date)
        Expand(out, date, time);
    if (m_mode == 2)
        out.push_back(u' ');
    if (m_mode != 0)
        Expand(out, kTime, time);
    return out;
}

std::u16string TimeFormatWin::FormatFileTime(uint64_t fileTime) const
{
    return Format(Time::FromFileTime(fileTime, Time::kLocal));
}

}  // namespace Common
