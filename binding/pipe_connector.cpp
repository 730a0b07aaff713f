#include "binding/pipe_connector.h"

#include "binding/binding_error.h"
#include "binding/local_endpoint.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/local_pipe.h"

namespace Binding {

namespace {

enum : uint64_t {
    kSiteNoToken = 0x00AD014100000101ull,
    kSiteNoPipeName = 0x00AD014100000102ull,
    kSitePipeConnect = 0x00AD014100000103ull,
    kSiteNoChannel = 0x00AD014100000104ull,
    kSiteElevation = 0x00AD014100000105ull,
    kSiteLogon = 0x00AD014100000106ull,
    kSiteEmptyToken = 0x00AD014100000107ull,
};

// A pipe connector's connections all lead to this computer.
const uint32_t kPipeLocal = 2;

Common::Error NotEstablished(uint64_t site, uint32_t text, const Common::Error& cause)
{
    Common::Error e = Common::Error::FromCatalogue(site, ErrorCode::kConnectionNotEstablished, text);
    e.SetCause(cause);
    return e;
}

void LogTokenFailure(uint64_t site, uint32_t code, const Common::Error& cause)
{
    Common::Error e(site, code);
    e.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kDebug, e);
}

Common::Error EmptyToken() { return Common::Error(kSiteEmptyToken, Connectivity::ErrorCode::kEmptyToken); }

}  // namespace

PipeConnector::PipeConnector(const std::u16string& name, uint32_t kind, uint32_t version, const std::u16string& user,
                             const std::u16string& password, const Connectivity::ConnectionInfo& info, bool elevate)
    : BaseConnector(name, kind, version, info, user, password, kPipeLocal), m_elevate(elevate)
{
}

PipeConnector::~PipeConnector() { DropSession(); }

void PipeConnector::GetAddress(ConnectorAddress& address)
{
    std::u16string host = u"localhost";
    try {
        host = Common::Utf8ToWide(GetLocalAddresses().front());
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
    }
    address.local = 1;
    address.host = host;
    address.name = Name();
    address.version = Version();
}

void PipeConnector::SetCredentials(const std::u16string& user, const std::u16string& password)
{
    Common::CriticalSectionGuard hold(m_sessionLock);
    std::u16string oldUser, oldPassword;
    GetCredentials(oldUser, oldPassword);
    if (user != oldUser || password != oldPassword) {
        DropSession();
        // The logon token is the old user's: kept, it would present the old identity to
        // a service the caller now reaches as someone else.
        Common::CriticalSectionGuard token(m_tokenLock);
        m_logonToken.reset();
    }
    BaseConnector::SetCredentials(user, password);
}

boost::shared_ptr<Network::Session> PipeConnector::CachedSession()
{
    Common::CriticalSectionGuard hold(m_sessionLock);
    return m_session;
}

void PipeConnector::DoConnect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                              CredentialsProvider*, Network::CheckCertificateCallback*)
{
    boost::shared_ptr<Network::Session> session;
    result = GetPipeSession(session);
    if (result.IsFailure())
        return;
    std::unique_ptr<Connectivity::Connection> made;
    result = OpenConnection(*session, made);
    if (result.IsSuccess())
        connection = std::move(made);
}

void PipeConnector::DropSession()
{
    Common::CriticalSectionGuard hold(m_sessionLock);
    m_keepAlive.reset();
    m_session.reset();
}

Common::Error PipeConnector::GetPipeSession(boost::shared_ptr<Network::Session>& session)
{
    Common::CriticalSectionGuard hold(m_sessionLock);
    if (!m_session) {
        Common::Error e = OpenPipeSession(m_session);
        if (e.IsFailure())
            return e;
        // The session's first channel holds the session open at the service while the
        // connector lives, whatever its other connections do.
        e = OpenConnection(*m_session, m_keepAlive);
        if (e.IsFailure())
            return e;
    }
    session = m_session;
    return Common::Error();
}

