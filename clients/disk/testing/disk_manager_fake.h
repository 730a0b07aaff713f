#pragma once
// Test support: the serving side of the outside disk manager's "Perform", as a component
// stub of component 149, so that a recorded "Perform" can be served the way a peer serves
// it. It keeps every view it is given and answers with the result it is told. Tests and
// fuzz targets only.
#include "binding/routine.h"
#include "clients/disk/disk_manager.h"

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <vector>

namespace DiskTesting {

class DiskManagerFake {
public:
    Common::Error Perform(boost::shared_ptr<DiskManagement::View> task)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_views.push_back(task);
        return m_result;
    }

    void SetResult(const Common::Error& result)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_result = result;
    }
    std::vector<boost::shared_ptr<DiskManagement::View>> Views()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_views;
    }

private:
    std::mutex m_lock;
    Common::Error m_result;
    std::vector<boost::shared_ptr<DiskManagement::View>> m_views;
};

class DiskManagerFakeStub : public Core::ComponentStub {
public:
    explicit DiskManagerFakeStub(DiskManagerFake& fake) : m_fake(&fake) {}

    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<DiskManagement::kDiskManagerId>::Instance();
    }

    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& h) override
    {
        if (methodId != DiskManagement::kPerformMethodId)
            Binding::Detail::ThrowUnknownComponentMethod(0x0095000000000001ull, methodId);
        Binding::Detail::RoutineDescriptor d{DiskManagement::kDiskManagerName, DiskManagement::kPerformMethodName,
                                             version};
        Binding::Detail::CreateRoutine(routine, m_fake, &DiskManagerFake::Perform, d, body, length, h,
                                       {"task", Binding::Detail::kModeInOut});
    }

private:
    DiskManagerFake* m_fake;
};

}  // namespace DiskTesting
