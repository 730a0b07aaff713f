#pragma once
// Component 991 of the jobs test module, "TestJobs": a routine that behaves as the workers
// of a long operation do, so that the job manager has a job to follow. The same declaration
// serves the module and the clients of the tests. Tests only.
//
// Work(text "name": in, text "seen": out):
//   1. reports kWorkSteps progress records (WorkStep(1..3));
//   2. pauses: calls back with the reason {"question": "insert disk", "name": name} and
//      waits for the answer;
//   3. reports a fourth progress whose Message is "option <status> Response=<Response>",
//      from the answer's status and its "Response" entry;
//   4. waits, at most kWorkLimitSeconds, for a cancel; when cancelled it reports a progress
//      "cancelling" (while the canceller waits for it), appends "cancelled <name> <seen>" and a
//      line end to kCancelledFile in the state directory and ends with 0x8f0003; otherwise it
//      ends with success. "seen" is the Message of step 3.
// Quick(): ends at once with success.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Core {
template <>
struct ComponentInfoTraits<991> {
    static constexpr uint32_t kMethodCount = 2;
    static constexpr uint64_t kHighestVersion = 1;
    static constexpr bool kInfrastructural = false;
};
}  // namespace Core

namespace JobsEndToEnd {

constexpr uint32_t kWorkComponent = 991;
constexpr char kWorkComponentName[] = "TestJobs";
constexpr uint32_t kWorkMethod = 1;
constexpr uint32_t kQuickMethod = 2;
constexpr uint32_t kWorkSteps = 3;
constexpr int kWorkLimitSeconds = 60;
constexpr char kCancelledFile[] = "jobs-cancelled.txt";

inline Binding::Detail::MethodDescriptor WorkMethod(uint32_t method)
{
    Binding::Detail::MethodDescriptor d(kWorkComponent, method, kWorkComponentName,
                                        method == kWorkMethod ? "Work" : "Quick", 1, 1);
    d.SelectedVersion = 1;
    return d;
}

struct WorkStep {
    uint32_t total = 10;
    uint32_t current;
    std::u16string message;
    std::vector<uint8_t> data;
};
inline WorkStep WorkStepOf(uint32_t n)
{
    WorkStep s;
    s.current = n;
    s.message = u"step " + std::u16string(1, static_cast<char16_t>(u'0' + n));
    s.data = std::vector<uint8_t>(n, static_cast<uint8_t>(0xB0 + n));
    return s;
}

}  // namespace JobsEndToEnd
