/*
 * Stores a call's numeric kind as text in the start-up map, and reads the kind and the job id back
 * out. Writer and reader share the same text constants, so a changed spelling stays consistent
 * here but no longer matches maps packed earlier.
 */
#include "core/progress/startup_info.h"

#include "common/guid.h"

namespace Core {

const char kCallKindParameter[] = "{CF46EE27-08A0-4590-A3F7-908862CBEFD2}";
const char16_t kInfrastructuralCall[] = u"Infrastructural";
const char16_t kBusinessCall[] = u"Business";
const char16_t kUnknownCall[] = u"Unknown";

void SetCallKind(uint32_t kind, ParametersMap& parameters)
{
    parameters[kCallKindParameter] =
        kind == kCallInfrastructural ? kInfrastructuralCall : kind == kCallBusiness ? kBusinessCall : kUnknownCall;
}

bool GetCallKind(const ParametersMap& parameters, uint32_t& kind)
{
    auto it = parameters.find(kCallKindParameter);
    if (it == parameters.end())
        return false;
    // A false return leaves `kind` untouched. Kind 5, for example, is stored as "Unknown" and so
    // reads back as false.
    if (it->second == kInfrastructuralCall)
        kind = kCallInfrastructural;
    else if (it->second == kBusinessCall)
        kind = kCallBusiness;
    else
        return false;
    return true;
}

std::u16string GetJobIdParameter(const ParametersMap& parameters)
{
    auto it = parameters.find(kJobIdParameter);
    return it == parameters.end() ? std::u16string() : it->second;
}

}  // namespace Core