Common::Error PipeConnector::OpenPipeSession(boost::shared_ptr<Network::Session>& session)
{
    Connectivity::SecurityTokenPtr token;
    Common::Error e = GetPipeToken(token);
    if (e.IsFailure())
        return NotEstablished(kSiteNoToken, ErrorCode::kTextConnectionNotEstablished, e);
    const char* pipe = GetLocalPipeName(Kind());
    if (!pipe)
        return Common::Error(kSiteNoPipeName, ErrorCode::kUnknownServiceKind);
    std::unique_ptr<Network::StreamSocket> stream;
    try {
        Connectivity::ConnectLocalPipe(e, pipe, std::move(token), stream);
        if (e.IsSuccess())
            session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
    } catch (const Common::Error& thrown) {
        e = thrown;
    }
    if (e.IsFailure())
        return NotEstablished(kSitePipeConnect, GetLocalConnectFailureText(Kind()), e);
    return Common::Error();
}

Common::Error PipeConnector::OpenConnection(Network::Session& session,
                                            std::unique_ptr<Connectivity::Connection>& connection)
{
    std::unique_ptr<Network::StreamSocket> channel = session.OpenChannel(nullptr, 0, 1);
    if (!channel)
        return Common::Error::FromCatalogue(kSiteNoChannel, ErrorCode::kGeneral, ErrorCode::kTextNoChannel);
    Common::Error result;
    Connectivity::CreateClientStreamSocketConnection(result, std::move(channel), Info(), connection);
    return result;
}

Common::Error PipeConnector::GetPipeToken(Connectivity::SecurityTokenPtr& token)
{
    if (m_elevate) {
        Common::Error e = GetToken(true, token);
        if (e.IsSuccess())
            return e;
    }
    return GetToken(false, token);
}

Common::Error PipeConnector::GetToken(bool elevated, Connectivity::SecurityTokenPtr& token)
{
    std::u16string user, password;
    GetCredentials(user, password);
    if (!user.empty() || !password.empty())
        return GetLogonToken(elevated, user, password, token);
    if (elevated) {
        Common::Error e = Connectivity::GetCurrentElevatedToken(token);
        if (e.IsFailure()) {
            LogTokenFailure(kSiteElevation, ErrorCode::kElevationFailed, e);
            return e;
        }
    } else {
        token = Connectivity::GetCurrentToken();
    }
    return token ? Common::Error() : EmptyToken();
}

Common::Error PipeConnector::GetLogonToken(bool elevated, const std::u16string& user, const std::u16string& password,
                                           Connectivity::SecurityTokenPtr& token)
{
    Common::CriticalSectionGuard hold(m_tokenLock);
    if (!m_logonToken) {
        Connectivity::SecurityTokenPtr logon;
        Common::Error e = elevated ? Connectivity::LogonAccountElevated(u"", user, password, logon)
                                   : Connectivity::LogonAccount(u"", user, password, logon);
        if (e.IsFailure()) {
            LogTokenFailure(kSiteLogon, elevated ? ErrorCode::kElevationFailed : ErrorCode::kLogonFailed, e);
            return e;
        }
        m_logonToken = std::move(logon);
    }
    token = m_logonToken ? m_logonToken->Clone() : nullptr;
    return token ? Common::Error() : EmptyToken();
}

void CreatePipeConnector(std::unique_ptr<Connector>& connector, const std::u16string& name, uint32_t kind,
                         uint32_t version, const Connectivity::ConnectionInfo& info, bool elevate)
{
    CreatePipeConnector(connector, name, kind, version, u"", u"", info, elevate);
}

void CreatePipeConnector(std::unique_ptr<Connector>& connector, const std::u16string& name, uint32_t kind,
                         uint32_t version, const std::u16string& user, const std::u16string& password,
                         const Connectivity::ConnectionInfo& info, bool elevate)
{
    connector.reset(new PipeConnector(name, kind, version, user, password, info, elevate));
}

}  // namespace Binding
