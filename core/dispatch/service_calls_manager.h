#pragma once
// The server side of component 198, "ServiceCallsManager" (binding/service_calls_manager.h):
// the identity of the caller of a conversation. Each conversation record makes its own
// component over the caller's security token, and the server dispatcher serves it in place,
// not through the registered stubs.
//
// GetConnectedUserInfo answers the caller as Core::User: "UID" the SID text of the token,
// "Name" the account's name, then "@" and its domain when the domain is not empty. A
// conversation without a caller answers 0xB90006.
#include "binding/service_calls_manager.h"
#include "common/error.h"
#include "connectivity/security_token.h"

#include <boost/shared_ptr.hpp>

namespace Core {

class ServiceCallsManagerImpl : public ServiceCallsManager {
public:
    explicit ServiceCallsManagerImpl(const boost::shared_ptr<Connectivity::SecurityToken>& token) : m_token(token) {}
    Common::Error GetConnectedUserInfo(User& info) override;

private:
    boost::shared_ptr<Connectivity::SecurityToken> m_token;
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
