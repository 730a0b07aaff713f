#pragma once
// Component 990 of the call test module, "TestEcho". Echo hands back the bytes it was given
// and names the user whose token its thread acts for (the process's user when the thread
// impersonates no one). The other methods show what a routine's operational context gives
// it: Report reports three progress records and calls back once, Properties makes requests
// inside the routine and on a thread of its own, SessionEvent makes a session event of the
// record store, and Writers creates one file under the impersonation guard and one outside
// it, Figures hands out what the load tests print of the dispatcher, and Pause is a slow
// method that runs where its request was read. The same
// declaration serves the module and the clients of the tests. Tests only.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Core {
template <>
struct ComponentInfoTraits<990> {
    static constexpr uint32_t kMethodCount = 8;
    static constexpr uint64_t kHighestVersion = 1;
    static constexpr bool kInfrastructural = false;
};
}  // namespace Core

namespace EndToEnd {

constexpr uint32_t kEchoComponent = 990;
constexpr char kEchoComponentName[] = "TestEcho";
constexpr uint32_t kEchoMethod = 1;
constexpr char kEchoMethodName[] = "Echo";

// Echo(bytes "data": in and out, wide text "user": out).
inline Binding::Detail::MethodDescriptor EchoDescriptor()
{
    Binding::Detail::MethodDescriptor d(kEchoComponent, kEchoMethod, kEchoComponentName, kEchoMethodName, 1, 1);
    d.SelectedVersion = 1;
    return d;
}

// Report(map "question": in, map "answer": out): SetProgress of kReportedProgress(1..3),
// then Callback with the question; the answer is the call-back's outputs and "status".
constexpr uint32_t kReportMethod = 2;
// Properties(map "inside": out, map "outside": out): the properties of a request made in
// the routine, and of one made on a thread without a context.
constexpr uint32_t kPropertiesMethod = 3;
// SessionEvent(text "tag": in, bool "cancel": in): a session event whose action appends the
// tag and a line end to kSessionEventsFile in the state directory; cancelled at once when
// asked. Fails when no event could be made.
constexpr uint32_t kSessionEventMethod = 4;
// Writers(text "folder": in): creates "guarded" in the folder under
// Common::ImpersonationGuard(true), and "plain" outside it.
constexpr uint32_t kWritersMethod = 5;
// Slow(u32 "limit": in): reports kSlowWaiting once, then waits until the call is cancelled
// (result kSlowCancelled) or `limit` milliseconds have passed (success).
constexpr uint32_t kSlowMethod = 6;
constexpr char kSlowWaiting[] = "waiting";
constexpr uint32_t kSlowCancelled = 1223;  // ERROR_CANCELLED
constexpr char kSessionEventsFile[] = "session-events.txt";
// Figures(u32 "queued": out, u32 "mostQueued": out): the dispatcher's ended conversation
// records that wait for their release now, and the most that waited at once.
constexpr uint32_t kFiguresMethod = 7;
// Pause(u32 "limit": in, bool "notice": in, text "user": out, text "tag": out): Slow's steps
// (kSlowWaiting once, then until cancelled or `limit` ms have passed), but a method that runs
// where its request was read, waiting on an event that tells the thread's wait notice
// ("notice") or sleeping where only the reader watch sees it; at its end the user its thread
// acts for and its operational context's parameter "tag".
constexpr uint32_t kPauseMethod = 8;

inline Binding::Detail::MethodDescriptor MethodOf(uint32_t method, const char* name)
{
    Binding::Detail::MethodDescriptor d(kEchoComponent, method, kEchoComponentName, name, 1, 1);
    d.SelectedVersion = 1;
    return d;
}

// The record that Report sends as its n-th progress.
struct ReportedProgress {
    uint32_t total = 10;
    uint32_t current;
    std::u16string message;
    std::vector<uint8_t> data;
    int64_t timestamp;
};
inline ReportedProgress kReportedProgress(uint32_t n)
{
    ReportedProgress p;
    p.current = n;
    p.message = u"step " + std::u16string(1, static_cast<char16_t>(u'0' + n));
    p.data = std::vector<uint8_t>(n, static_cast<uint8_t>(0xA0 + n));
    p.timestamp = 1700000000 + n;
    return p;
}

}  // namespace EndToEnd
