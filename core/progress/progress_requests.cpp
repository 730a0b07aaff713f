/*
 * Builds the two requests that report back on a job, pairing each method's descriptor with its
 * named arguments. Both builders run their construction inside one shared helper, which turns a
 * thrown Common::Error into a log entry and an empty request.
 */
#include "core/progress/progress_requests.h"

#include "common/trace.h"

namespace Core {

const char kProgressesName[] = "Progresses";

namespace {

template <class Make>
void Build(std::unique_ptr<Binding::Request>& request, Make make)
{
    // Emptied first, so that an error thrown by make() cannot leave the caller holding a request
    // from an earlier call.
    request.reset();
    try {
        request = make();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
        request.reset();
    }
}

}  // namespace

Binding::Detail::MethodDescriptor SetProgressDescriptor()
{
    return Binding::Detail::MethodDescriptor(kProgressesId, kSetProgressMethod, kProgressesName, "SetProgress", 1, 1);
}

Binding::Detail::MethodDescriptor CallbackDescriptor()
{
    return Binding::Detail::MethodDescriptor(kProgressesId, kCallbackMethod, kProgressesName, "Callback", 1, 1);
}

void MakeSetProgressRequest(std::unique_ptr<Binding::Request>& request, const Common::GUID& jobId,
                            const Progress& progress)
{
    Build(request, [&] {
        return Binding::Detail::MakeRequest<const Common::GUID&, const Progress&>(
            SetProgressDescriptor(), {jobId, "jobID", 0}, {progress, "progress", 0});
    });
}

void MakeCallbackRequest(std::unique_ptr<Binding::Request>& request, const Common::GUID& jobId,
                         const ParametersMap& arguments, ParametersMap& result)
{
    Build(request, [&] {
        // The third type is a non-const reference, unlike the other two, because the reply is read
        // back into it.
        return Binding::Detail::MakeRequest<const Common::GUID&, const ParametersMap&, ParametersMap&>(
            CallbackDescriptor(), {jobId, "jobID", 0}, {arguments, "arguments", 0}, {result, "result", 0});
    });
}

}  // namespace Core
