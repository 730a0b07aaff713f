#pragma once
// Component 990 of the call test module, "TestEcho": its one method Echo hands back the
// bytes it was given and names the user whose token its thread acts for (the process's
// user when the thread impersonates no one). The same declaration serves the module and
// the clients of the tests. Tests only.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"

#include <cstdint>

namespace Core {
template <>
struct ComponentInfoTraits<990> {
    static constexpr uint32_t kMethodCount = 1;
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

}  // namespace EndToEnd
