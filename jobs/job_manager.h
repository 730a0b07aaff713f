#pragma once
// The job manager as clients see it (component 143, "JobManager"): its interface, the client
// proxy that carries the interface to another agent, and the server stub that turns a method
// number into the routine of that method.
//
// Methods (interface versions 1 to 2), every argument of mode 0, by wire name:
//   1 "GetIDs"   "filter" (JobFilter), "result" (list of GUIDs)
//   2 "GetList"  "ids" (list of GUIDs), "result" (list of job records, each "item" under
//                record version 2)
//   3 "Cancel"   "jobID" (GUID), "waitForCancel" (bool)
//   4 "Resume"   "jobID" (GUID), "parameters" (ResumeParameters)
// Records as jobs/job_records.h writes them. A client also sends "result" as its list stands
// at the call; the server reads it before the call and the job manager empties it first.
//
// An argument missing from a request, or unreadable, keeps its starting value (a default
// filter, empty lists, the zero GUID, default resume parameters). A method number outside
// 1 to 4 throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD". The stub does not own the
// component, which outlives it. The proxy never throws: a Common::Error raised while a
// request is built is its result and nothing is sent; otherwise the result is the remote
// method's or the transport's.
#include "binding/component_info.h"
#include "binding/request_sender.h"
#include "binding/routine.h"
#include "jobs/job_error.h"
#include "jobs/job_records.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace JobManagement {

class JobManager {
public:
    virtual ~JobManager() = default;
    virtual Common::Error GetIDs(JobFilter filter, JobIdList& result) const = 0;
    virtual Common::Error GetList(const JobIdList& ids, JobInfoList& result) const = 0;
    virtual Common::Error Cancel(Common::GUID jobID, bool waitForCancel) = 0;
    virtual Common::Error Resume(Common::GUID jobID, const ResumeParameters& parameters) = 0;
};

enum JobManagerMethod : uint32_t {
    kGetIDs = 1,
    kGetList = 2,
    kCancel = 3,
    kResume = 4,
};

constexpr uint32_t kJobManagerId = 143;
extern const char kJobManagerName[];  // "JobManager"
constexpr uint64_t kJobManagerHighestVersion = 2;
constexpr uint64_t kJobManagerLowestVersion = 1;

// The descriptor of a method's calls (no version selected).
Binding::Detail::MethodDescriptor JobManagerMethod(uint32_t method);

class JobManager_Proxy : public JobManager {
public:
    explicit JobManager_Proxy(const boost::shared_ptr<Binding::RequestSender>& sender) : m_sender(sender) {}

    Common::Error GetIDs(JobFilter filter, JobIdList& result) const override;
    Common::Error GetList(const JobIdList& ids, JobInfoList& result) const override;
    Common::Error Cancel(Common::GUID jobID, bool waitForCancel) override;
    Common::Error Resume(Common::GUID jobID, const ResumeParameters& parameters) override;

private:
    boost::shared_ptr<Binding::RequestSender> m_sender;
};

class JobManagerComponentStub : public Core::ComponentStub {
public:
    explicit JobManagerComponentStub(JobManager* component);

    const Core::ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t interfaceVersion,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override;

    const std::string& ComponentName() const { return m_componentName; }

private:
    JobManager* m_component;
    std::string m_componentName;
};

}  // namespace JobManagement
