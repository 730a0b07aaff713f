#include "core/records/period.h"

#include "serialization/field_scope.h"

namespace TaskManagement {

Serialization::Serializer& SavePeriod(Serialization::Serializer& s, const Period& period)
{
    s.Write("PeriodType", period.PeriodType);
    s.Write("Value", period.Value);
    return s;
}

Serialization::Deserializer& LoadPeriod(Serialization::Deserializer& d, Period& period)
{
    Serialization::TolerantRead(d, 1, [&] { d.Read("PeriodType", period.PeriodType); });
    Serialization::TolerantRead(d, 1, [&] { d.Read("Value", period.Value); });
    return d;
}

}  // namespace TaskManagement
