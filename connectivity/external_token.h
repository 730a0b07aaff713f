#pragma once
// External tokens: identities that are not tokens of this machine. An ExternalToken wraps
// another SecurityToken with a type number, so that such identities travel through the same
// interfaces. While a thread impersonates one, a clone of its inner token is the thread's
// external token, which GetCurrentToken (connectivity/security_token.h) answers first.
//
// Over a pipe an external token travels by its type: the low byte of the type, then one
// pipe message that the type's transfer makes from the inner token. The transfers are
// registered by type; this module registers none, so sending or receiving an external
// token fails with 0xAF0002 (catalogue text 910).
#include "connectivity/security_token.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Connectivity {

class ExternalToken : public SecurityToken {
public:
    // An empty external token: type 0, no inner token.
    ExternalToken() = default;
    ExternalToken(uint32_t type, SecurityTokenPtr inner) : m_type(type), m_inner(std::move(inner)) {}

    uint32_t GetType() const { return m_type; }
    const SecurityToken* GetInner() const { return m_inner.get(); }
    // Replaces the type and the inner token.
    void Reset(uint32_t type, SecurityTokenPtr inner);

    // Forwarded to the inner token; an empty token answers nothing, an empty SID text and
    // false.
    void GetAccount(AccountName& account) const override;
    std::u16string GetSidString() const override;
    bool IsMemberOf(const AccountName& account) const override;
    // The same type with a clone of the inner token.
    SecurityTokenPtr Clone() const override;
    // Impersonates the inner token and makes a clone of it the thread's external token;
    // false (and no external token) when the inner token refuses.
    bool Impersonate() override;
    // Clears the thread's external token, whatever the inner token's Revert answers.
    bool Revert() override;

private:
    uint32_t m_type = 0;
    SecurityTokenPtr m_inner;
};

// The calling thread's external token, one per thread.
class ExternalTokenAccessor {
public:
    virtual ~ExternalTokenAccessor() = default;
    // Replaces the thread's token (the previous one is deleted).
    virtual void SetThreadToken(SecurityTokenPtr token) = 0;
    virtual void ClearThreadToken() = 0;
    // A clone of the thread's token; null when it has none.
    virtual SecurityTokenPtr GetThreadToken() = 0;
};

// The process-wide accessor.
ExternalTokenAccessor& GetExternalTokenAccessor();

bool IsExternalToken(const SecurityToken* token);
std::unique_ptr<ExternalToken> CreateEmptyExternalToken();
// A clone of the inner token; null for an empty external token.
SecurityTokenPtr CloneInnerToken(const ExternalToken& token);

// How the inner token of an external token of one type travels: made into bytes by the
// sender, made from them by the receiver. Both throw Common::Error on failure.
class ExternalTokenTransfer {
public:
    virtual ~ExternalTokenTransfer() = default;
    virtual std::vector<uint8_t> Save(const SecurityToken& inner) = 0;
    // Never null: bytes that make no token throw.
    virtual SecurityTokenPtr Load(const std::vector<uint8_t>& bytes) = 0;
};

// The transfer of a type; null when none is registered.
boost::shared_ptr<ExternalTokenTransfer> FindExternalTokenTransfer(uint32_t type);
// Registers the transfer of a type (null removes it).
void RegisterExternalTokenTransfer(uint32_t type, const boost::shared_ptr<ExternalTokenTransfer>& transfer);

}  // namespace Connectivity
