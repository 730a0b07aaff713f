#include "binding/method_descriptor.h"

#include "binding/binding_error.h"
#include "common/error.h"

#include <algorithm>

namespace Binding {

const char kTextWrongFormatterVersion[] = "Wrong formatter version.";
const char kTextUnknownComponentMethod[] = "ERROR_UNKNOWN_COMPONENT_METHOD";

namespace Detail {

namespace {
enum : uint64_t {
    kSiteSetSelectedVersion = 0x00AD010100000001ull,
    kSiteChooseVersion = 0x00AD010100000002ull,
};

[[noreturn]] void ThrowVersionNotSupported(uint64_t site)
{
    throw Common::Error::FromCatalogue(site, ErrorCode::kNoAcceptableVersion, ErrorCode::kTextVersionNotSupported);
}
}  // namespace

MethodDescriptor::MethodDescriptor(uint32_t componentId, uint32_t methodId, const std::string& componentName,
                                   const std::string& methodName, uint64_t highestVersion, uint64_t lowestVersion)
    : ComponentId(componentId),
      MethodId(methodId),
      ComponentName(componentName),
      MethodName(methodName),
      HighestVersion(highestVersion),
      LowestVersion(lowestVersion)
{
}

std::string CallFieldName(const char* prefix, const std::string& componentName, const std::string& methodName)
{
    std::string name(prefix);
    name.reserve(name.size() + componentName.size() + methodName.size() + 2);
    name += '_';
    name += componentName;
    name += '_';
    name += methodName;
    return name;
}

std::string MethodDescriptor::RequestFieldName() const { return CallFieldName("request", ComponentName, MethodName); }
std::string MethodDescriptor::ReplyFieldName() const { return CallFieldName("reply", ComponentName, MethodName); }

void SetSelectedVersion(MethodDescriptor& descriptor, uint64_t version)
{
    if (version == descriptor.SelectedVersion)
        return;
    if (version < descriptor.LowestVersion || version > descriptor.HighestVersion)
        ThrowVersionNotSupported(kSiteSetSelectedVersion);
    descriptor.SelectedVersion = version;
}

uint64_t ChooseInterfaceVersion(uint64_t highestVersion, uint64_t lowestVersion, uint64_t peerVersion,
                                uint64_t peerMinVersion)
{
    const uint64_t chosen = std::min(highestVersion, peerVersion);
    if (chosen < std::max(lowestVersion, peerMinVersion))
        ThrowVersionNotSupported(kSiteChooseVersion);
    return chosen;
}

uint64_t NegotiateInterfaceVersion(MethodDescriptor& descriptor, uint64_t peerVersion, uint64_t peerMinVersion)
{
    if (!descriptor.IsVersionSelected())
        SetSelectedVersion(descriptor, ChooseInterfaceVersion(descriptor.HighestVersion, descriptor.LowestVersion,
                                                              peerVersion, peerMinVersion));
    return descriptor.SelectedVersion;
}

}  // namespace Detail
}  // namespace Binding
