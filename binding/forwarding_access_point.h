#pragma once
// An access point that hands every call to another one: the base of wrappers that change
// only how jobs are made (extra request properties, counting) and keep the rest of the
// inner point's behaviour.
#include "binding/access_point.h"

#include <boost/shared_ptr.hpp>

namespace Binding {

class ForwardingAccessPoint : public AccessPoint {
public:
    explicit ForwardingAccessPoint(boost::shared_ptr<AccessPoint> inner) : m_inner(std::move(inner)) {}

    void CreateJob(Common::Error& result, std::unique_ptr<Request> request,
                   std::unique_ptr<JobManagement::Job>& job) override
    {
        m_inner->CreateJob(result, std::move(request), job);
    }
    const Core::User& GetConnectedUser() override { return m_inner->GetConnectedUser(); }
    uint32_t GetId() override { return m_inner->GetId(); }
    uint32_t GetServiceKind() override { return m_inner->GetServiceKind(); }
    void GetAddress(ConnectorAddress& address) override { m_inner->GetAddress(address); }
    void GetInterfaces(Common::Error& result, InterfaceList& interfaces) override
    {
        m_inner->GetInterfaces(result, interfaces);
    }
    void GetInterfaceVersions(Common::Error& result, uint32_t component, uint32_t& version,
                              uint32_t& minVersion) override
    {
        m_inner->GetInterfaceVersions(result, component, version, minVersion);
    }

private:
    boost::shared_ptr<AccessPoint> m_inner;
};

}  // namespace Binding
