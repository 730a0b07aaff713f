#pragma once
// Helpers of the identity tests: a fresh state directory (the registry store holds the
// group mapping), tokens of known accounts, a token that counts its destruction, an inner
// token whose answers the test chooses, a transfer of such tokens and a connected pair of
// pipes. Tests only.
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/external_token.h"
#include "connectivity/identity_settings.h"
#include "connectivity/security_token.h"
#include "network/pipe.h"
#include "platform/local_socket.h"
#include "platform/token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace IdentityTesting {

const uint32_t kNobody = 65534;

class StateFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Make("identity-")); }
    void TearDown() override { m_state.Remove(); }

    // Makes the system's group stand for the Unix group.
    static void MapGroup(const std::u16string& systemGroup, const std::u16string& unixGroup)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kGroupMappingKey, 0, systemGroup,
                                          Common::RegVariant(unixGroup))
                        .IsSuccess());
    }
    static void SetNumber(const std::u16string& name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }

    CommonTesting::StateDir m_state;
};

// A WindowsToken of an account of the account database.
inline std::unique_ptr<Connectivity::WindowsToken> AccountTokenOf(uint32_t uid)
{
    return std::unique_ptr<Connectivity::WindowsToken>(new Connectivity::WindowsToken(Platform::AccountToken(uid)));
}

// A WindowsToken that counts how many of its kind are alive.
class CountedToken : public Connectivity::WindowsToken {
public:
    explicit CountedToken(Platform::TokenRef handle) : WindowsToken(std::move(handle)) { ++Alive(); }
    ~CountedToken() override { --Alive(); }
    static std::atomic<int>& Alive()
    {
        static std::atomic<int> alive{0};
        return alive;
    }
};

// An identity from elsewhere whose answers the test sets.
class FakeInnerToken : public Connectivity::SecurityToken {
public:
    explicit FakeInnerToken(const std::u16string& sid, bool impersonates = true, bool reverts = true)
        : m_sid(sid), m_impersonates(impersonates), m_reverts(reverts)
    {
    }
    void GetAccount(Connectivity::AccountName& account) const override
    {
        account.domain = u"ELSEWHERE";
        account.name = m_sid;
    }
    std::u16string GetSidString() const override { return m_sid; }
    bool IsMemberOf(const Connectivity::AccountName& account) const override { return account.name == u"fakes"; }
    Connectivity::SecurityTokenPtr Clone() const override
    {
        return Connectivity::SecurityTokenPtr(new FakeInnerToken(m_sid, m_impersonates, m_reverts));
    }
    bool Impersonate() override { return m_impersonates; }
    bool Revert() override { return m_reverts; }

private:
    std::u16string m_sid;
    bool m_impersonates;
    bool m_reverts;
};

// A transfer that carries the inner token's SID text; no bytes make no token.
class SidTransfer : public Connectivity::ExternalTokenTransfer {
public:
    std::vector<uint8_t> Save(const Connectivity::SecurityToken& inner) override
    {
        std::string sid = Common::WideToUtf8(inner.GetSidString());
        return std::vector<uint8_t>(sid.begin(), sid.end());
    }
    Connectivity::SecurityTokenPtr Load(const std::vector<uint8_t>& bytes) override
    {
        if (bytes.empty())
            throw Common::Error(1, 0xAF0002, "no SID");
        return Connectivity::SecurityTokenPtr(
            new FakeInnerToken(Common::Utf8ToWide(std::string(bytes.begin(), bytes.end()))));
    }
};

// Both ends of a local socket pair as pipes.
struct PipePair {
    PipePair()
    {
        Platform::Descriptor x, y;
        EXPECT_EQ(Platform::CreateSocketPair(x, y), 0u);
        a.reset(new Network::PipeImpl(std::move(x)));
        b.reset(new Network::PipeImpl(std::move(y)));
    }
    std::unique_ptr<Network::PipeImpl> a, b;
};

}  // namespace IdentityTesting
