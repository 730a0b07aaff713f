#include "binding/connector.h"

#include "binding/local_endpoint.h"

namespace Binding {

namespace {

enum : uint64_t {
    kSiteInterrupted = 0x00AD014100000001ull,
};

}  // namespace

BaseConnector::BaseConnector(const std::u16string& name, uint32_t kind, uint32_t version,
                             const Connectivity::ConnectionInfo& info, const std::u16string& user,
                             const std::u16string& password, uint32_t local)
    : m_name(name), m_kind(kind), m_version(version), m_info(info), m_user(user), m_password(password), m_local(local)
{
}

void BaseConnector::Connect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                            CredentialsProvider* provider, Network::CheckCertificateCallback* check)
{
    if (IsInterrupted()) {
        result = Common::Error::FromCatalogue(kSiteInterrupted, ErrorCode::kConnectorInterrupted,
                                              GetConnectionInterruptedText(m_kind));
        return;
    }
    try {
        DoConnect(result, connection, provider, check);
    } catch (const Common::Error& e) {
        result = e;
    }
}

void BaseConnector::Interrupt()
{
    uint32_t expected = 0;
    m_interrupted.compare_exchange_strong(expected, 1);
}

bool BaseConnector::HasNoCredentials()
{
    std::lock_guard<std::mutex> hold(m_credentialsLock);
    return m_user.empty() && m_password.empty();
}

void BaseConnector::SetCredentials(const std::u16string& user, const std::u16string& password)
{
    std::lock_guard<std::mutex> hold(m_credentialsLock);
    m_user = user;
    m_password = password;
}

void BaseConnector::GetCredentials(std::u16string& user, std::u16string& password)
{
    std::lock_guard<std::mutex> hold(m_credentialsLock);
    user = m_user;
    password = m_password;
}

}  // namespace Binding
