#!/usr/bin/env python3
"""Compares the agent's next occurrences of schedules with the independent reference.

    compare_next_occurrence.py --driver D table [--walk] CASES
        every case line answered by the driver and by the reference; both must give the
        line's "expect" (in walks, "count:N,DAY:N,..." for "count N DAY N ...")
    compare_next_occurrence.py --driver D random [--seed S] [--count N] [--steps K]
        N random schedules of every calendar kind in the zones below and over the years of
        ERAS, each compared over its next K occurrences; without --seed a new seed is drawn,
        and printed when a case differs

Exit status 0 when everything agrees, 1 otherwise (the differing lines are printed).
"""

import argparse
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rrule_reference  # noqa: E402

# Besides the usual three: offsets of half and three quarters of an hour, a summer time of
# half an hour (Lord Howe), zones that changed their rules (Moscow, Sao Paulo) and one that
# skipped a whole day (Apia, 2011-12-30).
ZONES = ["UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata", "America/St_Johns",
         "Australia/Lord_Howe", "Pacific/Chatham", "Europe/Moscow", "America/Sao_Paulo", "Pacific/Apia"]
# The years a case lives in, most of them now; the dates of a case's begin and end reach two
# years before and three after, so that some lie before 1970.
ERAS = [(2025, 2027)] * 6 + [(1970, 1975), (2009, 2015), (2036, 2040), (2090, 2110)]
DRIVER_SECONDS = 300


def run_driver(driver, lines, args):
    done = subprocess.run([driver] + args, input="\n".join(lines) + "\n", capture_output=True, text=True,
                          timeout=DRIVER_SECONDS, check=True)
    answers = done.stdout.splitlines()
    if len(answers) != len(lines):
        raise RuntimeError("the driver answered %d of %d lines:\n%s" % (len(answers), len(lines), done.stderr))
    return answers


def reference_answers(lines, steps, walk):
    answers = []
    for line in lines:
        case = rrule_reference.parse_case(line)
        answers.append(rrule_reference.walk(case) if walk else rrule_reference.answer(case, steps))
    return answers


def case_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


def expected_of(line, walk):
    expect = dict(token.split("=", 1) for token in line.split()).get("expect")
    if expect is None:
        raise ValueError("a table line without expect=: " + line)
    return expect.replace(":", " ").replace(",", " ") if walk else expect


def table(driver, path, walk):
    lines = case_lines(path)
    args = ["--walk"] if walk else []
    ours = run_driver(driver, lines, args)
    theirs = reference_answers(lines, 1, walk)
    failures = 0
    for line, a, b in zip(lines, ours, theirs):
        expect = expected_of(line, walk)
        if not (a == b == expect):
            failures += 1
            print("DIFFERS: %s\n  agent:     %s\n  reference: %s\n  expected:  %s" % (line, a, b, expect))
    print("%d passed, %d failed" % (len(lines) - failures, failures))
    return failures == 0


def mask(rng, bits, keep_probability):
    value = 0
    for i in range(bits):
        if rng.random() > keep_probability:
            value |= 1 << i
    return value


def random_date(rng, first_year, last_year):
    year = rng.randint(first_year, last_year)
    month = rng.randint(1, 12)
    day = rng.randint(1, 28 if month == 2 else 30)
    return "%04d-%02d-%02d" % (year, month, day)


def random_tod(rng):
    if rng.random() < 0.15:
        hour = rng.choice([1, 2, 3])  # around the changes of the zones
    else:
        hour = rng.randint(0, 23)
    return "%02d:%02d:%02d" % (hour, rng.choice([0, 0, 15, 30, 45, rng.randint(0, 59)]), rng.choice([0, 0, 30]))


