#pragma once
// The values that the job manager (component 143) exchanges with its callers and packs into
// the job events: the job record, the filter of GetIDs, the parameters of Resume and the data
// records of the four job events. Plain values, copied freely.
//
// Their fields, in wire order, each under the name given (a "Status" is a field holding an
// unnamed u32 as its text; a map is the name/value map form; a list is "list" of "item"):
//   CentralizedJobInfo     "ID", "Status", "PausingReason" (map), "TaskID", "WhenStarted",
//                          "WhenPaused", "WhenFinished" (i64 seconds since 1970 UTC, 0 unset),
//                          "Progress" (double), "Owner" (record version 1: "Name", "UID"),
//                          "MachineID", "ProgressEx" (Core::Progress), "Cookies" (map)
//   JobFilter              "CreationDate" (i64), "Status", "TaskID", "Keys" (list of narrow
//                          strings)
//   ResumeParameters       "Option" holding "ResumeOptions" (the option's name),
//                          "NamedParameters" (map)
//   JobEventData           "Info" (the job record)
//   JobSetStatusEventData  "ID", "Status"
//   JobMessageEventData    "Module", "ErrorCode" (u32)
//   JobProgressEventData   "ID", "Progress" (Core::Progress)
// The job record has record version 2: wherever it stands in a field of its own (an "item"
// of a list, the "Info" of an event) the field carries "version" "2" unless the word in
// force already is 2, and its "Owner" is marked "1" inside it.
//
// Readers take the fields in that order, each on its own: a field that is missing or does
// not read keeps its value while the version in force is 0, and fails the read with the
// archive's Common::Error from version 1 on. So a filter or resume parameters sent without
// some fields read with those at their defaults, while a job record inside a version-2 item
// must be whole.
//
// A ResumeOptions value without a name is written as its signed decimal text; a text that is
// no name (compared exactly) is read as the decimal number it begins with, 0 without one;
// both are logged at level 3 (0x9c0008) and neither fails.
#include "binding/user.h"
#include "common/guid.h"
#include "core/progress/progress_requests.h"
#include "core/records/progress.h"
#include "serialization/generic_forms.h"
#include "serialization/serializer.h"

#include <cstdint>
#include <list>
#include <string>

