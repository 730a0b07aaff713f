#pragma once
// The client side of component 221, "ServiceManager": asks a service which components it
// serves and at which interface versions. An access point calls it right after it has
// connected to a service that reports such a list.
#include "binding/request_sender.h"
#include "binding/service_manager.h"

#include <boost/shared_ptr.hpp>

#include <vector>

namespace ServiceManagement {

class ServiceManager_Proxy : public ServiceManager {
public:
    explicit ServiceManager_Proxy(const boost::shared_ptr<Binding::RequestSender>& sender) : m_sender(sender) {}

    // "schema", mode 0, interface versions 1 to 2. On success `schema` holds the service's
    // list; on failure it keeps its value.
    Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) const override;

private:
    boost::shared_ptr<Binding::RequestSender> m_sender;
};

}  // namespace ServiceManagement
