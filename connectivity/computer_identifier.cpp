#include "connectivity/computer_identifier.h"

#include "connectivity/connector_error.h"
#include "fs/file_system.h"

#include "common/md5.h"
#include "common/security.h"
#include "common/text.h"
#include "platform/system_error.h"

#include <boost/make_shared.hpp>

#include <openssl/crypto.h>

#include <cstdio>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteKeyNoSid = 0x0003013300000001ull,
    kSiteKeyEmptySid = 0x0003013300000002ull,
    kSiteCredentialsRefused = 0x0003013300000003ull,
    kSiteNoCredentialRequest = 0x0003013300000004ull,
    kSiteCredentialsRequest = 0x0003013300000005ull,
};

void AddUtf16(Common::Md5::Context& md5, const std::u16string& text)
{
    for (char16_t c : text) {
        const uint8_t unit[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
        Common::Md5::Update(md5, unit, sizeof unit);
    }
}

template <class T>
void Wipe(T& text)
{
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size() * sizeof text[0]);
}

// The object through which the credentials callback hands new credentials for the
// computer: its "SPWD" request stores them in the record.
class CredentialsReceiver : public file_object {
public:
    explicit CredentialsReceiver(const boost::weak_ptr<ComputerIdentifierPrivateData>& data) : m_data(data) {}

    Common::Error Control(const void* request) override
    {
        uint32_t tag = 0;
        if (request)
            std::memcpy(&tag, request, sizeof tag);
        if (tag != kFileControlPassword)
            return file_object::Control(request);
        const FileControlPassword* p = static_cast<const FileControlPassword*>(request);
        ComputerDataPtr data = m_data.lock();
        if (!data)
            return file_object::Control(request);
        Common::CriticalSectionGuard g(Common::ModuleLock());
        Wipe(data->password);
        data->userName = p->userName ? std::u16string(p->userName) : std::u16string();
        data->password = p->password ? std::u16string(p->password) : std::u16string();
        return Common::Error();
    }

    std::u16string GetPath() const override
    {
        ComputerDataPtr data = m_data.lock();
        if (!data)
            return std::u16string();
        Common::CriticalSectionGuard g(Common::ModuleLock());
        return u"\\\\" + data->hostName;
    }

private:
    boost::weak_ptr<ComputerIdentifierPrivateData> m_data;
};

}  // namespace

std::u16string CredentialsKey(const std::u16string& userName, const std::u16string& password)
{
    Common::Md5::Context md5;
    Common::Md5::Init(md5);
    if (userName.empty() && password.empty()) {
        std::u16string sid;
        if (!Windows::CurrentUserSidText(sid)) {
            Common::Error e(kSiteKeyNoSid, ConnectorError::kGeneral, "The user of the calling thread is not known.");
            e.AttachWin32Error(Platform::GetLastError());
            throw e;
        }
        if (sid.empty())
            throw Common::Error(kSiteKeyEmptySid, ConnectorError::kGeneral, "The user of the calling thread has no SID.");
        AddUtf16(md5, sid);
    } else {
        AddUtf16(md5, userName);
        if (!userName.empty()) {
            const uint8_t separator = 0x0D;
            Common::Md5::Update(md5, &separator, 1);
        }
        AddUtf16(md5, password);
    }
    uint8_t digest[Common::Md5::kDigestSize];
    Common::Md5::Final(md5, digest);
    std::string text;
    for (uint8_t b : digest) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "%#x", static_cast<unsigned>(b));
        text += piece;
    }
    return Common::Utf8ToWide(text);
}

// ---------------------------------------------------------------------------------------
// Session group elements

ComputerIdentifierPrivateData::SessionGroupElement::~SessionGroupElement()
{
    if (m_current)
        m_current->UnregisterOnEmptyCallback(this);
}

boost::shared_ptr<Network::Session> ComputerIdentifierPrivateData::SessionGroupElement::GetSession()
{
    Common::CriticalSectionGuard g(m_lock);
    return m_current;
}

void ComputerIdentifierPrivateData::SessionGroupElement::AttachSession(const boost::shared_ptr<Network::Session>& session)
{
    boost::shared_ptr<Network::Session> released[2];
    Common::CriticalSectionGuard g(m_lock);
    if (m_current)
        m_current->UnregisterOnEmptyCallback(this);
    released[0].swap(m_previous);
    released[1].swap(m_current);
    m_current = session;
    // The session holds its callbacks weakly: the record's map keeps this one alive.
    if (m_current)
        m_current->RegisterOnEmptyCallback(shared_from_this());
}

