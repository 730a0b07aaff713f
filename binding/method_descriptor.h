#pragma once
// Binding::Detail::MethodDescriptor: the target of one remote call (component and method,
// by number and by wire name) and the range of interface versions the caller understands.
//
// The wire names make the field names of the call packets: "request_<Component>_<Method>"
// and "reply_<Component>_<Method>". Versions are unsigned 64-bit; all ones in
// SelectedVersion means that no version has been chosen yet. Once one is chosen,
// LowestVersion <= SelectedVersion <= HighestVersion.
#include <cstdint>
#include <string>

namespace Binding {
namespace Detail {

constexpr uint64_t kVersionNotSelected = ~0ull;

struct MethodDescriptor {
    uint32_t ComponentId = 0;
    uint32_t MethodId = 0;
    std::string ComponentName;
    std::string MethodName;
    uint64_t HighestVersion = kVersionNotSelected;
    uint64_t LowestVersion = kVersionNotSelected;
    uint64_t SelectedVersion = kVersionNotSelected;

    // The empty descriptor: numbers 0, no names, every version all ones.
    MethodDescriptor() = default;
    // The descriptor a proxy builds per call; no version is selected.
    MethodDescriptor(uint32_t componentId, uint32_t methodId, const std::string& componentName,
                     const std::string& methodName, uint64_t highestVersion, uint64_t lowestVersion);

    bool IsVersionSelected() const { return SelectedVersion != kVersionNotSelected; }
    // "request_<Component>_<Method>" and "reply_<Component>_<Method>".
    std::string RequestFieldName() const;
    std::string ReplyFieldName() const;
};

// "<prefix>_<component>_<method>".
std::string CallFieldName(const char* prefix, const std::string& componentName, const std::string& methodName);

// Sets the selected version. Setting the value it already has changes nothing and never
// fails; any other value outside [LowestVersion, HighestVersion] throws Common::Error
// 0xAD0017 (catalogue text 549) and leaves the descriptor as it was.
void SetSelectedVersion(MethodDescriptor& descriptor, uint64_t version);

// The version of a call against the serving side's range [peerMinVersion, peerVersion]:
// min(highest, peerVersion), which must be at least max(lowest, peerMinVersion); else
// Common::Error 0xAD0017 (catalogue text 549) is thrown.
uint64_t ChooseInterfaceVersion(uint64_t highestVersion, uint64_t lowestVersion, uint64_t peerVersion,
                                uint64_t peerMinVersion);

// Selects the version of a call whose version is not selected yet, from the serving side's
// range (ChooseInterfaceVersion); a descriptor whose version is selected keeps it. Returns
// the selected version.
uint64_t NegotiateInterfaceVersion(MethodDescriptor& descriptor, uint64_t peerVersion, uint64_t peerMinVersion);

}  // namespace Detail
}  // namespace Binding
