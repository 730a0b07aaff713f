/*
 * Turns the six-value error-handling block into named request parameters, and fills that block
 * from backup options. The block is all the two halves share: filling sets its values by index,
 * and writing looks up each name by the same index. For a request, the parameters are gathered in
 * a map first and then copied over one by one.
 */
#include "policy/appliers/guid_keyed_options.h"

#include "common/text.h"

namespace PolicyManagement {

const ErrorHandlingBlock kErrorHandlingReset = {0, 0, 0, 0, 4, 0};

// Indexed by the ErrorHandlingValue constants, so reordering either one alone would send values
// under the wrong names.
const char* const kErrorHandlingParameterNames[ErrorHandlingValue::kCount] = {
    "{3C8D038A-E661-4cf3-AE0D-39ED13B877DA}",  // SilentMode
    "{94ECBE7E-EE59-41da-B23C-500E6E8830F7}",  // Spare
    "{F04C5B58-A900-4747-BAB8-856B3B46344D}",  // Reattempt
    "{88A38697-C629-46b4-8B73-A22A6B0B47B0}",  // ReattemptsCount
    "{FA6B630E-AEDF-4580-BBA1-0466501E8BC7}",  // TimeFrameType
    "{1C8F98F2-EDC6-4528-B60B-E5CD5F4107D8}",  // TimeFrameValue
};

namespace {

// The caller decides presence, not the value itself: with `present` true, a 0 is written as "0".
void Put(const ErrorHandlingBlock& block, size_t index, bool present, Serialization::ParametersMap& parameters)
{
    const char* name = kErrorHandlingParameterNames[index];
    if (present)
        parameters[name] = Common::WidenAscii(std::to_string(block[index]));
    else
        parameters.erase(name);
}

}  // namespace

void WriteGuidKeyedOptions(const ErrorHandlingBlock& block, Serialization::ParametersMap& parameters)
{
    using namespace ErrorHandlingValue;
    Put(block, kSilentMode, block[kSilentMode] != 0, parameters);
    Put(block, kSpare, block[kSpare] != 0, parameters);
    // The four reattempt values travel together or not at all.
    const bool reattempt = block[kReattempt] != 0;
    for (size_t index : {kReattempt, kReattemptsCount, kTimeFrameType, kTimeFrameValue})
        Put(block, index, reattempt, parameters);
}

void SetGuidKeyedOptions(Binding::Request& request, const ErrorHandlingBlock& block)
{
    // The map starts empty, so the rule's erasures remove nothing from the request: a property
    // already set there stays when the block leaves its name out.
    Serialization::ParametersMap parameters;
    WriteGuidKeyedOptions(block, parameters);
    for (const auto& parameter : parameters)
        request.SetProperty(parameter.first, parameter.second);
}

void FillErrorHandlingBlock(const ConfigurationManagement::BackupOptions& options, ErrorHandlingBlock& block)
{
    using namespace ErrorHandlingValue;
    const ConfigurationManagement::ReattemptSettings& handling = options.ErrorHandling.CommonErrorHandling;
    if (handling.SilentMode)
        block[kSilentMode] = 1;
    if (handling.ReattemptOnError) {
        block[kReattempt] = 1;
        block[kTimeFrameType] = handling.ReattemptTimeFrame.PeriodType;
        block[kTimeFrameValue] = handling.ReattemptTimeFrame.Value;
        block[kReattemptsCount] = handling.ReattemptsCount;
    }
}

// emplace does nothing when the key exists, which is what keeps an earlier value; assigning
// through operator[] would overwrite it.
void MarkMainTask(TaskManagement::Task& task) { task.Attributes.emplace(u"Main", u""); }

}  // namespace PolicyManagement
