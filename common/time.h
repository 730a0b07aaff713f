#pragma once
// Common::Time: a broken-down calendar time (16-bit year, month, day, hour, minute, second,
// milliseconds) with its kind (local or UTC) and a valid flag. The range is that of the
// Windows file time the rest of the system exchanges: years 1601 to 30827.
#include <cstdint>

namespace Common {

class Time {
public:
    enum Kind : uint32_t {
        kLocal = 1,
        kUtc = 2,
    };

    // The invalid value (kind UTC, all fields zero).
    Time() = default;

    // The system clock: now in UTC, and now in the system's time zone.
    static Time Now();
    static Time NowLocal();

    // A time from its fields. The value is valid when the kind is 1 or 2 and the fields make
    // a real date and time (year 1601..30827, the month's day count with leap years,
    // hour 0..23, minute and second 0..59, milliseconds 0..999); otherwise it is the
    // invalid value of that kind (fields zero; an unknown kind becomes UTC).
    static Time FromFields(uint32_t kind, int year, int month, int day, int hour, int minute, int second,
                           int milliseconds);

    // UTC or local time of seconds / file time; the invalid value when out of range.
    static Time FromSeconds(int64_t utcSeconds, uint32_t kind = kUtc);
    static Time FromFileTime(uint64_t fileTime, uint32_t kind = kUtc);

    // The current time as whole seconds and as milliseconds since 1970-01-01 00:00 UTC.
    static int64_t CurrentSeconds();
    static int64_t CurrentMilliseconds();

    bool IsValid() const { return m_valid; }
    uint32_t GetKind() const { return m_kind; }
    bool IsUtc() const { return m_kind == kUtc; }
    uint16_t Year() const { return m_year; }
    uint16_t Month() const { return m_month; }
    uint16_t Day() const { return m_day; }
    uint16_t Hour() const { return m_hour; }
    uint16_t Minute() const { return m_minute; }
    uint16_t Second() const { return m_second; }
    uint16_t Milliseconds() const { return m_milliseconds; }

    // Whole seconds since 1970-01-01 00:00 UTC (negative before it; milliseconds dropped
    // toward the earlier second); a local value is converted to UTC first. 0 when the value
    // is invalid or cannot be converted.
    int64_t ToSeconds() const;

    // 100-nanosecond intervals since 1601-01-01 00:00 UTC; a local value is converted to
    // UTC first. False (and `fileTime` untouched) when the value is invalid or cannot be
    // converted; the form without an argument gives 0 then.
    bool ToFileTime(uint64_t& fileTime) const;
    uint64_t ToFileTime() const;

    // The same instant as a UTC or local value; the invalid value of that kind on failure.
    Time ToUtc() const;
    Time ToLocal() const;

    // Adds n seconds (n x 1000 ms) to the fields through their file-time form, as the fields
    // stand (a local value moves its wall-clock fields; no time-zone rule is applied). A
    // result outside the range, an overflow or an invalid value makes the value invalid.
    Time& AddSeconds(int64_t seconds);

    // Field-wise equality, kind and valid flag included.
    friend bool operator==(const Time& a, const Time& b);
    friend bool operator!=(const Time& a, const Time& b) { return !(a == b); }

private:
    static Time NowAs(uint32_t kind);
    // The fields read as a UTC time, in 100-ns units since 1601 (no time-zone conversion).
    uint64_t FieldsAsFileTime() const;
    void SetFromFieldsFileTime(uint64_t fileTime);

    uint16_t m_year = 0;
    uint16_t m_month = 0;
    uint16_t m_day = 0;
    uint16_t m_hour = 0;
    uint16_t m_minute = 0;
    uint16_t m_second = 0;
    uint16_t m_milliseconds = 0;
    uint32_t m_kind = kUtc;
    bool m_valid = false;
};

}  // namespace Common