void ComputerIdentifierPrivateData::SessionGroupElement::OnEmpty()
{
    boost::shared_ptr<Network::Session> released;
    Common::CriticalSectionGuard g(m_lock);
    if (!m_current)
        return;
    m_current->UnregisterOnEmptyCallback(this);
    released.swap(m_previous);
    m_previous.swap(m_current);
}

void ComputerIdentifierPrivateData::SessionGroupElement::DropClosedSession()
{
    boost::shared_ptr<Network::Session> released;
    Common::CriticalSectionGuard g(m_lock);
    if (!m_current || m_current->IsOpen())
        return;
    m_current->UnregisterOnEmptyCallback(this);
    released.swap(m_previous);
    m_previous.swap(m_current);
}

// ---------------------------------------------------------------------------------------
// The record

ComputerIdentifierPrivateData::ComputerIdentifierPrivateData() = default;

ComputerIdentifierPrivateData::~ComputerIdentifierPrivateData()
{
    std::map<std::u16string, std::map<uint16_t, ElementPtr>> groups;
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        groups.swap(m_sessionGroups);
        Wipe(password);
    }
    // The elements (and their sessions) go outside the lock: a session's end waits for its
    // threads.
    groups.clear();
}

bool ComputerIdentifierPrivateData::GetFirstAddress(Network::SocketAddress& address) const
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    if (addresses.empty()) {
        address = Network::SocketAddress();
        return false;
    }
    address = addresses.front();
    return true;
}

boost::shared_ptr<Network::SSLCredentials> ComputerIdentifierPrivateData::GetClientObject(uint16_t service) const
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    auto it = m_clientObjects.find(service);
    return it == m_clientObjects.end() ? boost::shared_ptr<Network::SSLCredentials>() : it->second;
}

void ComputerIdentifierPrivateData::SetClientObject(uint16_t service,
                                                    const boost::shared_ptr<Network::SSLCredentials>& object)
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    m_clientObjects[service] = object;
}

ComputerIdentifierPrivateData::ElementPtr ComputerIdentifierPrivateData::GetSessionGroupElement(uint16_t group)
{
    std::u16string key;
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        key = CredentialsKey(userName, password);
    }
    return GetSessionGroupElement(key, group);
}

ComputerIdentifierPrivateData::ElementPtr ComputerIdentifierPrivateData::GetSessionGroupElement(
    const std::u16string& credentialsKey, uint16_t group)
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    ElementPtr& element = m_sessionGroups[credentialsKey][group];
    if (!element)
        element = boost::make_shared<SessionGroupElement>();
    return element;
}

void ComputerIdentifierPrivateData::CopySessionGroups(const std::u16string& from, const std::u16string& to)
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    auto old = m_sessionGroups.find(from);
    if (old == m_sessionGroups.end() || old->second.empty())
        return;
    auto existing = m_sessionGroups.find(to);
    if (existing != m_sessionGroups.end() && !existing->second.empty())
        return;
    std::map<uint16_t, ElementPtr>& fresh = m_sessionGroups[to];
    for (const auto& kv : m_sessionGroups[from])
        fresh[kv.first] = boost::make_shared<SessionGroupElement>();
}

size_t ComputerIdentifierPrivateData::SessionGroupCount(const std::u16string& credentialsKey) const
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    auto it = m_sessionGroups.find(credentialsKey);
    return it == m_sessionGroups.end() ? 0 : it->second.size();
}

boost::shared_ptr<Network::Session> ComputerIdentifierPrivateData::CreateSession(
    std::unique_ptr<Network::StreamSocket> stream)
{
    boost::shared_ptr<Network::SessionParameters> parameters;
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        parameters = sessionParameters;
    }
    // The agent opens no channels towards its callers: none is listened for.
    return Network::CreateSession(std::move(stream), boost::shared_ptr<Network::ChannelListener>(), 0,
                                  Network::CreateDefaultBufferAllocator(), parameters.get());
}

boost::shared_ptr<Network::Session> ComputerIdentifierPrivateData::CreateSession(
    std::unique_ptr<Network::StreamSocket> stream, const ElementPtr& element)
{
    element->AttachSession(CreateSession(std::move(stream)));
    return element->GetSession();
}

