#pragma once
// Binding::PipeConnector: reaches a service of this computer through its local pipe. All
// connections of one connector share one pipe: the first Connect opens the pipe (presenting
// an identity, connectivity/local_pipe.h), runs a multiplexed session over it
// (network/session.h) and keeps the session's first channel open as a keep-alive
// connection, so that the service keeps the session while the connector lives; every
// Connect then opens one more channel of that session and wraps it as a connection.
//
// The identity presented: with credentials, the logon token of that user (logged on with
// PAM at the first connect that needs it and kept); without, the calling thread's token.
// With the elevate flag an elevated token is tried first and the plain one taken when that
// fails. The kernel lets a process present only its own ids unless it may change them
// (CAP_SETUID, CAP_SETGID), so a connector with another user's credentials in a process
// without those rights cannot connect.
//
// New credentials (either text different) drop the pipe session and the logon token: the
// next Connect opens the pipe again as the new user. Equal ones change nothing.
//
// Errors of Connect (the cause attached to each 0xAD0003):
//   0xAD0003, catalogue 548     no token could be had (logon or elevation failed; the
//                               failure is also logged at level 1 as 0xAD0014 or 0xAD0016)
//   0xAD0004                    the service kind has no local pipe
//   0xAD0003, the kind's local  the pipe could not be opened or its opening written (for
//   connection-failure text     this agent's kind catalogue 545)
//   0xAD0001, catalogue 1432    the session is closed: no channel could be opened
//   0xAD0012                    interrupted (connector.h)
#include "binding/connector.h"
#include "common/sync.h"
#include "connectivity/security_token.h"
#include "network/session.h"

#include <boost/shared_ptr.hpp>

#include <memory>

namespace Binding {

class PipeConnector : public BaseConnector {
public:
    PipeConnector(const std::u16string& name, uint32_t kind, uint32_t version, const std::u16string& user,
                  const std::u16string& password, const Connectivity::ConnectionInfo& info, bool elevate);
    // Drops the keep-alive connection and the session: connections still held over it see
    // their stream end.
    ~PipeConnector() override;

    // {1, the first local address ("localhost" when the addresses cannot be listed; that
    // failure is logged at level 1), name, version}.
    void GetAddress(ConnectorAddress& address) override;
    void SetCredentials(const std::u16string& user, const std::u16string& password) override;

    // The session the connections share; null before the first connect and after new
    // credentials.
    boost::shared_ptr<Network::Session> CachedSession();

protected:
    void DoConnect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                   CredentialsProvider* provider, Network::CheckCertificateCallback* check) override;

private:
    Common::Error GetPipeSession(boost::shared_ptr<Network::Session>& session);
    Common::Error OpenPipeSession(boost::shared_ptr<Network::Session>& session);
    Common::Error OpenConnection(Network::Session& session, std::unique_ptr<Connectivity::Connection>& connection);
    Common::Error GetPipeToken(Connectivity::SecurityTokenPtr& token);
    Common::Error GetToken(bool elevated, Connectivity::SecurityTokenPtr& token);
    Common::Error GetLogonToken(bool elevated, const std::u16string& user, const std::u16string& password,
                                Connectivity::SecurityTokenPtr& token);
    void DropSession();

    Common::CriticalSection m_tokenLock;
    Connectivity::SecurityTokenPtr m_logonToken;
    // Taken before the token lock where both are held.
    Common::CriticalSection m_sessionLock;
    boost::shared_ptr<Network::Session> m_session;
    std::unique_ptr<Connectivity::Connection> m_keepAlive;
    const bool m_elevate;
};

// A pipe connector without credentials (it presents the calling thread's identity).
void CreatePipeConnector(std::unique_ptr<Connector>& connector, const std::u16string& name, uint32_t kind,
                         uint32_t version, const Connectivity::ConnectionInfo& info, bool elevate);
void CreatePipeConnector(std::unique_ptr<Connector>& connector, const std::u16string& name, uint32_t kind,
                         uint32_t version, const std::u16string& user, const std::u16string& password,
                         const Connectivity::ConnectionInfo& info, bool elevate);

}  // namespace Binding
