#pragma once
// The two requests that the called side of a job sends back to the caller's progress
// component "Progresses" (component 186): "SetProgress" (method 1) with the job id
// ("jobID") and a progress record ("progress"), and "Callback" (method 2) with the job id,
// a map of arguments ("arguments") and the result map ("result"), every argument of mode
// 0. A request keeps copies of the values it was built from; the Callback request reads
// "result" back into the caller's map, which must outlive it.
#include "binding/request.h"
#include "common/guid.h"
#include "core/records/progress.h"

#include <memory>

namespace Serialization {
// A progress record as an argument or field: the five fields of Core::SaveProgress.
template <>
struct Form<Core::Progress> : FunctionForm<Core::Progress, 0, &Core::SaveProgress, &Core::LoadProgress> {};
}  // namespace Serialization

namespace Core {

constexpr uint32_t kProgressesId = 186;
extern const char kProgressesName[];  // "Progresses"
enum : uint32_t {
    kSetProgressMethod = 1,
    kCallbackMethod = 2,
};

Binding::Detail::MethodDescriptor SetProgressDescriptor();
Binding::Detail::MethodDescriptor CallbackDescriptor();

// Never throw: a failure is logged at level 1 and leaves `request` empty.
void MakeSetProgressRequest(std::unique_ptr<Binding::Request>& request, const Common::GUID& jobId,
                            const Progress& progress);
void MakeCallbackRequest(std::unique_ptr<Binding::Request>& request, const Common::GUID& jobId,
                         const ParametersMap& arguments, ParametersMap& result);

}  // namespace Core
