#include "binding/access_point.h"

#include "binding/binding_error.h"
#include "binding/credentials_provider.h"
#include "binding/default_certificate_check.h"
#include "binding/fixed_interface_list.h"
#include "binding/service_calls_manager.h"
#include "binding/service_manager_proxy.h"
#include "common/registry.h"
#include "connectivity/connectivity_error.h"

#include <boost/variant/get.hpp>

namespace Binding {

namespace {

enum : uint64_t {
    kSiteNoRequest = 0x00AD014000000101ull,
    kSiteNoComponent = 0x00AD014000000102ull,
    kSiteNoVersionReport = 0x00AD014000000103ull,
    kSitePeerVersion = 0x00AD014000000104ull,
    kSiteVersionCause = 0x00AD014000000105ull,
    kSiteTimeOut = 0x00AD014000000106ull,
};

constexpr uint32_t kDefaultVersionReportTimeoutMs = 30000;
constexpr uint32_t kServiceManagerId = 221;
constexpr int64_t kWin32Timeout = 1460;  // ERROR_TIMEOUT

std::atomic<uint32_t> g_nextId{0};

uint32_t VersionReportTimeout()
{
    Common::RegVariant v;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\Binding", 0, u"VersionReportTimeout", v)
            .IsSuccess())
        if (const uint32_t* ms = boost::get<uint32_t>(&v))
            return *ms;
    return kDefaultVersionReportTimeoutMs;
}

Common::Error ConnectionNotEstablished(uint64_t site, const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(site, ErrorCode::kConnectionNotEstablished,
                                                   ErrorCode::kTextConnectionNotEstablished);
    e.SetCause(cause);
    return e;
}

Common::Error VersionNotSupported(uint64_t site)
{
    return ConnectionNotEstablished(site, Common::Error(kSiteVersionCause, ErrorCode::kNoAcceptableVersion,
                                                        "Remote connectivity version is not supported"));
}

// The access point handed to a proxy for one call; never deleted through it.
struct FakeDeleter {
    void operator()(RequestSender*) const {}
};

}  // namespace

void AccessPoint::Submit(Common::Error& result, std::unique_ptr<Request> request)
{
    Detail::SubmitRequest(result, *this, std::move(request));
}

namespace Detail {

void SubmitRequest(Common::Error& result, AccessPoint& accessPoint, std::unique_ptr<Request> request)
{
    std::unique_ptr<JobManagement::Job> job;
    Common::Error e;
    accessPoint.CreateJob(e, std::move(request), job);
    if (e.IsSuccess() && job)
        e = job->Run(nullptr);
    result = e.IsSuccess() ? Common::Error() : e;
    job.reset();
}

}  // namespace Detail

class AccessPointImpl::WrapAccessPointHandler : public Connectivity::ConnectionStatusHandler {
public:
    WrapAccessPointHandler(AccessPointImpl* accessPoint, StatusHandler* statusHandler)
        : m_accessPoint(accessPoint), m_statusHandler(statusHandler)
    {
    }
    void OnClosed(Connectivity::Connection*) override
    {
        m_accessPoint->OnConnectionEnded();
        if (m_statusHandler)
            m_statusHandler->OnDisconnected(m_accessPoint);
    }
    void OnError(Connectivity::Connection*, const Common::Error& error) override
    {
        m_accessPoint->OnConnectionEnded();
        if (m_statusHandler)
            m_statusHandler->OnError(m_accessPoint, error);
    }
    void OnClientInfo(Connectivity::Connection*, const Connectivity::ConnectionInfo* info) override
    {
        if (info)
            m_accessPoint->OnVersions(info->clientVersion, info->messageVersion);
    }

private:
    AccessPointImpl* m_accessPoint;
    StatusHandler* m_statusHandler;
};

AccessPointImpl::AccessPointImpl(uint32_t kind, std::unique_ptr<Connector> connector, StatusHandler* statusHandler)
    : m_connector(std::move(connector)),
      m_statusHandler(statusHandler),
      m_id(++g_nextId),
      m_kind(kind),
      m_interfaces(new InterfaceList)
{
    // Every connector's connections report their versions, and the access point waits for
    // that report whatever its connector's version: a peer that speaks only the first
    // message version gets that version.
}

AccessPointImpl::~AccessPointImpl()
{
    m_connector->Interrupt();
    if (m_statusHandler)
        m_statusHandler->OnDisconnected(this);
    DropConnection();
    m_connectionHandler.reset();
}

void AccessPointImpl::DropConnection()
{
    std::unique_ptr<Connectivity::Connection> connection = std::move(m_connection);
    if (connection) {
        // Waits for a report in progress: the handler stays valid until it has ended.
        connection->SetStatusHandler(nullptr);
        connection->Close();
    }
}

void AccessPointImpl::OnConnectionEnded()
{
    // The connection itself is dropped by the access point's own thread (the next Connect
    // or its end), not on the connection's reader thread that reports this.
    m_connector->Interrupt();
    if (m_closed)
        m_closed->Set();
}

void AccessPointImpl::OnVersions(uint8_t peerVersion, uint8_t messageVersion)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (peerVersion > 2)
        m_lastError = VersionNotSupported(kSitePeerVersion);
    const uint8_t version = messageVersion > 2 ? 2 : messageVersion;
    m_factory = boost::shared_ptr<Communication::ConversationFactory>(
        Communication::CreateConversationFactory(version).release());
    m_messageVersion.store(version);
    if (m_connected)
        m_connected->Set();
}

boost::shared_ptr<Communication::ConversationFactory> AccessPointImpl::Factory()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_factory;
}

boost::shared_ptr<const InterfaceList> AccessPointImpl::Interfaces()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_interfaces;
}

