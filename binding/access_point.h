#pragma once
// Access points: the client's handle on one service of one computer. An access point owns
// the connector that reaches the service, opens a connection through it and waits for the
// connection's version report, builds the conversation factory for the message version
// agreed, learns which components the service offers (component 221, or the fixed list of
// its kind for a service too old to report one) and who the connected user is (component
// 198), and makes a call job for every request submitted to it.
//
// The wait for the version report is bounded: the value "VersionReportTimeout"
// (milliseconds) under HKEY_LOCAL_MACHINE\SOFTWARE\Vornite\Binding, 30 s when it is
// missing; then Connect fails with 0xAD0003 (text 548) whose cause is a time-out.
#include "binding/call_job.h"
#include "binding/connector.h"
#include "binding/request_sender.h"
#include "binding/service_manager.h"
#include "binding/user.h"
#include "common/error.h"
#include "common/event.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/connection.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Network {
class CheckCertificateCallback;
}

namespace Binding {

class CredentialsProvider;

class AccessPoint : public RequestSender {
public:
    // Told when a connection of the access point fails or ends; may name the credentials
    // provider and certificate check of its connects.
    class StatusHandler {
    public:
        virtual void OnConnectComplete(AccessPoint*) {}
        virtual void OnDisconnected(AccessPoint*) {}
        virtual void OnError(AccessPoint*, const Common::Error&) {}
        virtual CredentialsProvider* GetCredentialsProvider() { return nullptr; }
        virtual Network::CheckCertificateCallback* GetCertificateCheck() { return nullptr; }
        virtual ~StatusHandler() = default;
    };

    // 0xAD000E without a request; else `job` is replaced by a new job for the request.
    virtual void CreateJob(Common::Error& result, std::unique_ptr<Request> request,
                           std::unique_ptr<JobManagement::Job>& job) = 0;
    virtual const Core::User& GetConnectedUser() = 0;
    virtual uint32_t GetId() = 0;
    virtual uint32_t GetServiceKind() = 0;
    virtual void GetAddress(ConnectorAddress& address) = 0;
    virtual void GetInterfaces(Common::Error& result, InterfaceList& interfaces) = 0;
    // 0xAD0001 when the service does not list the component.
    virtual void GetInterfaceVersions(Common::Error& result, uint32_t component, uint32_t& version,
                                      uint32_t& minVersion) = 0;

    // A proxy's request runs as a call job of this access point.
    void Submit(Common::Error& result, std::unique_ptr<Request> request) override;
};

namespace Detail {

// Runs one request synchronously as a job of the access point; the shared no-error value
// on success. Errors of CreateJob are returned without a job.
void SubmitRequest(Common::Error& result, AccessPoint& accessPoint, std::unique_ptr<Request> request);

}  // namespace Detail

class AccessPointImpl : public AccessPoint {
public:
    // `statusHandler` is not owned and may be null.
    AccessPointImpl(uint32_t kind, std::unique_ptr<Connector> connector, StatusHandler* statusHandler);
    ~AccessPointImpl() override;

    // Throws Common::Error on failure.
    void Connect();

    void CreateJob(Common::Error& result, std::unique_ptr<Request> request,
                   std::unique_ptr<JobManagement::Job>& job) override;
    const Core::User& GetConnectedUser() override { return m_connectedUser; }
    uint32_t GetId() override { return m_id; }
    uint32_t GetServiceKind() override { return m_kind; }
    void GetAddress(ConnectorAddress& address) override { m_connector->GetAddress(address); }
    void GetInterfaces(Common::Error& result, InterfaceList& interfaces) override;
    void GetInterfaceVersions(Common::Error& result, uint32_t component, uint32_t& version,
                              uint32_t& minVersion) override;

    // The message version agreed (0 while no connection has reported one).
    uint8_t MessageVersion() const { return m_messageVersion.load(); }

    class WrapAccessPointHandler;

private:
    friend class WrapAccessPointHandler;
    void OnVersions(uint8_t peerVersion, uint8_t messageVersion);
    void OnConnectionEnded();
    void DropConnection();
    Common::Error RetryWithCredentials(const Common::Error& error, CredentialsProvider* provider);
    boost::shared_ptr<Communication::ConversationFactory> Factory();
    boost::shared_ptr<const InterfaceList> Interfaces();

    std::unique_ptr<Connectivity::Connection> m_connection;
    boost::shared_ptr<Connector> m_connector;
    std::unique_ptr<WrapAccessPointHandler> m_connectionHandler;
    StatusHandler* m_statusHandler;
    // Guards the factory, the interface list and the last error, which the connection's
    // reports set on its reader thread.
    std::mutex m_lock;
    boost::shared_ptr<Communication::ConversationFactory> m_factory;
    const uint32_t m_id;
    Core::User m_connectedUser;
    const uint32_t m_kind;
    std::unique_ptr<Common::Event> m_connected;
    std::unique_ptr<Common::Event> m_closed;
    std::atomic<uint8_t> m_messageVersion{0};
    Common::Error m_lastError;
    boost::shared_ptr<InterfaceList> m_interfaces;
};

}  // namespace Binding
