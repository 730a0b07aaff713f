/*
 * Wraps a security token together with a type number and remembers, for each thread, a clone of
 * the token being impersonated. Impersonate fills the calling thread's slot and Revert empties it,
 * so the two belong on the same thread. Apart from that, a process-wide table guarded by a mutex
 * maps a type to its transfer object.
 */
#include "connectivity/external_token.h"

#include <map>
#include <mutex>

namespace Connectivity {

namespace {

class ExternalTokenAccessorImpl : public ExternalTokenAccessor {
public:
    void SetThreadToken(SecurityTokenPtr token) override { Slot() = std::move(token); }
    void ClearThreadToken() override { Slot().reset(); }
    // Hands out a clone, so the caller's token stays valid after the slot is cleared.
    SecurityTokenPtr GetThreadToken() override { return Slot() ? Slot()->Clone() : SecurityTokenPtr(); }

private:
    static SecurityTokenPtr& Slot()
    {
        thread_local SecurityTokenPtr token;
        return token;
    }
};

struct TransferTable {
    std::mutex lock;
    std::map<uint32_t, boost::shared_ptr<ExternalTokenTransfer>> byType;
};

TransferTable& Transfers()
{
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static TransferTable* table = new TransferTable;
    return *table;
}

}  // namespace

void ExternalToken::Reset(uint32_t type, SecurityTokenPtr inner)
{
    m_type = type;
    m_inner = std::move(inner);
}

void ExternalToken::GetAccount(AccountName& account) const
{
    if (m_inner)
        m_inner->GetAccount(account);
}

std::u16string ExternalToken::GetSidString() const { return m_inner ? m_inner->GetSidString() : std::u16string(); }

bool ExternalToken::IsMemberOf(const AccountName& account) const { return m_inner && m_inner->IsMemberOf(account); }

SecurityTokenPtr ExternalToken::Clone() const
{
    return SecurityTokenPtr(new ExternalToken(m_type, m_inner ? m_inner->Clone() : SecurityTokenPtr()));
}

bool ExternalToken::Impersonate()
{
    // The slot is set only after the inner token succeeds; a failure leaves it as it was.
    if (!m_inner || !m_inner->Impersonate())
        return false;
    GetExternalTokenAccessor().SetThreadToken(m_inner->Clone());
    return true;
}

bool ExternalToken::Revert()
{
    // Cleared first, so the slot is empty even when there is no inner token or its Revert fails.
    GetExternalTokenAccessor().ClearThreadToken();
    return m_inner && m_inner->Revert();
}

ExternalTokenAccessor& GetExternalTokenAccessor()
{
    static ExternalTokenAccessorImpl* accessor = new ExternalTokenAccessorImpl;
    return *accessor;
}

bool IsExternalToken(const SecurityToken* token) { return dynamic_cast<const ExternalToken*>(token) != nullptr; }

std::unique_ptr<ExternalToken> CreateEmptyExternalToken() { return std::unique_ptr<ExternalToken>(new ExternalToken); }

SecurityTokenPtr CloneInnerToken(const ExternalToken& token)
{
    return token.GetInner() ? token.GetInner()->Clone() : SecurityTokenPtr();
}

boost::shared_ptr<ExternalTokenTransfer> FindExternalTokenTransfer(uint32_t type)
{
    TransferTable& t = Transfers();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byType.find(type);
    return it == t.byType.end() ? boost::shared_ptr<ExternalTokenTransfer>() : it->second;
}

void RegisterExternalTokenTransfer(uint32_t type, const boost::shared_ptr<ExternalTokenTransfer>& transfer)
{
    TransferTable& t = Transfers();
    std::lock_guard<std::mutex> guard(t.lock);
    // A null transfer removes the type's entry; a second registration replaces the first.
    if (transfer)
        t.byType[type] = transfer;
    else
        t.byType.erase(type);
}

}  // namespace Connectivity
