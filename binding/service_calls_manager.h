#pragma once
// Component 198, "ServiceCallsManager": the identity under which a service serves a
// connection. Its one method, GetConnectedUserInfo ("info", mode 0: the caller's record
// goes to the service and the service's answer replaces it), tells a client which user it
// is served as. The server side serves it in place for each conversation (its component
// is made over the conversation's caller); the client side is the proxy below, which an
// access point calls right after it has connected.
#include "binding/request_sender.h"
#include "binding/routine.h"
#include "binding/user.h"
#include "common/error.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Core {

constexpr uint32_t kServiceCallsManagerId = 198;
extern const char kServiceCallsManagerName[];  // "ServiceCallsManager"

class ServiceCallsManager {
public:
    // Method 1 ("info", mode 0).
    virtual Common::Error GetConnectedUserInfo(User& info) = 0;
    virtual ~ServiceCallsManager() = default;
};

// Method 1 is GetConnectedUserInfo; any other number throws 0xAD000B
// "ERROR_UNKNOWN_COMPONENT_METHOD". The component is not owned.
class ServiceCallsManagerComponentStub : public ComponentStub {
public:
    explicit ServiceCallsManagerComponentStub(ServiceCallsManager* component) : m_component(component) {}

    const ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId, const uint8_t* body, uint64_t length,
                       uint64_t interfaceVersion, const boost::weak_ptr<CompletionHandler>& handler) override;

private:
    ServiceCallsManager* m_component;
};

// The client side: each call is one request through the sender (interface version 1).
class ServiceCallsManager_Proxy : public ServiceCallsManager {
public:
    explicit ServiceCallsManager_Proxy(const boost::shared_ptr<Binding::RequestSender>& sender) : m_sender(sender) {}

    // On success `info` holds the service's answer; on failure it keeps its value.
    Common::Error GetConnectedUserInfo(User& info) override;

private:
    boost::shared_ptr<Binding::RequestSender> m_sender;
};

}  // namespace Core
