#include "binding/agent_connector.h"

#include "binding/binding_error.h"
#include "binding/local_endpoint.h"
#include "binding/thread_credentials.h"
#include "common/impersonation.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/security_token.h"
#include "fs/file_system.h"
#include "network/socket_descriptor.h"
#include "network/ssl/client_auth.h"

namespace Binding {

namespace {

enum : uint64_t {
    kSiteUnknownKind = 0x00AD014100000201ull,
    kSiteNoBrowser = 0x00AD014100000202ull,
    kSiteNotOpened = 0x00AD014100000203ull,
    kSiteCredentialsRefused = 0x00AD014100000204ull,
    kSiteConnect = 0x00AD014100000205ull,
    kSiteNoPeerAddress = 0x00AD014100000206ull,
    kSiteWrap = 0x00AD014100000207ull,
};

Common::Error Failure(uint64_t site, uint32_t text, const Common::Error& cause = Common::Error())
{
    Common::Error e = Common::Error::FromCatalogue(site, ErrorCode::kConnectionNotEstablished, text);
    if (cause.IsFailure())
        e.SetCause(cause);
    return e;
}

// The provider is registered for the calling thread while the connect runs.
class ThreadCredentialsScope {
public:
    explicit ThreadCredentialsScope(CredentialsProvider* provider)
    {
        RegisterThreadCredentialsProvider(m_registration, provider);
    }
    ~ThreadCredentialsScope() { UnregisterThreadCredentialsProvider(m_registration); }
    ThreadCredentialsScope(const ThreadCredentialsScope&) = delete;
    ThreadCredentialsScope& operator=(const ThreadCredentialsScope&) = delete;

private:
    uint32_t m_registration = 0;
};

class ComputerGuardScope {
public:
    explicit ComputerGuardScope(ComputerGuard* guard) : m_guard(guard)
    {
        if (m_guard)
            m_guard->Enter();
    }
    ~ComputerGuardScope()
    {
        if (m_guard)
            m_guard->Leave();
    }
    ComputerGuardScope(const ComputerGuardScope&) = delete;
    ComputerGuardScope& operator=(const ComputerGuardScope&) = delete;

private:
    ComputerGuard* m_guard;
};

}  // namespace

bool GetServiceTriple(uint32_t kind, Connectivity::ServiceTriple& triple)
{
    switch (kind) {
    case 33:
    case 34:
    case 35:
        triple = Connectivity::ServiceTriple{static_cast<uint16_t>(kind), 1, 2};
        return true;
    default:
        return false;
    }
}

OpenResult OpenComputerWithCredentials(Connectivity::ComputerBrowser* browser,
                                       const Connectivity::ComputerIdentifier* computer, const std::u16string& user,
                                       const std::u16string& password, std::unique_ptr<i_dir>& entry,
                                       Common::Error& refusal)
{
    entry = browser && computer ? browser->OpenComputer(*computer) : nullptr;
    if (!entry)
        return OpenResult::kNotOpened;
    const FileControlPassword record = {kFileControlPassword, user.c_str(), password.c_str(), 0};
    Common::Error e = entry->Control(&record);
    if (e.IsSuccess() && entry->HasError())
        e = entry->GetError();
    if (e.IsFailure()) {
        refusal = e;
        return OpenResult::kRefused;
    }
    return OpenResult::kOpened;
}

AgentConnector::AgentConnector(const std::u16string& name, uint32_t kind, uint32_t version, uint32_t local,
                               const boost::shared_ptr<Connectivity::ComputerBrowser>& browser,
                               const boost::shared_ptr<Connectivity::ComputerIdentifier>& computer,
                               const boost::shared_ptr<ComputerGuard>& guard, const std::u16string& user,
                               const std::u16string& password, const Connectivity::ConnectionInfo& info)
    : BaseConnector(name, kind, version, info, user, password, local),
      m_browser(browser),
      m_computer(computer),
      m_guard(guard)
{
}

AgentConnector::~AgentConnector() { delete m_address.load(); }

void AgentConnector::GetAddress(ConnectorAddress& address)
{
    const ConnectorAddress* published = m_address.load();
    address = published ? *published : ConnectorAddress();
}

void AgentConnector::DoConnect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                               CredentialsProvider* provider, Network::CheckCertificateCallback* check)
{
    Connectivity::ServiceTriple triple;
    if (!GetServiceTriple(Kind(), triple)) {
        result = Common::Error(kSiteUnknownKind, ErrorCode::kUnknownServiceKind);
        return;
    }
    std::unique_ptr<Network::StreamSocket> stream;
    {
        ThreadCredentialsScope credentials(provider);
        result = OpenStream(triple, check, stream);
    }
    if (result.IsFailure())
        return;
    result = PublishAddress(*stream);
    if (result.IsFailure())
        return;
    std::unique_ptr<Connectivity::Connection> made;
    Common::Error wrapped;
    Connectivity::CreateClientStreamSocketConnection(wrapped, std::move(stream), Info(), made);
    if (wrapped.IsFailure()) {
        result = Failure(kSiteWrap, ErrorCode::kTextConnectionNotEstablished, wrapped);
        return;
    }
    connection = std::move(made);
}

