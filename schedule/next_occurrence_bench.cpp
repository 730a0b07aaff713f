// The cost of next occurrences in Berlin, each reported beside what the machine does at
// all for the same work:
//   - a minute schedule (every day, every 60 s from 00:00 to 23:59) walked over 2026, each
//     occurrence from the one before, beside a loop that breaks down and makes one local
//     time per minute of the same year (localtime_r and mktime);
//   - one call for a weekly schedule with a week interval of 65535, beside one call for
//     the minute schedule.
// Build in a Release tree: cmake --build build/release --target next_occurrence_bench.
#include "schedule/next_occurrence.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <stdlib.h>
#include <time.h>

namespace {

using namespace ScheduleManagement;

constexpr int64_t kStartOf2026 = 1767222000;  // 2026-01-01 00:00 in Berlin
constexpr int64_t kStartOf2027 = 1798758000;

void UseBerlin()
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

AlarmList MinuteSchedule()
{
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->Calendar = boost::make_shared<DailyCalendar>();
    alarm->RepeatAtDay = RepeatAtDay{60, TimeOfDay{0, 59, 23}};
    return AlarmList{alarm};
}

AlarmList WidestWeekly()
{
    auto calendar = boost::make_shared<WeeklyCalendar>();
    calendar->WeekInterval = 65535;
    calendar->Days = 0x7D;  // Mondays
    auto alarm = boost::make_shared<TimeAlarm>();
    alarm->Calendar = calendar;
    alarm->BeginDate = Date{4, 1, 2026};
    alarm->StartTime = TimeOfDay{0, 0, 9};
    return AlarmList{alarm};
}

void MinuteScheduleOver2026(benchmark::State& state)
{
    UseBerlin();
    const AlarmList alarms = MinuteSchedule();
    int64_t occurrences = 0;
    for (auto _ : state) {
        ScheduleTime from(false);
        from.SetTime(kStartOf2026 - 1, false);
        occurrences = 0;
        for (;;) {
            ScheduleTime next;
            EvaluateSchedule(alarms, from, next);
            if (!next.IsValid() || next.Time() >= kStartOf2027)
                break;
            ++occurrences;
            from = next;
        }
    }
    state.counters["occurrences"] = static_cast<double>(occurrences);
}

void LocaltimeAndMktimePerMinuteOf2026(benchmark::State& state)
{
    UseBerlin();
    int64_t sum = 0;
    for (auto _ : state) {
        for (time_t t = kStartOf2026; t < kStartOf2027; t += 60) {
            struct tm tm {};
            localtime_r(&t, &tm);
            tm.tm_isdst = -1;
            sum += mktime(&tm);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void OneCall(benchmark::State& state, const AlarmList& alarms)
{
    UseBerlin();
    ScheduleTime from(false);
    from.SetTime(kStartOf2026 + 86400 * 10 + 12345, false);
    for (auto _ : state) {
        ScheduleTime next;
        EvaluateSchedule(alarms, from, next);
        benchmark::DoNotOptimize(next);
    }
}

void OneCallWidestWeekly(benchmark::State& state) { OneCall(state, WidestWeekly()); }

void OneCallMinuteSchedule(benchmark::State& state) { OneCall(state, MinuteSchedule()); }

}  // namespace

BENCHMARK(MinuteScheduleOver2026)->Unit(benchmark::kMillisecond);
BENCHMARK(LocaltimeAndMktimePerMinuteOf2026)->Unit(benchmark::kMillisecond);
BENCHMARK(OneCallWidestWeekly)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneCallMinuteSchedule)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
