#pragma once
// Component 198, "ServiceCallsManager": the identity of the caller of a conversation. Each
// conversation record makes its own component over the caller's security token, and the
// server dispatcher serves it in place, not through the registered stubs.
//
// GetConnectedUserInfo answers the caller as Core::User: "UID" the SID text of the token,
// "Name" the account's name, then "@" and its domain when the domain is not empty. A
// conversation without a caller answers 0xB90006.
#include "binding/routine.h"
#include "binding/user.h"
#include "common/error.h"
#include "connectivity/security_token.h"

#include <boost/shared_ptr.hpp>

namespace Core {

constexpr uint32_t kServiceCallsManagerId = 198;
extern const char kServiceCallsManagerName[];  // "ServiceCallsManager"

class ServiceCallsManager {
public:
    // Method 1 ("info", mode 0).
    virtual Common::Error GetConnectedUserInfo(User& info) = 0;
    virtual ~ServiceCallsManager() = default;
};

class ServiceCallsManagerImpl : public ServiceCallsManager {
public:
    explicit ServiceCallsManagerImpl(const boost::shared_ptr<Connectivity::SecurityToken>& token) : m_token(token) {}
    Common::Error GetConnectedUserInfo(User& info) override;

private:
    boost::shared_ptr<Connectivity::SecurityToken> m_token;
};

// Method 1 is GetConnectedUserInfo; any other number throws 0xAD000B
// "ERROR_UNKNOWN_COMPONENT_METHOD".
class ServiceCallsManagerComponentStub : public ComponentStub {
public:
    explicit ServiceCallsManagerComponentStub(ServiceCallsManager* component) : m_component(component) {}

    const ComponentInfo& GetComponentInfo() override;
    void CreateRoutine(std::unique_ptr<Routine>& routine, uint32_t methodId, const uint8_t* body, uint64_t length,
                       uint64_t interfaceVersion, const boost::weak_ptr<CompletionHandler>& handler) override;

private:
    ServiceCallsManager* m_component;
};

// The stub together with the component it serves.
class ServiceCallsManagerComponentStubWrapper : public ServiceCallsManagerComponentStub {
public:
    explicit ServiceCallsManagerComponentStubWrapper(const boost::shared_ptr<Connectivity::SecurityToken>& token)
        : ServiceCallsManagerComponentStub(&m_impl), m_impl(token)
    {
    }

private:
    ServiceCallsManagerImpl m_impl;
};

}  // namespace Core