void AccessPointImpl::Connect()
{
    if (m_messageVersion.load() == 0) {
        m_connected.reset(new Common::Event(true, false));
        m_closed.reset(new Common::Event(true, false));
    }
    CredentialsProvider* provider = m_statusHandler ? m_statusHandler->GetCredentialsProvider() : nullptr;
    Network::CheckCertificateCallback* check = m_statusHandler ? m_statusHandler->GetCertificateCheck() : nullptr;
    boost::shared_ptr<Network::CheckCertificateCallback> defaultCheck;
    if (!check) {
        defaultCheck = GetDefaultCertificateCheck();
        check = defaultCheck.get();
    }
    DropConnection();
    boost::shared_ptr<RequestSender> self(this, FakeDeleter());
    int attemptsLeft = 2;
    while (!m_connection) {
        --attemptsLeft;
        Common::Error e;
        std::unique_ptr<Connectivity::Connection> connection;
        m_connector->Connect(e, connection, provider, check);
        if (e.IsFailure())
            throw e;
        m_connection = std::move(connection);
        std::unique_ptr<WrapAccessPointHandler> handler(new WrapAccessPointHandler(this, m_statusHandler));
        m_connection->SetStatusHandler(handler.get());
        m_connectionHandler = std::move(handler);
        m_connection->Start();
        // A connection that ended before its handler was in place reports nothing.
        if (!m_connection->IsOpen() && m_closed)
            m_closed->Set();
        if (m_connected && m_closed) {
            Common::Event* events[] = {m_connected.get(), m_closed.get()};
            if (Common::WaitForAny(events, 2, VersionReportTimeout()) < 0 && m_messageVersion.load() == 0) {
                Common::Error timeOut(kSiteTimeOut, Connectivity::ErrorCode::kGeneral, "No version report in time.");
                timeOut.AttachWin32Error(kWin32Timeout);
                DropConnection();
                throw ConnectionNotEstablished(kSiteNoVersionReport, timeOut);
            }
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_messageVersion.load() == 0)
                m_lastError = VersionNotSupported(kSiteNoVersionReport);
            e = m_lastError;
        }
        if (e.IsFailure())
            throw e;

        ConnectorAddress address;
        m_connector->GetAddress(address);
        boost::shared_ptr<InterfaceList> interfaces(new InterfaceList);
        Common::Error failed;
        if (address.version > 1) {
            interfaces->push_back({});
            interfaces->back().ID = kServiceManagerId;
            interfaces->back().Version = 1;
            interfaces->back().MinVersion = 1;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_interfaces = interfaces;
            }
            InterfaceList schema;
            failed = ServiceManagement::ServiceManager_Proxy(self).GetServiceSchema(schema);
            if (failed.IsSuccess()) {
                bool has198 = false;
                for (const auto& i : schema)
                    has198 = has198 || i.ID == Core::kServiceCallsManagerId;
                if (!has198) {
                    schema.push_back({});
                    schema.back().ID = Core::kServiceCallsManagerId;
                    schema.back().Version = 1;
                    schema.back().MinVersion = 1;
                }
                std::lock_guard<std::mutex> hold(m_lock);
                m_interfaces.reset(new InterfaceList(std::move(schema)));
            }
        } else {
            Common::Error ignored;
            GetFixedInterfaceList(ignored, m_kind, *interfaces);
            std::lock_guard<std::mutex> hold(m_lock);
            m_interfaces = interfaces;
        }
        if (failed.IsSuccess()) {
            Core::User user = m_connectedUser;
            failed = Core::ServiceCallsManager_Proxy(self).GetConnectedUserInfo(user);
            if (failed.IsSuccess()) {
                m_connectedUser = user;
                return;
            }
        }
        if (attemptsLeft <= 0)
            throw failed;
        Common::Error retry = RetryWithCredentials(failed, provider);
        if (retry.IsFailure())
            throw retry;
    }
}

Common::Error AccessPointImpl::RetryWithCredentials(const Common::Error& error, CredentialsProvider* provider)
{
    // (A local address on the oldest systems would return the error here; never the case.)
    ConnectorAddress address;
    m_connector->GetAddress(address);
    DropConnection();
    if (m_connector->HasNoCredentials() && error.FindCause(Connectivity::ErrorCode::kEmptyToken).IsFailure() &&
        provider) {
        std::u16string user, password;
        if (provider->GetCredentials(address.name, user, password) && (!user.empty() || !password.empty())) {
            m_connector->SetCredentials(user, password);
            return Common::Error();
        }
    }
    return error;
}

void AccessPointImpl::CreateJob(Common::Error& result, std::unique_ptr<Request> request,
                                std::unique_ptr<JobManagement::Job>& job)
{
    if (!request) {
        result = Common::Error(kSiteNoRequest, ErrorCode::kNoRequest);
        return;
    }
    boost::shared_ptr<JobImpl> impl(new JobImpl(std::move(request), m_connector, Factory(), Interfaces()));
    job.reset(new JobProxyImpl(impl));
    result = Common::Error();
}

void AccessPointImpl::GetInterfaces(Common::Error& result, InterfaceList& interfaces)
{
    interfaces = *Interfaces();
    result = Common::Error();
}

void AccessPointImpl::GetInterfaceVersions(Common::Error& result, uint32_t component, uint32_t& version,
                                           uint32_t& minVersion)
{
    boost::shared_ptr<const InterfaceList> list = Interfaces();
    for (const auto& i : *list)
        if (i.ID == component) {
            version = i.Version;
            minVersion = i.MinVersion;
            result = Common::Error();
            return;
        }
    result = Common::Error(kSiteNoComponent, ErrorCode::kGeneral, "The service does not offer the component.");
}

}  // namespace Binding
