#include "clients/disk/disk_manager.h"

#include "binding/component_info.h"

namespace DiskManagement {

const char kDiskManagerName[] = "DiskManager";
const char kPerformMethodName[] = "Perform";

namespace {

constexpr uint64_t kHighestVersion = Core::ComponentInfoTraits<kDiskManagerId>::kHighestVersion;
constexpr uint64_t kLowestVersion = 1;

// "Perform" with its one argument, "task" (mode 0): written from the caller's view, and read
// back from a successful reply into a view that is then dropped.
class PerformRequest : public Binding::Detail::RequestBase {
public:
    explicit PerformRequest(boost::shared_ptr<View> task) : RequestBase(PerformDescriptor()), m_task(std::move(task)) {}

protected:
    void WriteArguments(Serialization::Serializer& s) override
    {
        Binding::Detail::WriteArgument(s, m_task, kTaskName, Binding::Detail::kModeInOut);
    }
    // The reply's view must have its form; the caller has no use for it.
    void ReadResults(Serialization::Deserializer& d) override
    {
        boost::shared_ptr<View> replied;
        Binding::Detail::ReadArgumentStrictly(d, replied, kTaskName, Binding::Detail::kModeInOut);
    }

private:
    static constexpr char kTaskName[] = "task";
    boost::shared_ptr<View> m_task;
};

}  // namespace

Binding::Detail::MethodDescriptor PerformDescriptor()
{
    return Binding::Detail::MethodDescriptor(kDiskManagerId, kPerformMethodId, kDiskManagerName, kPerformMethodName,
                                             kHighestVersion, kLowestVersion);
}

std::unique_ptr<Binding::Request> MakePerformRequest(boost::shared_ptr<View> task)
{
    return std::unique_ptr<Binding::Request>(new PerformRequest(std::move(task)));
}

}  // namespace DiskManagement
