#!/usr/bin/env python3
"""An independent answer to "when does this schedule fire next", built on dateutil's rrule.

It reads the case lines of next_occurrence_cases.txt (one alarm per line) and answers them
as the agent's driver does, so that the two can be compared line by line:

    rrule_reference.py [--steps N]   N successive occurrences per line, each from the last
    rrule_reference.py --walk        every occurrence after "from" and before "until",
                                     "count N" and "YYYY-MM-DD N" for each unusual day

The calendars become recurrence rules: the masks inverted (a set bit excludes), weekly
intervals counted in weeks that start on Sunday from the begin's week (or the week of
1970-01-04), the last-day rule as BYMONTHDAY=-1, the weeks of the month as the first to
fourth (+1..+4) and the last to fourth-last (-1..-4) weekday, the month interval counted
from the begin's month or from the local month of time 0. A monthly periodic record given
with its stored sub-kind ("p4") is read by the sub-kind's bits: bit 0 the mask-date-periodic
row, bits 1 and 2 the periodic-day-of-week row, bit 1 alone the periodic-date-mask row,
anything else the periodic-date-periodic row. A begin date whose midnight lies before time
0 counts as none (no such time exists for the agent either); an end date whose last second
lies before time 0 has passed, so nothing fires; and a "from" before time 0 has no answer.
A day's occurrences are its first start plus whole multiples of the repeat interval in
elapsed seconds, kept while they fall on that date and not after the repeat end on the
wall clock. A local time that the zone skips moves forward by the gap; a repeated one is
the later instant.
"""

import argparse
import sys
from collections import Counter
from datetime import date, datetime, time, timedelta, timezone
from zoneinfo import ZoneInfo

from dateutil import rrule, tz

UTC = timezone.utc
EPOCH_DAY = date(1970, 1, 1)
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
WEEKDAYS = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]  # bit 0 = Sunday
MONTHLY_SEARCH_DAYS = 2928
LAST_YEAR = 9999


def number(text):
    return int(text, 0)


def parse_date(text):
    if text == "-":
        return None
    y, m, d = (int(x) for x in text.split("-"))
    try:
        return date(y, m, d)
    except ValueError:
        raise ValueError("the reference takes real dates only: " + text)


def parse_tod(text):
    h, m, s = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + s


def parse_case(line):
    fields = dict(token.split("=", 1) for token in line.split())
    case = {
        "zone": fields["zone"],
        "from": fields["from"],
        "until": fields.get("until"),
        "expect": fields.get("expect"),
    }
    if fields["alarm"] == "once":
        day = parse_date(fields["date"])
        case.update(utc=False, cal=("once",), tod=parse_tod(fields["start"]), begin=day, end=day,
                    interval=0, repeat_end=0)
        return representable(case)
    repeat = fields.get("repeat", "0").split(",")
    cal = fields.get("cal", "none").split(":")
    case.update(
        utc=fields.get("utc", "0") == "1",
        cal=(cal[0],) + tuple(number(x) for x in cal[1:]),
        tod=(parse_tod(fields["start"]) + number(fields.get("delay", "0"))) % 86400,
        begin=parse_date(fields.get("begin", "-")),
        end=parse_date(fields.get("end", "-")),
        interval=number(repeat[0]),
        repeat_end=parse_tod(repeat[1]) if len(repeat) > 1 else 0,
    )
    return representable(case)


def representable(case):
    """Dates before time 0: a begin counts as none, an end as already passed."""
    frame = frame_of(case)
    if case["begin"] and resolve(datetime.combine(case["begin"], time()), frame) < EPOCH:
        case["begin"] = None
    case["passed"] = bool(case["end"]) and resolve(datetime.combine(case["end"], time(23, 59, 59)), frame) < EPOCH
    return case


def zone_named(name):
    """The zone of a name. Python's own zones, not dateutil's: this machine's zone files
    hold explicit changes only up to some year and a rule for every year after it, which
    dateutil's reader ignores (it would keep the last offset for ever, with no summer time
    after 2037)."""
    return ZoneInfo(name)


def frame_of(case):
    return UTC if case["utc"] else zone_named(case["zone"])


def resolve(wall, zone):
    """The instant of a wall time, in UTC: skipped times forward by the gap, repeated ones
    the later instant. Instants are kept in UTC throughout: aware times of a zone in its
    repeated hour do not compare equal to the same instant of another zone."""
    if zone is UTC:
        return wall.replace(tzinfo=UTC)
    instant = wall.replace(tzinfo=zone, fold=1)
    if not tz.datetime_exists(instant):
        instant = tz.resolve_imaginary(instant)
    return instant.astimezone(UTC)


