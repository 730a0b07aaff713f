#pragma once
// Binding::Connector: how an access point reaches one service of one computer. Each Connect
// gives a fresh Connectivity::Connection to the service (not yet started); the access point
// that owns the connector starts it, converses on it and drops it. A connector is used by
// one access point; Connect may be called again after a failure (a retry with other
// credentials).
//
// Once interrupted (Interrupt: a connection of the access point closed or failed, or the
// access point went) a connector stays interrupted, and every later Connect fails at once
// with 0xAD0012 and the connection-interrupted text of its service kind, without touching
// the network. Errors come back through the out-parameter; Connect throws nothing that is
// a Common::Error.
//
// BaseConnector holds what every kind of connector has: the target's name as the caller
// gave it, the service kind, the version the service browser chose, the connection
// information each new connection is given, the credentials and the interrupted flag. Its
// operations are safe to call from several threads.
#include "binding/binding_error.h"
#include "common/error.h"
#include "connectivity/connection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Network {
class CheckCertificateCallback;
}

namespace Binding {

// Asked for a user name and password when a connect needs other credentials.
class CredentialsProvider;

// Where a connector leads, as its access point reports it.
struct ConnectorAddress {
    // 1 for a pipe connector's address, else 0.
    uint8_t local = 0;
    std::u16string host;
    // The connector's name.
    std::u16string name;
    // The connector's version.
    uint32_t version = 0;

    friend bool operator==(const ConnectorAddress& a, const ConnectorAddress& b)
    {
        return a.local == b.local && a.host == b.host && a.name == b.name && a.version == b.version;
    }
};

class Connector {
public:
    virtual ~Connector() = default;
    // On success `connection` holds a new connection (what it held before is deleted); on
    // failure it is left as it was. `provider` and `check` are not owned and may be null.
    virtual void Connect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                         CredentialsProvider* provider, Network::CheckCertificateCallback* check) = 0;
    virtual void GetAddress(ConnectorAddress& address) = 0;
    virtual void Interrupt() = 0;
    // True when both the user name and the password are empty.
    virtual bool HasNoCredentials() = 0;
    virtual void SetCredentials(const std::u16string& user, const std::u16string& password) = 0;
};

class BaseConnector : public Connector {
public:
    // `local` is 2 for a pipe connector; for an agent connector 1 when its host was found to
    // be this computer, else 0. Nothing in the connector reads it.
    BaseConnector(const std::u16string& name, uint32_t kind, uint32_t version,
                  const Connectivity::ConnectionInfo& info, const std::u16string& user,
                  const std::u16string& password, uint32_t local);

    // 0xAD0012 with the kind's interrupted text once interrupted; else DoConnect, whose
    // thrown Common::Error becomes the result.
    void Connect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                 CredentialsProvider* provider, Network::CheckCertificateCallback* check) override;
    void Interrupt() override;
    bool HasNoCredentials() override;
    void SetCredentials(const std::u16string& user, const std::u16string& password) override;

    bool IsInterrupted() const { return m_interrupted.load() != 0; }
    const std::u16string& Name() const { return m_name; }
    uint32_t Kind() const { return m_kind; }
    uint32_t Version() const { return m_version; }
    uint32_t Local() const { return m_local; }
    const Connectivity::ConnectionInfo& Info() const { return m_info; }
    void GetCredentials(std::u16string& user, std::u16string& password);

protected:
    virtual void DoConnect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                           CredentialsProvider* provider, Network::CheckCertificateCallback* check) = 0;

private:
    const std::u16string m_name;
    const uint32_t m_kind;
    const uint32_t m_version;
    const Connectivity::ConnectionInfo m_info;
    std::mutex m_credentialsLock;
    std::u16string m_user;
    std::u16string m_password;
    const uint32_t m_local;
    std::atomic<uint32_t> m_interrupted{0};
};

}  // namespace Binding
