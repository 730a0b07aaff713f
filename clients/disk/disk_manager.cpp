#include "clients/disk/disk_manager.h"

#include "binding/component_info.h"

namespace DiskManagement {

const char kDiskManagerName[] = "DiskManager";
const char kPerformMethodName[] = "Perform";

namespace {

constexpr uint64_t kHighestVersion = Core::ComponentInfoTraits<kDiskManagerId>::kHighestVersion;
constexpr uint64_t kLowestVersion = 1;

}  // namespace

Binding::Detail::MethodDescriptor PerformDescriptor()
{
    return Binding::Detail::MethodDescriptor(kDiskManagerId, kPerformMethodId, kDiskManagerName, kPerformMethodName,
                                             kHighestVersion, kLowestVersion);
}

std::unique_ptr<Binding::Request> MakePerformRequest(boost::shared_ptr<View> task)
{
    // Taken by value: the request writes the view and never reads one back.
    return Binding::Detail::MakeRequest<boost::shared_ptr<View>>(PerformDescriptor(),
                                                                 {task, "task", Binding::Detail::kModeInOut});
}

}  // namespace DiskManagement
