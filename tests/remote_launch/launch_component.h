#pragma once
// Component 993 "TestLaunch" of the remote-launch tests, served by the target agent's test
// module (launch_components.cpp) beside the agent's own components: a routine that behaves
// as the worker of a remote operation, so that the target's job manager has a job to
// follow. The same declaration serves the module and the clients of the tests. Tests only.
//
// Run(u32 "mode"): reports the progress records 1/10 and 2/10, then
//   kSucceed  ends with success;
//   kFail     ends with kRemoteFailure ("the remote worker failed");
//   kWait     writes kStartedFile in the state directory and waits, at most kWaitSeconds,
//             for a cancel; cancelled, it ends with 0x8f0003 (the job is cancelled);
//   kHold     writes kStartedFile and waits, at most kWaitSeconds, for kReleaseFile in the
//             state directory, with no handler for a cancel (its worker refuses one), then
//             ends with success.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"

#include <cstdint>

namespace Core {
template <>
struct ComponentInfoTraits<993> {
    static constexpr uint32_t kMethodCount = 1;
    static constexpr uint64_t kHighestVersion = 1;
    static constexpr bool kInfrastructural = false;
};
}  // namespace Core

namespace LaunchTesting {

constexpr uint32_t kLaunchComponent = 993;
constexpr char kLaunchComponentName[] = "TestLaunch";
constexpr uint32_t kRunMethod = 1;
constexpr uint32_t kRemoteFailure = 0x00EE0993;
constexpr int kWaitSeconds = 60;
constexpr char kStartedFile[] = "launch-started";
constexpr char kReleaseFile[] = "launch-release";

enum Mode : uint32_t {
    kSucceed = 0,
    kFail = 1,
    kWait = 2,
    kHold = 3,
};

inline Binding::Detail::MethodDescriptor RunMethod()
{
    return Binding::Detail::MethodDescriptor(kLaunchComponent, kRunMethod, kLaunchComponentName, "Run", 1, 1);
}

}  // namespace LaunchTesting