Common::Error ComputerIdentifierPrivateData::RequestCredentials()
{
    std::u16string user;
    boost::shared_ptr<file_object> receiver;
    {
        Common::CriticalSectionGuard g(Common::ModuleLock());
        if (!m_credentialsObject)
            m_credentialsObject = boost::make_shared<CredentialsReceiver>(shared_from_this());
        receiver = m_credentialsObject;
        user = userName;
    }
    CredentialsCallback callback = GetCredentialsCallback();
    if (!callback)
        return ConnectorFailure(kSiteNoCredentialRequest, ConnectorError::kNoCredentialRequest,
                                kTextAuthenticationFailed);
    bool given = false;
    try {
        given = callback(receiver.get(), user);
    } catch (const Common::Error& e) {
        return ConnectorFailure(kSiteCredentialsRequest, ConnectorError::kCredentialsRefused, kTextAuthenticationFailed)
            .SetCause(e);
    }
    if (!given)
        return ConnectorFailure(kSiteCredentialsRefused, ConnectorError::kCredentialsRefused,
                                kTextAuthenticationFailed);
    return Common::Error();
}

int ComputerIdentifierPrivateData::Compare(const ComputerIdentifierPrivateData& a, const ComputerIdentifierPrivateData& b)
{
    if (&a == &b)
        return 0;
    Common::CriticalSectionGuard g(Common::ModuleLock());
    int c = a.hostName.compare(b.hostName);
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (a.computerNumber != b.computerNumber)
        return a.computerNumber < b.computerNumber ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The handle

ComputerIdentifier::ComputerIdentifier(const ComputerDataPtr& data) : m_data(data) {}

ComputerIdentifier::~ComputerIdentifier() = default;

std::unique_ptr<file_identifier> ComputerIdentifier::Clone() const
{
    return std::unique_ptr<file_identifier>(new ComputerIdentifier(m_data));
}

std::u16string ComputerIdentifier::GetUserName() const
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    return m_data->userName;
}

std::u16string ComputerIdentifier::GetPassword() const
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    return m_data->password;
}

std::u16string ComputerIdentifier::GetReportedName() const
{
    Common::CriticalSectionGuard g(Common::ModuleLock());
    return m_data->reportedName;
}

bool ComputerIdentifier::IsServiceAvailable(uint16_t service, uint16_t lowest, uint16_t highest, uint16_t& version)
{
    ServiceTriple t{service, lowest, highest};
    return m_data->Connect(kConnectCheck, {t}, nullptr, nullptr, &version, nullptr).IsSuccess();
}

bool ComputerIdentifier::AreServicesAvailable(const std::vector<ServiceTriple>& triples)
{
    return m_data->Connect(kConnectCheck, triples, nullptr, nullptr, nullptr, nullptr).IsSuccess();
}

bool ComputerIdentifier::Probe(const std::vector<ServiceTriple>& triples,
                               const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                               Network::CheckCertificateCallback* extraCheck)
{
    return m_data->Connect(kConnectProbe, triples, authentication, nullptr, nullptr, extraCheck).IsSuccess();
}

std::unique_ptr<Network::StreamSocket> ComputerIdentifier::OpenService(
    uint16_t service, uint16_t lowest, uint16_t highest, uint16_t& version,
    const boost::shared_ptr<Network::ClientAuthHandler>& authentication, Network::CheckCertificateCallback* extraCheck)
{
    std::unique_ptr<Network::StreamSocket> stream;
    ServiceTriple t{service, lowest, highest};
    if (m_data->Connect(kConnectOpen, {t}, authentication, &stream, &version, extraCheck).IsFailure())
        return nullptr;
    return stream;
}

Common::Error ComputerIdentifier::Connect(const ServiceTriple& triple, uint16_t& version,
                                          const boost::shared_ptr<Network::ClientAuthHandler>& authentication,
                                          std::unique_ptr<Network::StreamSocket>& stream,
                                          Network::CheckCertificateCallback* extraCheck)
{
    std::unique_ptr<Network::StreamSocket> opened;
    Common::Error result = m_data->Connect(kConnectOpen, {triple}, authentication, &opened, &version, extraCheck);
    if (result.IsSuccess()) {
        stream.reset();
        stream = std::move(opened);
    }
    return result;
}

int ComputerIdentifier::Compare(const ComputerIdentifier* a, const ComputerIdentifier* b)
{
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    return ComputerIdentifierPrivateData::Compare(*a->m_data, *b->m_data);
}

}  // namespace Connectivity
