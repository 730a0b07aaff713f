#pragma once
// The components of the task manager's test plugin (tests/task_plugin/task_plugin.cpp), as
// the plugin and the tests' clients both see them. Tests only.
//
// 993 "TestTaskTarget", the component a test task's recorded request calls:
//   1 Fast(text "tag": in): raises the event (kSeenType, 1) whose Context is the named
//     values of the request (the request's properties) and the entry "Tag"; fails with
//     kFastFailure when the tag is kFailTag, and asks for a restart of the machine (the
//     job manager's 0x8F0006) for kRestartTag, for one to continue after (0x8F0004) for
//     kResumeTag.
//   2 Slow(u32 "limit": in): reports kSlowWaiting as its progress, then waits until the call
//     is cancelled (result 0x8F0003, the job manager's "cancelled") or `limit` milliseconds
//     have passed (success).
// 207, only in the plugin that replaces the job manager: a reboot manager that restarts
// nothing and raises (kRebootType, 1) for each AddFile (Context "Id", "Name", "Size") and
// (kRebootType, 3) for each Complete (Context "Id"); no restart is ever pending.
// 994 "TestJobScript", only in the plugin that replaces the job manager (143) by a scripted
// one:
//   1 Raise(GUID "job", GUID "task", u32 "status"): the scripted job manager's record of the
//     job becomes {job, status, task}, and the job event (4, 3) with it is raised through
//     the event manager.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"

#include <cstdint>

namespace Core {
template <>
struct ComponentInfoTraits<993> {
    static constexpr uint32_t kMethodCount = 2;
    static constexpr uint64_t kHighestVersion = 1;
    static constexpr bool kInfrastructural = false;
};
template <>
struct ComponentInfoTraits<994> {
    static constexpr uint32_t kMethodCount = 1;
    static constexpr uint64_t kHighestVersion = 1;
    static constexpr bool kInfrastructural = true;
};
}  // namespace Core

namespace TaskPluginTesting {

constexpr uint32_t kTargetComponent = 993;
constexpr char kTargetComponentName[] = "TestTaskTarget";
constexpr uint32_t kFastMethod = 1;
constexpr uint32_t kSlowMethod = 2;
constexpr char kSlowWaiting[] = "waiting";
constexpr char kFailTag[] = "fail";
constexpr uint32_t kFastFailure = 0x00EE0993;
constexpr uint32_t kSeenType = 77;
constexpr char kRestartTag[] = "restart";
constexpr char kResumeTag[] = "resume";
constexpr uint32_t kRebootType = 78;

constexpr uint32_t kScriptComponent = 994;
constexpr char kScriptComponentName[] = "TestJobScript";
constexpr uint32_t kRaiseMethod = 1;

inline Binding::Detail::MethodDescriptor TargetMethod(uint32_t method)
{
    Binding::Detail::MethodDescriptor d(kTargetComponent, method, kTargetComponentName,
                                        method == kFastMethod ? "Fast" : "Slow", 1, 1);
    d.SelectedVersion = 1;
    return d;
}

inline Binding::Detail::MethodDescriptor RaiseMethod()
{
    Binding::Detail::MethodDescriptor d(kScriptComponent, kRaiseMethod, kScriptComponentName, "Raise", 1, 1);
    d.SelectedVersion = 1;
    return d;
}

}  // namespace TaskPluginTesting
