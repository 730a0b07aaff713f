#include "jobs/job_manager.h"

#include "binding/request.h"

namespace JobManagement {

const char kJobManagerName[] = "JobManager";

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x008F000100000001ull,
    kSiteNoSender = 0x008F000100000002ull,
};

const char* MethodName(uint32_t method)
{
    switch (method) {
    case kGetIDs:
        return "GetIDs";
    case kGetList:
        return "GetList";
    case kCancel:
        return "Cancel";
    case kResume:
        return "Resume";
    default:
        return "";
    }
}

}  // namespace

Binding::Detail::MethodDescriptor JobManagerMethod(uint32_t method)
{
    return Binding::Detail::MethodDescriptor(kJobManagerId, method, kJobManagerName, MethodName(method),
                                             kJobManagerHighestVersion, kJobManagerLowestVersion);
}

// ---- the proxy ------------------------------------------------------------------------------

Common::Error JobManager_Proxy::GetIDs(JobFilter filter, JobIdList& result) const
{
    return Binding::Detail::SubmitThrough(m_sender.get(), kSiteNoSender, [&] {
        return Binding::Detail::MakeRequest<JobFilter, JobIdList&>(JobManagerMethod(kGetIDs), {filter, "filter", 0},
                                                                   {result, "result", 0});
    });
}

Common::Error JobManager_Proxy::GetList(const JobIdList& ids, JobInfoList& result) const
{
    return Binding::Detail::SubmitThrough(m_sender.get(), kSiteNoSender, [&] {
        return Binding::Detail::MakeRequest<const JobIdList&, JobInfoList&>(
            JobManagerMethod(kGetList), {ids, "ids", 0}, {result, "result", 0});
    });
}

Common::Error JobManager_Proxy::Cancel(Common::GUID jobID, bool waitForCancel)
{
    return Binding::Detail::SubmitThrough(m_sender.get(), kSiteNoSender, [&] {
        return Binding::Detail::MakeRequest<Common::GUID, bool>(JobManagerMethod(kCancel), {jobID, "jobID", 0},
                                                                {waitForCancel, "waitForCancel", 0});
    });
}

Common::Error JobManager_Proxy::Resume(Common::GUID jobID, const ResumeParameters& parameters)
{
    return Binding::Detail::SubmitThrough(m_sender.get(), kSiteNoSender, [&] {
        return Binding::Detail::MakeRequest<Common::GUID, const ResumeParameters&>(
            JobManagerMethod(kResume), {jobID, "jobID", 0}, {parameters, "parameters", 0});
    });
}

// ---- the stub -------------------------------------------------------------------------------

JobManagerComponentStub::JobManagerComponentStub(JobManager* component)
    : m_component(component), m_componentName(kJobManagerName)
{
}

const Core::ComponentInfo& JobManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kJobManagerId>::Instance();
}

void JobManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                            const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                            const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    const Binding::Detail::RoutineDescriptor d{m_componentName, MethodName(methodId), interfaceVersion};
    JobManager* c = m_component;
    const JobManager* view = m_component;
    switch (methodId) {
    case kGetIDs:
        return CreateRoutine(routine, view, &JobManager::GetIDs, d, body, length, handler, {"filter", 0},
                             {"result", 0});
    case kGetList:
        return CreateRoutine(routine, view, &JobManager::GetList, d, body, length, handler, {"ids", 0},
                             {"result", 0});
    case kCancel:
        return CreateRoutine(routine, c, &JobManager::Cancel, d, body, length, handler, {"jobID", 0},
                             {"waitForCancel", 0});
    case kResume:
        return CreateRoutine(routine, c, &JobManager::Resume, d, body, length, handler, {"jobID", 0},
                             {"parameters", 0});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace JobManagement