def random_calendar(rng, kind):
    if kind == "none":
        return "none"
    if kind == "daily":
        return "daily:%d" % rng.choice([0, 0, 1, 2, 6, rng.randint(0, 40), rng.randint(0, 65535)])
    if kind == "weekly":
        return "weekly:%d:%#x" % (rng.choice([0, 0, 1, 2, 3, rng.randint(0, 10), rng.randint(0, 7000)]),
                                  mask(rng, 7, rng.choice([0.15, 0.3, 0.6])) | rng.choice([0, 0x80]))
    if kind == "date":
        days = mask(rng, 31, rng.choice([0.05, 0.1, 0.5]))
        if rng.random() < 0.3:
            days |= 1 << 31
        return "date:%#x:%#x" % (days, mask(rng, 12, rng.choice([0.2, 0.6, 1.0])))
    if kind == "dow":
        return "dow:%#x:%#x:%#x" % (mask(rng, 7, rng.choice([0.15, 0.5])), mask(rng, 8, rng.choice([0.15, 0.4])),
                                    mask(rng, 12, rng.choice([0.3, 1.0])))
    months = rng.choice([0, 0, 1, 2, 5, 11, rng.randint(0, 30)])
    if kind == "p4":
        # A monthly periodic record with any stored sub-kind: the kind is read by its bits.
        sub = rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 14, 0x80, 0xFF, rng.randint(0, 255)])
        days = rng.choice([0, 1, 4, 14, 30, 0xFFFFFFFF, mask(rng, 31, 0.1), mask(rng, 7, 0.5) | (1 << 31),
                           rng.randint(0, 0xFFFFFFFF)])
        if sub & 1:
            months = mask(rng, 12, rng.choice([0.2, 0.6]))
        return "p4:%#x:%#x:%#x:%#x" % (sub, months, days, mask(rng, 8, rng.choice([0.15, 0.4])))
    if kind in ("pdp", "mdp"):
        days = rng.choice([0, 0, 1, 4, 9, 14, 29, 30, 31, 0xFFFFFFFF, rng.randint(0, 35)])
        if kind == "mdp":
            months = mask(rng, 12, rng.choice([0.2, 0.6]))
        return "%s:%#x:%#x" % (kind, months, days)
    if kind == "pdm":
        days = mask(rng, 31, rng.choice([0.05, 0.1, 0.5]))
        if rng.random() < 0.3:
            days |= 1 << 31
        return "pdm:%d:%#x" % (months, days)
    return "pdw:%d:%#x:%#x" % (months, mask(rng, 7, rng.choice([0.15, 0.5])) | (rng.randint(0, 0xFFFFFF) << 8),
                               mask(rng, 8, rng.choice([0.15, 0.4])))


KINDS = ["none", "daily", "weekly", "date", "dow", "pdp", "pdm", "pdw", "mdp", "p4", "once"]


def random_case(rng, index):
    zone = ZONES[index % len(ZONES)]
    kind = KINDS[(index // len(ZONES)) % len(KINDS)]
    first, last = rng.choice(ERAS)
    year = rng.randint(first, last)
    month, day = rng.randint(1, 12), rng.randint(1, 28)
    hour = rng.choice([rng.randint(0, 23), 2, 1])
    frm = "%04d-%02d-%02dT%02d:%02d:%02d" % (year, month, day, hour, rng.randint(0, 59), rng.randint(0, 59))
    if rng.random() < 0.3:
        frm += "Z"
    if kind == "once":
        return "zone=%s alarm=once date=%s start=%s from=%s" % (zone, random_date(rng, first - 2, last + 1),
                                                                random_tod(rng), frm)
    parts = ["zone=" + zone, "alarm=time", "utc=%d" % (rng.random() < 0.25), "cal=" + random_calendar(rng, kind),
             "start=" + random_tod(rng)]
    if rng.random() < 0.25:
        parts.append("delay=%d" % rng.choice([60, 1800, 3600, 7200, 86399, rng.randint(0, 200000)]))
    if rng.random() < 0.7:
        parts.append("begin=" + random_date(rng, first - 2, last + 1))
    if rng.random() < 0.35:
        parts.append("end=" + random_date(rng, first - 2, last + 3))
    if rng.random() < 0.4:
        interval = rng.choice([60, 300, 900, 1800, 3600, 5400, 7200, 10800, 43200, rng.randint(1, 90000)])
        parts.append("repeat=%d,%s" % (interval, random_tod(rng)))
    parts.append("from=" + frm)
    return " ".join(parts)


def random_run(driver, seed, count, steps):
    drawn = seed is None
    if drawn:
        seed = int(time.time() * 1000) % (1 << 31)
    rng = random.Random(seed)
    lines = [random_case(rng, i) for i in range(count)]
    ours = run_driver(driver, lines, ["--steps", str(steps)])
    theirs = reference_answers(lines, steps, False)
    failures = 0
    for line, a, b in zip(lines, ours, theirs):
        if a != b:
            failures += 1
            if failures <= 20:
                print("DIFFERS: %s\n  agent:     %s\n  reference: %s" % (line, a, b))
    if failures:
        print("seed %d%s: %d of %d schedules differ" % (seed, " (drawn)" if drawn else "", failures, count))
    print("%d passed, %d failed" % (count - failures, failures))
    return failures == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True)
    sub = parser.add_subparsers(dest="mode", required=True)
    t = sub.add_parser("table")
    t.add_argument("--walk", action="store_true")
    t.add_argument("cases")
    r = sub.add_parser("random")
    r.add_argument("--seed", type=int)
    r.add_argument("--count", type=int, default=200)
    r.add_argument("--steps", type=int, default=10)
    args = parser.parse_args()
    if args.mode == "table":
        ok = table(args.driver, args.cases, args.walk)
    else:
        ok = random_run(args.driver, args.seed, args.count, args.steps)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
