#include "configuration/records/step_settings.h"

#include <tuple>

namespace ConfigurationManagement {

using Detail::LoadCredentials;
using Detail::LoadNested;
using Detail::LoadValue;
using Detail::SaveCredentials;
using Detail::SaveNested;
using TaskManagement::kPeriodRecordVersion;
using TaskManagement::LoadPeriod;
using TaskManagement::SavePeriod;

bool operator==(const CommandSettings& a, const CommandSettings& b)
{
    return std::tie(a.Command, a.CommandArguments, a.WorkingDirectory, a.WaitCommandComplete,
                    a.ContinueOnCommandError) ==
           std::tie(b.Command, b.CommandArguments, b.WorkingDirectory, b.WaitCommandComplete,
                    b.ContinueOnCommandError);
}
bool operator==(const ReattemptSettings& a, const ReattemptSettings& b)
{
    return std::tie(a.SilentMode, a.ReattemptOnError, a.ReattemptTimeFrame, a.ReattemptsCount) ==
           std::tie(b.SilentMode, b.ReattemptOnError, b.ReattemptTimeFrame, b.ReattemptsCount);
}
bool operator==(const DualDestinationSettings& a, const DualDestinationSettings& b)
{
    return std::tie(a.UseDualDestination, a.Path, a.DeleteWhen, a.LocationCredentials, a.DualDestinationType) ==
           std::tie(b.UseDualDestination, b.Path, b.DeleteWhen, b.LocationCredentials, b.DualDestinationType);
}
bool operator==(const WaitConditionSettings& a, const WaitConditionSettings& b)
{
    return std::tie(a.WaitUntilMet, a.RunAnyway, a.RunAnywayAfterPeriod) ==
           std::tie(b.WaitUntilMet, b.RunAnyway, b.RunAnywayAfterPeriod);
}

Serializer& SaveCommand(Serializer& s, const CommandSettings& r)
{
    s.Write("Command", r.Command);
    s.Write("CommandArguments", r.CommandArguments);
    s.Write("WorkingDirectory", r.WorkingDirectory);
    s.Write("WaitCommandComplete", r.WaitCommandComplete);
    s.Write("ContinueOnCommandError", r.ContinueOnCommandError);
    return s;
}

Deserializer& LoadCommand(Deserializer& d, CommandSettings& r)
{
    LoadValue(d, "Command", 1, r.Command);
    LoadValue(d, "CommandArguments", 1, r.CommandArguments);
    LoadValue(d, "WorkingDirectory", 1, r.WorkingDirectory);
    LoadValue(d, "WaitCommandComplete", 1, r.WaitCommandComplete);
    LoadValue(d, "ContinueOnCommandError", 1, r.ContinueOnCommandError);
    return d;
}

Serializer& SaveReattempt(Serializer& s, const ReattemptSettings& r)
{
    s.Write("SilentMode", r.SilentMode);
    s.Write("ReattemptOnError", r.ReattemptOnError);
    SaveNested(s, "ReattemptTimeFrame", kPeriodRecordVersion, r.ReattemptTimeFrame, SavePeriod);
    s.Write("ReattemptsCount", r.ReattemptsCount);
    return s;
}

Deserializer& LoadReattempt(Deserializer& d, ReattemptSettings& r)
{
    LoadValue(d, "SilentMode", 1, r.SilentMode);
    LoadValue(d, "ReattemptOnError", 1, r.ReattemptOnError);
    LoadNested(d, "ReattemptTimeFrame", 1, r.ReattemptTimeFrame, LoadPeriod);
    LoadValue(d, "ReattemptsCount", 1, r.ReattemptsCount);
    return d;
}

Serializer& SaveDualDestination(Serializer& s, const DualDestinationSettings& r)
{
    s.Write("UseDualDestination", r.UseDualDestination);
    s.Write("Path", r.Path);
    s.Write("DeleteWhen", r.DeleteWhen);
    SaveCredentials(s, "LocationCredentials", r.LocationCredentials);
    s.Write("DualDestinationType", r.DualDestinationType);
    return s;
}

Deserializer& LoadDualDestination(Deserializer& d, DualDestinationSettings& r)
{
    LoadValue(d, "UseDualDestination", 1, r.UseDualDestination);
    LoadValue(d, "Path", 1, r.Path);
    LoadValue(d, "DeleteWhen", 1, r.DeleteWhen);
    LoadCredentials(d, "LocationCredentials", 1, r.LocationCredentials);
    LoadValue(d, "DualDestinationType", 3, r.DualDestinationType);
    return d;
}

Serializer& SaveWaitConditions(Serializer& s, const WaitConditionSettings& r)
{
    s.Write("WaitUntilMet", r.WaitUntilMet);
    s.Write("RunAnyway", r.RunAnyway);
    SaveNested(s, "RunAnywayAfterPeriod", kPeriodRecordVersion, r.RunAnywayAfterPeriod, SavePeriod);
    return s;
}

Deserializer& LoadWaitConditions(Deserializer& d, WaitConditionSettings& r)
{
    LoadValue(d, "WaitUntilMet", 1, r.WaitUntilMet);
    LoadValue(d, "RunAnyway", 1, r.RunAnyway);
    LoadNested(d, "RunAnywayAfterPeriod", 1, r.RunAnywayAfterPeriod, LoadPeriod);
    return d;
}

}  // namespace ConfigurationManagement