def parse_time(text, zone):
    if text.endswith("Z"):
        return datetime.strptime(text[:-1], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=UTC)
    return resolve(datetime.strptime(text, "%Y-%m-%dT%H:%M:%S"), zone)


def format_time(instant, utc, zone):
    if utc:
        return instant.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")
    return instant.astimezone(zone).strftime("%Y-%m-%dT%H:%M:%S")


def clear_bits(mask, count):
    return [i for i in range(count) if not (mask >> i) & 1]


def month_days_of_mask(days):
    chosen = [d + 1 for d in clear_bits(days, 31)]
    if not (days >> 31) & 1:
        chosen.append(-1)
    return chosen


def month_days_multiple(days):
    n = (days + 1) & 0xFFFFFFFF
    if n == 0:
        return list(range(1, 32))
    return [d for d in range(1, 32) if d % n == 0]


def nth_weekdays(weekday_mask, weeks):
    days = [WEEKDAYS[i] for i in clear_bits(weekday_mask, 7)]
    nths = [n + 1 for n in clear_bits(weeks, 4)] + [-(n + 1) for n in range(4) if not (weeks >> (4 + n)) & 1]
    return [wd(n) for wd in days for n in nths]


def shifted(anchor, lower, step_days):
    """An anchor moved forward by whole periods to just before `lower`; rrule still counts."""
    if lower <= anchor:
        return anchor
    return anchor + timedelta(days=step_days * ((lower - anchor).days // step_days))


def add_months(day, months):
    index = day.year * 12 + day.month - 1 + months
    return date(index // 12, index % 12 + 1, 1)


def month_anchor(case, lower, interval):
    if case["begin"]:
        anchor = date(case["begin"].year, case["begin"].month, 1)
    else:
        epoch = datetime.fromtimestamp(0, zone_named(case["zone"]))
        anchor = date(epoch.year, epoch.month, 1)
    elapsed = (lower.year - anchor.year) * 12 + lower.month - anchor.month
    if elapsed > 0:
        anchor = add_months(anchor, interval * (elapsed // interval))
    return anchor


def periodic_row(stored):
    """The calendar kind whose row a stored sub-kind of a monthly periodic record selects."""
    if stored & 1:
        return "mdp"
    if stored & 6 == 6:
        return "pdw"
    if stored & 2:
        return "pdm"
    return "pdp"


def firing_days(case, lower, last):
    """The days from `lower` to `last` on which the calendar fires (the begin and end aside)."""
    kind, *m = case["cal"]
    if kind == "p4":
        kind, m = periodic_row(m[0]), m[1:]
    start = datetime.combine(lower, time())
    rule = None
    if kind in ("none", "once", "daily"):
        interval = (m[0] + 1) if kind == "daily" else 1
        anchor = case["begin"] or EPOCH_DAY
        dtstart = shifted(anchor, lower, interval)
        rule = dict(freq=rrule.DAILY, interval=interval, dtstart=datetime.combine(dtstart, time()))
    elif kind == "weekly":
        interval, days = m[0] + 1, m[1]
        weekdays = [WEEKDAYS[i] for i in clear_bits(days, 7)]
        if not weekdays:
            return
        if case["begin"]:
            anchor = case["begin"]
        else:
            anchor = date(1970, 1, 4)
        sunday = anchor - timedelta(days=(anchor.weekday() + 1) % 7)
        moved = shifted(sunday, lower, 7 * interval)
        dtstart = anchor if moved == sunday else moved
        rule = dict(freq=rrule.WEEKLY, interval=interval, wkst=rrule.SU, byweekday=weekdays,
                    dtstart=datetime.combine(dtstart, time()))
    elif kind == "date":
        days, months = m
        bymonth = [i + 1 for i in clear_bits(months, 12)]
        bymonthday = month_days_of_mask(days)
        if not bymonth or not bymonthday:
            return
        rule = dict(freq=rrule.MONTHLY, bymonth=bymonth, bymonthday=bymonthday, dtstart=start)
    elif kind == "dow":
        days, weeks, months = m
        bymonth = [i + 1 for i in clear_bits(months, 12)]
        byweekday = nth_weekdays(days, weeks)
        if not bymonth or not byweekday:
            return
        rule = dict(freq=rrule.MONTHLY, bymonth=bymonth, byweekday=byweekday, dtstart=start)
    elif kind == "mdp":
        months, days = m[0], m[1]
        bymonth = [i + 1 for i in clear_bits(months, 12)]
        bymonthday = month_days_multiple(days)
        if not bymonth or not bymonthday:
            return
        rule = dict(freq=rrule.MONTHLY, bymonth=bymonth, bymonthday=bymonthday, dtstart=start)
    elif kind in ("pdp", "pdm", "pdw"):
        months, days = m[0], m[1]
        interval = ((months + 1) & 0xFFFFFFFF) or 1
        dtstart = datetime.combine(month_anchor(case, lower, interval), time())
        if kind == "pdp":
            bymonthday = month_days_multiple(days)
            if not bymonthday:
                return
            rule = dict(freq=rrule.MONTHLY, interval=interval, bymonthday=bymonthday, dtstart=dtstart)
        elif kind == "pdm":
            bymonthday = month_days_of_mask(days)
            if not bymonthday:
                return
            rule = dict(freq=rrule.MONTHLY, interval=interval, bymonthday=bymonthday, dtstart=dtstart)
        else:
            byweekday = nth_weekdays(days & 0xFF, m[2])
            if not byweekday:
                return
            rule = dict(freq=rrule.MONTHLY, interval=interval, byweekday=byweekday, dtstart=dtstart)
    else:
        raise ValueError("unknown calendar " + kind)
    moments = rrule.rrule(until=datetime.combine(last, time()), **rule).xafter(start, inc=True)
    try:
        for moment in moments:
            yield moment.date()
    except (ValueError, OverflowError):  # past the calendar's last year
        return


def day_occurrences(case, day, zone):
    first = resolve(datetime.combine(day, time()) + timedelta(seconds=case["tod"]), zone)
    yield first
    if case["interval"] == 0:
        return
    k = 1
    while True:
        instant = first + timedelta(seconds=k * case["interval"])
        wall = instant.astimezone(zone)
        if wall.date() != day or wall.hour * 3600 + wall.minute * 60 + wall.second > case["repeat_end"]:
            return
        yield instant
        k += 1


def occurrences(case, after):
    """Every occurrence after the instant `after` (at or after the begin's midnight when that
    is later), in order."""
    if case["passed"]:
        return
    zone = frame_of(case)
    begin = resolve(datetime.combine(case["begin"], time()), zone) if case["begin"] else None
    end = resolve(datetime.combine(case["end"], time(23, 59, 59)), zone) if case["end"] else None
    start_is_begin = begin is not None and begin > after
    start = begin if start_is_begin else after
    first_day = start.astimezone(zone).date()
    monthly = case["cal"][0] in ("date", "dow", "pdp", "pdm", "pdw", "mdp", "p4")
    last = date(LAST_YEAR, 12, 31)
    if monthly:
        last = min(last, first_day + timedelta(days=MONTHLY_SEARCH_DAYS))
    if case["end"]:
        last = min(last, case["end"])
    for day in firing_days(case, first_day, last):
        if case["begin"] and day < case["begin"]:
            continue
        if case["end"] and day > case["end"]:
            return
        if monthly and (day - first_day).days > MONTHLY_SEARCH_DAYS:
            return
        for instant in day_occurrences(case, day, zone):
            if instant < start or (instant == start and not start_is_begin):
                continue
            if end is not None and instant > end:
                return
            yield instant


def answer(case, steps):
    zone = zone_named(case["zone"])
    frame = frame_of(case)
    results = []
    text = case["from"]
    for _ in range(steps):
        after = parse_time(text, zone)
        found = next(occurrences(case, after), None) if after >= EPOCH else None
        if found is None:
            results.append("none")
            break
        text = format_time(found, case["utc"], frame)
        results.append(text)
    return " ".join(results)


def walk(case):
    zone = zone_named(case["zone"])
    frame = frame_of(case)
    after = parse_time(case["from"], zone)
    until = parse_time(case["until"], zone)
    per_day = Counter()
    count = 0
    for instant in occurrences(case, after):
        if instant >= until:
            break
        count += 1
        per_day[instant.astimezone(frame).date().isoformat()] += 1
    usual = Counter(per_day.values()).most_common(1)[0][0] if per_day else 0
    out = ["count %d" % count]
    for day in sorted(per_day):
        if per_day[day] != usual:
            out.append("%s %d" % (day, per_day[day]))
    return " ".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=1)
    parser.add_argument("--walk", action="store_true")
    args = parser.parse_args()
    for line in sys.stdin:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        case = parse_case(line)
        print(walk(case) if args.walk else answer(case, args.steps), flush=True)


if __name__ == "__main__":
    main()