namespace JobManagement {

typedef Serialization::ParametersMap ParametersMap;

// The status of a job: one bit set.
enum JobStatus : uint32_t {
    kJobUnfinished = 0x1,
    kJobRunning = 0x2,
    kJobCompleted = 0x4,
    kJobFailed = 0x8,
    kJobPaused = 0x20,
    kJobCancelling = 0x40,
    kJobCancelled = 0x80,
    kJobCompletedWithWarning = 0x100,
};

// Whether the status is one a job ends in (4, 8, 0x80, 0x100).
bool IsFinishedStatus(uint32_t status);

constexpr uint64_t kJobRecordVersion = 2;

struct CentralizedJobInfo {
    Common::GUID ID;
    uint32_t Status = 0;
    ParametersMap PausingReason;
    Common::GUID TaskID;
    int64_t WhenStarted = 0;
    int64_t WhenPaused = 0;
    int64_t WhenFinished = 0;
    double Progress = 0.0;
    Core::User Owner;
    Common::GUID MachineID;
    Core::Progress ProgressEx;
    ParametersMap Cookies;
};

bool operator==(const CentralizedJobInfo& a, const CentralizedJobInfo& b);
inline bool operator!=(const CentralizedJobInfo& a, const CentralizedJobInfo& b) { return !(a == b); }

struct JobFilter {
    int64_t CreationDate = 0;
    uint32_t Status = 0;
    Common::GUID TaskID;
    std::list<std::string> Keys;
};

bool operator==(const JobFilter& a, const JobFilter& b);

enum ResumeOptions : int32_t {
    RESUME_OK = 0,
    RESUME_CANCEL = 1,
};

struct ResumeParameters {
    ResumeOptions Option = RESUME_OK;
    ParametersMap NamedParameters;
};

struct JobEventData {
    CentralizedJobInfo Info;
};

struct JobSetStatusEventData {
    Common::GUID ID;
    uint32_t Status = 0;
};

struct JobMessageEventData {
    uint32_t Module = 0;
    uint32_t ErrorCode = 0;
};

struct JobProgressEventData {
    Common::GUID ID;
    Core::Progress Progress;
};

typedef std::list<Common::GUID> JobIdList;
typedef std::list<CentralizedJobInfo> JobInfoList;

// The fields of each record inside the field that is open.
Serialization::Serializer& SaveJobInfo(Serialization::Serializer& s, const CentralizedJobInfo& job);
Serialization::Deserializer& LoadJobInfo(Serialization::Deserializer& d, CentralizedJobInfo& job);
Serialization::Serializer& SaveJobFilter(Serialization::Serializer& s, const JobFilter& filter);
Serialization::Deserializer& LoadJobFilter(Serialization::Deserializer& d, JobFilter& filter);
Serialization::Serializer& SaveResumeParameters(Serialization::Serializer& s, const ResumeParameters& parameters);
Serialization::Deserializer& LoadResumeParameters(Serialization::Deserializer& d, ResumeParameters& parameters);
Serialization::Serializer& SaveJobEventData(Serialization::Serializer& s, const JobEventData& data);
Serialization::Deserializer& LoadJobEventData(Serialization::Deserializer& d, JobEventData& data);
Serialization::Serializer& SaveJobSetStatusEventData(Serialization::Serializer& s, const JobSetStatusEventData& data);
Serialization::Deserializer& LoadJobSetStatusEventData(Serialization::Deserializer& d, JobSetStatusEventData& data);
Serialization::Serializer& SaveJobMessageEventData(Serialization::Serializer& s, const JobMessageEventData& data);
Serialization::Deserializer& LoadJobMessageEventData(Serialization::Deserializer& d, JobMessageEventData& data);
Serialization::Serializer& SaveJobProgressEventData(Serialization::Serializer& s, const JobProgressEventData& data);
Serialization::Deserializer& LoadJobProgressEventData(Serialization::Deserializer& d, JobProgressEventData& data);

// The option as the field `field` holding its name, and its reader (not guarded).
void SaveResumeOption(Serialization::Serializer& s, const Serialization::FieldInfo& field, ResumeOptions option);
void LoadResumeOption(Serialization::Deserializer& d, const Serialization::FieldInfo& field, ResumeOptions& option);

}  // namespace JobManagement

namespace Serialization {
template <>
struct Form<JobManagement::CentralizedJobInfo>
    : FunctionForm<JobManagement::CentralizedJobInfo, JobManagement::kJobRecordVersion, JobManagement::SaveJobInfo,
                   JobManagement::LoadJobInfo> {};
template <>
struct Form<JobManagement::JobFilter>
    : FunctionForm<JobManagement::JobFilter, 0, JobManagement::SaveJobFilter, JobManagement::LoadJobFilter> {};
template <>
struct Form<JobManagement::ResumeParameters>
    : FunctionForm<JobManagement::ResumeParameters, 0, JobManagement::SaveResumeParameters,
                   JobManagement::LoadResumeParameters> {};
template <>
struct Form<JobManagement::JobEventData>
    : FunctionForm<JobManagement::JobEventData, 0, JobManagement::SaveJobEventData, JobManagement::LoadJobEventData> {
};
template <>
struct Form<JobManagement::JobSetStatusEventData>
    : FunctionForm<JobManagement::JobSetStatusEventData, 0, JobManagement::SaveJobSetStatusEventData,
                   JobManagement::LoadJobSetStatusEventData> {};
template <>
struct Form<JobManagement::JobMessageEventData>
    : FunctionForm<JobManagement::JobMessageEventData, 0, JobManagement::SaveJobMessageEventData,
                   JobManagement::LoadJobMessageEventData> {};
template <>
struct Form<JobManagement::JobProgressEventData>
    : FunctionForm<JobManagement::JobProgressEventData, 0, JobManagement::SaveJobProgressEventData,
                   JobManagement::LoadJobProgressEventData> {};
}  // namespace Serialization
