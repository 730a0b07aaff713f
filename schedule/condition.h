#pragma once
// Conditions: what must hold when an alarm of a schedule fires. ScheduleManagement::
// Condition is the root of seven classes told apart by a fixed single-bit type number
// (GetType), which is also their stored "polyType"; they are held through a
// boost::shared_ptr of the root, which may be empty.
//
// A condition is a plain value: nothing here checks or interprets its members. Each
// class's members are written and read in the order declared, as fields of the same names,
// inside the "impl" field of the stored form (schedule/trigger_form.h); a member missing in
// data without a version mark keeps its value (0 in an object the reader made).
#include "common/guid.h"
#include "schedule/schedule_values.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace ScheduleManagement {

struct Condition {
    virtual uint32_t GetType() const = 0;
    virtual ~Condition() = default;
};

typedef boost::shared_ptr<Condition> ConditionPtr;

struct OnceADayCondition : Condition {
    static constexpr uint32_t kType = 1;
    uint32_t GetType() const override { return kType; }
};

struct AllUsersIdleCondition : Condition {
    static constexpr uint32_t kType = 2;
    uint32_t GetType() const override { return kType; }
};

// The destination HostName is reachable on Port.
struct DestinationAvailableCondition : Condition {
    static constexpr uint32_t kType = 4;
    std::u16string HostName;
    uint32_t Port = 0;
    uint32_t GetType() const override { return kType; }
};

// Within IntervalInSeconds from StartTime of the day.
struct TimeIntervalCondition : Condition {
    static constexpr uint32_t kType = 8;
    TimeOfDay StartTime;
    uint32_t IntervalInSeconds = 0;
    uint32_t GetType() const override { return kType; }
};

struct AllLoggedOffCondition : Condition {
    static constexpr uint32_t kType = 16;
    uint32_t GetType() const override { return kType; }
};

// IntervalInSeconds since the last backup of the policy PolicyID.
struct TimeSinceLastPolicyBackupCondition : Condition {
    static constexpr uint32_t kType = 32;
    Common::GUID PolicyID;
    uint32_t IntervalInSeconds = 0;
    uint32_t GetType() const override { return kType; }
};

struct OnceInLifeCondition : Condition {
    static constexpr uint32_t kType = 64;
    uint32_t GetType() const override { return kType; }
};

// The members of each class with members, inside the open field.
Serialization::Serializer& SaveDestinationAvailableCondition(Serialization::Serializer& s,
                                                             const DestinationAvailableCondition& c);
Serialization::Deserializer& LoadDestinationAvailableCondition(Serialization::Deserializer& d,
                                                               DestinationAvailableCondition& c);
Serialization::Serializer& SaveTimeIntervalCondition(Serialization::Serializer& s, const TimeIntervalCondition& c);
Serialization::Deserializer& LoadTimeIntervalCondition(Serialization::Deserializer& d, TimeIntervalCondition& c);
Serialization::Serializer& SaveTimeSinceLastPolicyBackupCondition(Serialization::Serializer& s,
                                                                  const TimeSinceLastPolicyBackupCondition& c);
Serialization::Deserializer& LoadTimeSinceLastPolicyBackupCondition(Serialization::Deserializer& d,
                                                                    TimeSinceLastPolicyBackupCondition& c);

// The stored form of a holder: the field "Condition" inside the open field.
Serialization::Serializer& SaveCondition(Serialization::Serializer& s, const ConditionPtr& condition);
// Reads one "Condition" field into the holder; see schedule/trigger_form.h.
Serialization::Deserializer& LoadCondition(Serialization::Deserializer& d, ConditionPtr& condition);

}  // namespace ScheduleManagement

namespace Serialization {

// A condition holder in the generic forms (a named field, a list "item") is its stored form.
template <>
struct Form<ScheduleManagement::ConditionPtr> {
    static constexpr bool kScalar = false;
    static constexpr uint64_t kVersion = 0;
    static void Save(Serializer& s, const ScheduleManagement::ConditionPtr& p) { ScheduleManagement::SaveCondition(s, p); }
    static void Load(Deserializer& d, ScheduleManagement::ConditionPtr& p) { ScheduleManagement::LoadCondition(d, p); }
};

}  // namespace Serialization
