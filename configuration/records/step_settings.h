#pragma once
// The settings of the steps around an operation: a command to run before or after it, how
// often and how soon a failed step is tried again, the intermediate (second) destination of
// a backup and the conditions under which a scheduled task starts.
//
// Writers and readers follow configuration/records/record_fields.h. The periods
// ("ReattemptTimeFrame", "RunAnywayAfterPeriod") are written under version 1, so their
// field carries "version" "1" unless the word in force is 1; the word is the same after
// the record as before. "LocationCredentials" keeps its password in the password-field form.
#include "common/credentials.h"
#include "configuration/records/record_fields.h"
#include "core/records/period.h"

#include <cstdint>
#include <string>

namespace ConfigurationManagement {

struct CommandSettings {
    std::u16string Command;
    std::u16string CommandArguments;
    std::u16string WorkingDirectory;
    bool WaitCommandComplete = true;
    bool ContinueOnCommandError = false;
};

struct ReattemptSettings {
    bool SilentMode = false;
    bool ReattemptOnError = true;
    TaskManagement::Period ReattemptTimeFrame{TaskManagement::PeriodUnit::kSeconds, 30};
    uint32_t ReattemptsCount = 5;
};

// The intermediate location of a backup.
struct DualDestinationSettings {
    bool UseDualDestination = false;
    std::u16string Path;
    uint32_t DeleteWhen = 0;
    Common::Credentials LocationCredentials;
    uint32_t DualDestinationType = 0;  // from version 3
};

// How a scheduled backup treats its start conditions.
struct WaitConditionSettings {
    bool WaitUntilMet = true;
    bool RunAnyway = false;
    TaskManagement::Period RunAnywayAfterPeriod{TaskManagement::PeriodUnit::kHours, 1};
};

bool operator==(const CommandSettings& a, const CommandSettings& b);
bool operator==(const ReattemptSettings& a, const ReattemptSettings& b);
bool operator==(const DualDestinationSettings& a, const DualDestinationSettings& b);
bool operator==(const WaitConditionSettings& a, const WaitConditionSettings& b);

Serializer& SaveCommand(Serializer& s, const CommandSettings& r);
Deserializer& LoadCommand(Deserializer& d, CommandSettings& r);
Serializer& SaveReattempt(Serializer& s, const ReattemptSettings& r);
Deserializer& LoadReattempt(Deserializer& d, ReattemptSettings& r);
Serializer& SaveDualDestination(Serializer& s, const DualDestinationSettings& r);
Deserializer& LoadDualDestination(Deserializer& d, DualDestinationSettings& r);
Serializer& SaveWaitConditions(Serializer& s, const WaitConditionSettings& r);
Deserializer& LoadWaitConditions(Deserializer& d, WaitConditionSettings& r);

CONFIGURATION_RECORD_IO(CommandSettings, SaveCommand, LoadCommand);
CONFIGURATION_RECORD_IO(ReattemptSettings, SaveReattempt, LoadReattempt);
CONFIGURATION_RECORD_IO(DualDestinationSettings, SaveDualDestination, LoadDualDestination);
CONFIGURATION_RECORD_IO(WaitConditionSettings, SaveWaitConditions, LoadWaitConditions);

}  // namespace ConfigurationManagement
