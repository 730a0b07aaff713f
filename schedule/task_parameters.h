#pragma once
// ScheduleManagement::task_parameters: the flat trigger parameters of one time-driven
// alarm, from which its next occurrence is computed. It is a record of 3351 bytes in the
// layout of a scheduler task's parameters, zero when made; its fields are read and written
// one by one, little-endian, at the offsets below, never by copying a structure. Only the
// fields named here are used; every other byte stays zero. It never leaves the module.
//
// The record is shared (boost::shared_ptr) and held with a 64-bit identifier in a pair,
// itself shared: the holder.
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ScheduleManagement {

namespace TaskParameterField {
enum : size_t {
    kFlags = 0,              // u32, TaskParameterFlag
    kTriggerType = 4,        // u8, TriggerType
    kStartSecond = 5,        // u8 each: the start's time of day
    kStartMinute = 6,
    kStartHour = 7,
    kBeginDay = 8,           // u8, u8, u16: the begin date
    kBeginMonth = 9,
    kBeginYear = 10,
    kEndDay = 12,            // u8, u8, u16: the end date
    kEndMonth = 13,
    kEndYear = 14,
    kCalendar = 16,          // 16..25: the calendar's members by trigger type
    kSubKind = 25,           // u8: the kind of a monthly periodic trigger
    kSkip = 3312,            // u32: occurrences to skip
    kFlags2 = 3316,          // u32, TaskParameterFlag::kUtcTimes
    kRepeatInterval = 3320,  // u32: seconds between repetitions within a day
    kRepeatEndSecond = 3324, // u8 each: the time of day repetitions end
    kRepeatEndMinute = 3325,
    kRepeatEndHour = 3326,
    kSkipCopy = 3347,        // u32: occurrences to skip, again
};
}

namespace TaskParameterFlag {
enum : uint32_t {
    kEvaluate = 0x1,      // in kFlags: compute the next occurrence
    kTimeDriven = 0x10,   // in kFlags: the record comes from a time or once alarm
    kUtcTimes = 0x40,     // in kFlags2: times and dates are UTC, else local time
};
}

// The trigger types, with the calendar members at kCalendar:
//   kDaily            u16 at 16 DayInterval
//   kWeekly           u16 at 16 WeekInterval, u8 at 18 Days
//   kMonthlyDate      u32 at 16 Days, u16 at 20 Months
//   kMonthlyDayOfWeek u8 at 16 Days, u8 at 17 Weeks, u16 at 18 Months
//   kMonthlyPeriodic  u32 at 16 Months, u32 at 20 Days, u8 at 24 Weeks, u8 at 25 the
//                     sub-kind (PeriodicKind)
namespace TriggerType {
enum : uint8_t {
    kDaily = 0,
    kWeekly = 1,
    kMonthlyDate = 2,
    kMonthlyDayOfWeek = 3,
    kMonthlyPeriodic = 4,
};
}

// The sub-kinds as stored. They are read by their bits: bit 0 gives kMaskDatePeriodic, bits
// 1 and 2 together kPeriodicDayOfWeek, bit 1 alone kPeriodicDateMask, anything else
// kPeriodicDatePeriodic.
namespace PeriodicKind {
enum : uint8_t {
    kPeriodicDatePeriodic = 0,
    kMaskDatePeriodic = 1,
    kPeriodicDateMask = 2,
    kPeriodicDayOfWeek = 6,
};
}

class task_parameters {
public:
    static constexpr size_t kSize = 3351;

    task_parameters() : m_bytes{} {}

    // A field wholly outside the record reads as 0 and is not written.
    uint8_t GetU8(size_t offset) const;
    uint16_t GetU16(size_t offset) const;
    uint32_t GetU32(size_t offset) const;
    void SetU8(size_t offset, uint8_t value);
    void SetU16(size_t offset, uint16_t value);
    void SetU32(size_t offset, uint32_t value);

    const uint8_t* Data() const { return m_bytes; }

private:
    uint8_t m_bytes[kSize];
};

typedef boost::shared_ptr<task_parameters> TaskParametersPtr;
// The identifier and the record.
typedef std::pair<uint64_t, TaskParametersPtr> TaskParametersHolder;
typedef boost::shared_ptr<TaskParametersHolder> TaskParametersHolderPtr;

}  // namespace ScheduleManagement
