#pragma once
// The status handler that every outgoing access point of the agent gets from the security
// layer: it passes the connection reports on to the caller's own handler (when there is
// one) and hands the connector the check of the peer's certificate against the pins of
// the security manager.
#include "binding/access_point.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace Network {
class CheckCertificateCallback;
}

namespace SecurityManagement {

class SecurityManager;

class AccessPointHandlerStub : public Binding::AccessPoint::StatusHandler {
public:
    // The wrapped handler is not owned and may be null; it must outlive this one.
    AccessPointHandlerStub(const boost::shared_ptr<Network::CheckCertificateCallback>& check,
                           Binding::AccessPoint::StatusHandler* wrapped)
        : m_check(check), m_wrapped(wrapped)
    {
    }

    void OnConnectComplete(Binding::AccessPoint* point) override
    {
        if (m_wrapped)
            m_wrapped->OnConnectComplete(point);
    }
    void OnDisconnected(Binding::AccessPoint* point) override
    {
        if (m_wrapped)
            m_wrapped->OnDisconnected(point);
    }
    void OnError(Binding::AccessPoint* point, const Common::Error& error) override
    {
        if (m_wrapped)
            m_wrapped->OnError(point, error);
    }
    Network::CheckCertificateCallback* GetCertificateCheck() override { return m_check.get(); }

private:
    boost::shared_ptr<Network::CheckCertificateCallback> m_check;
    Binding::AccessPoint::StatusHandler* m_wrapped;
};

// A handler whose check accepts a peer only when its certificate is the one pinned for the
// peer's address and service with the given manager (which is not owned and must outlive
// the handler). Every kind of this module gets the pin check: a check that trusts any
// certificate would let whoever answers at an address stand in for the peer.
std::unique_ptr<Binding::AccessPoint::StatusHandler> CreateAccessPointHandler(
    SecurityManager* manager, Binding::AccessPoint::StatusHandler* wrapped);

}  // namespace SecurityManagement
