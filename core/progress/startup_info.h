#pragma once
// The start-up information of a call: the name/value map that travels in every request
// body in front of the arguments (the properties block of binding/properties_block.h),
// and the two names that progress reporting reads from it: the job a call runs as and the
// call's kind.
#include "binding/properties_block.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Core {

// The call's kind: "Infrastructural", "Business" or "Unknown".
extern const char kCallKindParameter[];  // "{CF46EE27-08A0-4590-A3F7-908862CBEFD2}"
extern const char16_t kInfrastructuralCall[];  // "Infrastructural"
extern const char16_t kBusinessCall[];         // "Business"
extern const char16_t kUnknownCall[];          // "Unknown"

enum CallKind : uint32_t {
    kCallInfrastructural = 0,
    kCallBusiness = 1,
};

// The packed map: u32 L, then an L-byte XML packet. Never throws; a failure is logged at
// level 1 and leaves `output` empty.
inline void SerializeStartupInfo(const ParametersMap& parameters, std::vector<uint8_t>& output)
{
    output = WritePropertiesBlock(parameters);
}

// Reads a packed map at `cursor`; see ReadPropertiesBlock. Never throws.
inline bool DeserializeStartupInfo(const uint8_t*& cursor, uint64_t& remaining, ParametersMap& parameters)
{
    return ReadPropertiesBlock(cursor, remaining, parameters);
}

// Sets the kind: "Infrastructural" for 0, "Business" for 1, "Unknown" for anything else.
void SetCallKind(uint32_t kind, ParametersMap& parameters);
// False when the kind is absent or not exactly "Infrastructural" or "Business".
bool GetCallKind(const ParametersMap& parameters, uint32_t& kind);

// The job id parameter of a map ("" when absent).
std::u16string GetJobIdParameter(const ParametersMap& parameters);

}  // namespace Core
