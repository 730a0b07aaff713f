#pragma once
// The error-handling options of a backup request, as the outside file-backup and disk
// managers take them: named request parameters under fixed GUID texts, each value the
// decimal text of one of the six values of the applier's error-handling block (no sign, no
// leading zeros, no fill).
//
// One rule, for the file and the disk backup tasks alike:
//   - SilentMode and Spare: each written when it is not 0, erased when it is 0;
//   - Reattempt: when it is not 0, it and ReattemptsCount, TimeFrameType and TimeFrameValue
//     are written, zeros included; when it is 0, all four are erased, whatever the other
//     three hold.
// So the block (5, 0, 7, 0, 4, 0) gives SilentMode "5", Reattempt "7", ReattemptsCount "0",
// TimeFrameType "4", TimeFrameValue "0" and no Spare. Names the rule does not know are left
// alone, and writing the same block twice gives the same map. The map is ordered by name,
// which is the order the parameters are added to a request in. Nothing here fails.
//
// Beside them, the two other pieces the backup tasks of both appliers share: the block
// filled from the policy's error handling, and the "Main" mark of a backup task.
#include "binding/request.h"
#include "configuration/records/backup_options.h"
#include "serialization/generic_forms.h"
#include "tasks/task.h"

#include <cstdint>
#include <string>

namespace PolicyManagement {

// The six values of the block, by index.
namespace ErrorHandlingValue {
enum : size_t {
    kSilentMode = 0,
    kSpare = 1,
    kReattempt = 2,
    kReattemptsCount = 3,
    kTimeFrameType = 4,
    kTimeFrameValue = 5,
    kCount = 6,
};
}  // namespace ErrorHandlingValue

typedef uint32_t ErrorHandlingBlock[ErrorHandlingValue::kCount];
// The values of a block before any policy filled it, and after the batch was reset.
extern const ErrorHandlingBlock kErrorHandlingReset;  // 0, 0, 0, 0, 4, 0

// The parameter name of each value of the block, by index.
extern const char* const kErrorHandlingParameterNames[ErrorHandlingValue::kCount];

// Updates `parameters` from the block by the rule.
void WriteGuidKeyedOptions(const ErrorHandlingBlock& block, Serialization::ParametersMap& parameters);

// The parameters the rule gives for the block set on the request in ascending name order,
// each replacing an earlier value of its name.
void SetGuidKeyedOptions(Binding::Request& request, const ErrorHandlingBlock& block);

// From the options' common error handling: SilentMode 1 when it is on; Reattempt 1,
// ReattemptsCount and the time frame's type and value when reattempts are on. A switch that
// is off leaves its values as they were (the reset values in a new applier).
void FillErrorHandlingBlock(const ConfigurationManagement::BackupOptions& options, ErrorHandlingBlock& block);

// The attribute that marks a task as a policy's backup task: "Main" with an empty value.
// An existing "Main" keeps its value.
void MarkMainTask(TaskManagement::Task& task);

}  // namespace PolicyManagement