Common::Error AgentConnector::OpenStream(const Connectivity::ServiceTriple& triple,
                                         Network::CheckCertificateCallback* check,
                                         std::unique_ptr<Network::StreamSocket>& stream)
{
    std::u16string user, password;
    GetCredentials(user, password);
    // Explicit credentials are the process's to present: a thread acting for a user
    // connects as the process and acts for that user again when the guard ends.
    std::unique_ptr<Common::ImpersonationGuard> asProcess;
    if (!user.empty() && !password.empty()) {
        bool impersonating = false;
        Common::Error e = Connectivity::IsThreadImpersonating(impersonating);
        if (e.IsFailure())
            return e;
        if (impersonating)
            asProcess.reset(new Common::ImpersonationGuard(Windows::TokenHandle()));
    }
    ComputerGuardScope guard(m_guard.get());
    std::unique_ptr<i_dir> entry;
    Common::Error e;
    switch (OpenComputerWithCredentials(m_browser.get(), m_computer.get(), user, password, entry, e)) {
    case OpenResult::kNotOpened:
        return Failure(m_browser ? kSiteNotOpened : kSiteNoBrowser, ErrorCode::kTextCannotConnect);
    case OpenResult::kRefused:
        return Failure(kSiteCredentialsRefused, ErrorCode::kTextCannotConnect, e);
    case OpenResult::kOpened:
        break;
    }
    uint16_t version = 0;
    e = m_computer->Connect(triple, version, Network::GetDefaultClientAuthHandler(), stream, check);
    if (e.IsFailure() || !stream)
        return Failure(kSiteConnect, ErrorCode::kTextConnectionNotEstablished, e);
    // A retry of the connect may have asked for other credentials: they are the ones that
    // worked.
    SetCredentials(m_computer->GetUserName(), m_computer->GetPassword());
    return Common::Error();
}

Common::Error AgentConnector::PublishAddress(Network::StreamSocket& stream)
{
    // A channel of a session has no socket of its own: its peer is the address the
    // computer was connected at.
    Network::SocketAddress peer;
    Network::SocketDescriptor* descriptor = stream.GetDescriptor();
    const bool known = descriptor ? descriptor->GetPeerAddress(peer) : m_computer->Data()->GetFirstAddress(peer);
    std::string text;
    if (!known || !peer.GetHostName(text, false, 64))
        return Failure(kSiteNoPeerAddress, ErrorCode::kTextConnectionNotEstablished);
    if (text == "127.0.0.1" || text == "::1") {
        try {
            std::vector<std::string> local = GetLocalAddresses();
            if (!local.empty())
                text = local.front();
        } catch (const Common::Error& e) {
            Common::Trace::LogError(Common::Trace::kDebug, e);
        }
    }
    std::unique_ptr<ConnectorAddress> address(new ConnectorAddress);
    address->local = 0;
    address->host = Common::Utf8ToWide(text);
    address->name = Name();
    address->version = Version();
    ConnectorAddress* expected = nullptr;
    if (m_address.compare_exchange_strong(expected, address.get()))
        address.release();
    return Common::Error();
}

void CreateAgentConnector(std::unique_ptr<Connector>& connector, const std::u16string& name, uint32_t kind,
                          uint32_t version, uint32_t local,
                          const boost::shared_ptr<Connectivity::ComputerBrowser>& browser,
                          const boost::shared_ptr<Connectivity::ComputerIdentifier>& computer,
                          const boost::shared_ptr<ComputerGuard>& guard, const std::u16string& user,
                          const std::u16string& password, const Connectivity::ConnectionInfo& info)
{
    connector.reset(new AgentConnector(name, kind, version, local, browser, computer, guard, user, password, info));
}

}  // namespace Binding
