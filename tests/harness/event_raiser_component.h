#pragma once
// Component 991 of the events test module, "TestEventRaiser": Raise(u32 "type", u32
// "subType") raises an event of that pair through the module's event sender, with the
// context entry "RaisedBy" "991". The same declaration serves the module and the clients of
// the tests. Tests only.
#include "binding/component_info.h"
#include "binding/method_descriptor.h"

#include <cstdint>

namespace Core {
template <>
struct ComponentInfoTraits<991> {
    static constexpr uint32_t kMethodCount = 1;
    static constexpr uint64_t kHighestVersion = 1;
    static constexpr bool kInfrastructural = false;
};
}  // namespace Core

namespace EndToEnd {

constexpr uint32_t kEventRaiserComponent = 991;
constexpr char kEventRaiserComponentName[] = "TestEventRaiser";
constexpr uint32_t kRaiseMethod = 1;

inline Binding::Detail::MethodDescriptor RaiseDescriptor()
{
    Binding::Detail::MethodDescriptor d(kEventRaiserComponent, kRaiseMethod, kEventRaiserComponentName, "Raise", 1, 1);
    d.SelectedVersion = 1;
    return d;
}

}  // namespace EndToEnd
