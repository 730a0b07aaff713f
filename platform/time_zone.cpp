/*
 * Describes ICU's default zone as a Windows-style record and gives its identifier.
 * GetTimeZoneInformation fills the record in stages, the latest raw offset, then the offset in
 * effect now, then both transition dates, and returns true with what it has when a stage cannot be
 * reached. Nothing is cached, so each call asks ICU for the default zone anew.
 */
#include "platform/time_zone.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/dtrule.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <memory>

namespace Platform {

namespace {

constexpr int32_t kMsPerMinute = 60 * 1000;
constexpr int32_t kMsPerHour = 60 * kMsPerMinute;

// ICU's rule as a Windows transition date. ICU counts months from 0 and days of the week
// from Sunday = 1, and marks the last week of a month -1.
bool ToTransition(const icu::AnnualTimeZoneRule& rule, ZoneTransition& out)
{
    const icu::DateTimeRule* date = rule.getRule();
    if (!date || date->getDateRuleType() != icu::DateTimeRule::DOW ||
        date->getTimeRuleType() != icu::DateTimeRule::WALL_TIME)
        return false;
    int32_t week = date->getRuleWeekInMonth();
    int32_t month = date->getRuleMonth();
    int32_t weekday = date->getRuleDayOfWeek();
    int32_t ms = date->getRuleMillisInDay();
    if (week == 0 || week > 5 || month < 0 || month > 11 || weekday < 1 || weekday > 7 || ms < 0)
        return false;
    out.Month = static_cast<uint16_t>(month + 1);
    // Berlin's change back has month 9, week -1, weekday 1 and 10800000 ms, which gives month 10,
    // day 5, weekday 0, 3:00.
    out.Day = static_cast<uint16_t>(week < 0 ? 5 : week);
    out.DayOfWeek = static_cast<uint16_t>(weekday - 1);
    out.Hour = static_cast<uint16_t>(ms / kMsPerHour);
    out.Minute = static_cast<uint16_t>(ms / kMsPerMinute % 60);
    return true;
}

}  // namespace

bool GetTimeZoneInformation(TimeZoneInformation& info)
{
    info = TimeZoneInformation();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    if (!zone)
        return false;
    // ICU counts offsets positive to the east, the bias the other way: 3600000 ms becomes -60.
    info.Bias = -(zone->getRawOffset() / kMsPerMinute);

    auto* basic = dynamic_cast<icu::BasicTimeZone*>(zone.get());
    if (!basic)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    icu::InitialTimeZoneRule* initialRule = nullptr;
    icu::AnnualTimeZoneRule* standardRule = nullptr;
    icu::AnnualTimeZoneRule* daylightRule = nullptr;
    basic->getSimpleRulesNear(icu::Calendar::getNow(), initialRule, standardRule, daylightRule, status);
    // The caller owns the returned rules, so they are wrapped before any return below.
    std::unique_ptr<icu::InitialTimeZoneRule> initial(initialRule);
    std::unique_ptr<icu::AnnualTimeZoneRule> standard(standardRule);
    std::unique_ptr<icu::AnnualTimeZoneRule> daylight(daylightRule);
    if (U_FAILURE(status) || !initial)
        return true;
    // The raw offset in effect now, which differs from the zone's latest one only for a
    // zone that has changed its standard time since.
    info.Bias = -(initial->getRawOffset() / kMsPerMinute);
    if (!standard || !daylight)
        return true;
    ZoneTransition toStandard, toDaylight;
    // Both rules are converted into locals first: the record gets both dates and the daylight
    // bias, or none of them.
    if (!ToTransition(*standard, toStandard) || !ToTransition(*daylight, toDaylight))
        return true;
    info.StandardDate = toStandard;
    info.DaylightDate = toDaylight;
    info.DaylightBias = -(daylight->getDSTSavings() / kMsPerMinute);
    return true;
}

std::u16string DefaultTimeZoneId()
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    if (!zone)
        return std::u16string();
    icu::UnicodeString id;
    zone->getID(id);
    if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID, -1, US_INV))
        return std::u16string();
    // The length is passed because ICU's buffer need not end in a null character.
    return std::u16string(id.getBuffer(), static_cast<size_t>(id.length()));
}

}  // namespace Platform
