#include "configuration/records/step_settings.h"

#include <tuple>

namespace ConfigurationManagement {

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

namespace {

template <class F, class R>
void CommandFields(F& f, R& r)
{
    f.Value("Command", 1, r.Command);
    f.Value("CommandArguments", 1, r.CommandArguments);
    f.Value("WorkingDirectory", 1, r.WorkingDirectory);
    f.Value("WaitCommandComplete", 1, r.WaitCommandComplete);
    f.Value("ContinueOnCommandError", 1, r.ContinueOnCommandError);
}

template <class F, class R>
void ReattemptFields(F& f, R& r)
{
    f.Value("SilentMode", 1, r.SilentMode);
    f.Value("ReattemptOnError", 1, r.ReattemptOnError);
    f.Period("ReattemptTimeFrame", 1, r.ReattemptTimeFrame);
    f.Value("ReattemptsCount", 1, r.ReattemptsCount);
}

template <class F, class R>
void DualDestinationFields(F& f, R& r)
{
    f.Value("UseDualDestination", 1, r.UseDualDestination);
    f.Value("Path", 1, r.Path);
    f.Value("DeleteWhen", 1, r.DeleteWhen);
    f.Credentials("LocationCredentials", 1, r.LocationCredentials);
    f.Value("DualDestinationType", 3, r.DualDestinationType);
}

template <class F, class R>
void WaitConditionFields(F& f, R& r)
{
    f.Value("WaitUntilMet", 1, r.WaitUntilMet);
    f.Value("RunAnyway", 1, r.RunAnyway);
    f.Period("RunAnywayAfterPeriod", 1, r.RunAnywayAfterPeriod);
}

}  // namespace

CONFIGURATION_RECORD_FUNCTIONS(CommandSettings, SaveCommand, LoadCommand, CommandFields)
CONFIGURATION_RECORD_FUNCTIONS(ReattemptSettings, SaveReattempt, LoadReattempt, ReattemptFields)
CONFIGURATION_RECORD_FUNCTIONS(DualDestinationSettings, SaveDualDestination, LoadDualDestination,
                               DualDestinationFields)
CONFIGURATION_RECORD_FUNCTIONS(WaitConditionSettings, SaveWaitConditions, LoadWaitConditions, WaitConditionFields)

}  // namespace ConfigurationManagement
