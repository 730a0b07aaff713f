// External tokens: impersonation through the thread's external token, and their transfer
// over a pipe by type.
#include "connectivity/external_token.h"

#include "common/testing/code_of.h"
#include "common/text.h"
#include "connectivity/local_pipe.h"
#include "connectivity/testing/identity.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <thread>

namespace {

using namespace Connectivity;
using CommonTesting::CodeOf;
using IdentityTesting::FakeInnerToken;
using IdentityTesting::PipePair;
using IdentityTesting::SidTransfer;

uint32_t CatalogueNumberThrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Common::Error& e) {
        uint32_t n = 0;
        return e.Code() == 0xAF0002u && e.CatalogueNumber(n) ? n : 0;
    }
    return 0;
}


TEST(ExternalTokens, ImpersonationMakesTheInnerTokenTheThreadsCurrentOne)
{
    ExternalToken token(5, SecurityTokenPtr(new FakeInnerToken(u"S-9-inner")));
    EXPECT_EQ(token.GetSidString(), u"S-9-inner");
    EXPECT_TRUE(token.IsMemberOf({u"", u"fakes"}));
    AccountName account;
    token.GetAccount(account);
    EXPECT_EQ(account.domain, u"ELSEWHERE");

    ASSERT_TRUE(token.Impersonate());
    SecurityTokenPtr current = GetCurrentToken();
    ASSERT_TRUE(current);
    EXPECT_FALSE(IsExternalToken(current.get())) << "a clone of the inner token, not of the external one";
    EXPECT_EQ(current->GetSidString(), u"S-9-inner");
    EXPECT_TRUE(token.Revert());
    EXPECT_FALSE(GetExternalTokenAccessor().GetThreadToken());
    EXPECT_NE(GetCurrentToken()->GetSidString(), u"S-9-inner");

    SecurityTokenPtr clone = token.Clone();
    ASSERT_TRUE(IsExternalToken(clone.get()));
    EXPECT_EQ(static_cast<ExternalToken&>(*clone).GetType(), 5u);
    EXPECT_EQ(clone->GetSidString(), u"S-9-inner");
}

TEST(ExternalTokens, ARefusedImpersonationLeavesNoneAndRevertAlwaysClears)
{
    ExternalToken refusing(1, SecurityTokenPtr(new FakeInnerToken(u"S-9-no", false)));
    EXPECT_FALSE(refusing.Impersonate());
    EXPECT_FALSE(GetExternalTokenAccessor().GetThreadToken());

    ExternalToken stubborn(1, SecurityTokenPtr(new FakeInnerToken(u"S-9-stays", true, false)));
    ASSERT_TRUE(stubborn.Impersonate());
    EXPECT_TRUE(GetExternalTokenAccessor().GetThreadToken());
    EXPECT_FALSE(stubborn.Revert()) << "the inner token's answer";
    EXPECT_FALSE(GetExternalTokenAccessor().GetThreadToken()) << "cleared all the same";

    // Each thread has its own.
    ASSERT_TRUE(stubborn.Impersonate());
    std::thread other([] { EXPECT_FALSE(GetExternalTokenAccessor().GetThreadToken()); });
    other.join();
    GetExternalTokenAccessor().ClearThreadToken();

    std::unique_ptr<ExternalToken> empty = CreateEmptyExternalToken();
    EXPECT_EQ(empty->GetType(), 0u);
    EXPECT_FALSE(CloneInnerToken(*empty));
    EXPECT_FALSE(empty->Impersonate());
    EXPECT_TRUE(empty->GetSidString().empty());
}

TEST(ExternalTokens, NoTypeIsRegisteredSoTransfersFail)
{
    PipePair p;
    ExternalToken token(9, SecurityTokenPtr(new FakeInnerToken(u"S-9-x")));
    EXPECT_EQ(CatalogueNumberThrown([&] { SendToken(*p.a, token); }), 910u);
    ExternalToken hollow(9, nullptr);
    EXPECT_EQ(CatalogueNumberThrown([&] { SendToken(*p.a, hollow); }), 698u);

    // The receiver reads the type and the message, then finds no transfer.
    ASSERT_TRUE(p.a->Write("\x09\x02\x00\x00\x00hi", 7));
    std::unique_ptr<ExternalToken> received = CreateEmptyExternalToken();
    EXPECT_EQ(CatalogueNumberThrown([&] { ReceiveToken(*p.b, *received); }), 910u);
    EXPECT_FALSE(received->GetInner());
    EXPECT_EQ(GetTokenKind(token), kExternalTokenKind);
}


TEST(ExternalTokens, ARegisteredTypeTravelsAsItsByteAndOneMessage)
{
    RegisterExternalTokenTransfer(0x107, boost::make_shared<SidTransfer>());
    PipePair p;
    ExternalToken token(0x107, SecurityTokenPtr(new FakeInnerToken(u"S-9-ab")));
    SendToken(*p.a, token);
    uint8_t raw[11] = {};
    ASSERT_EQ(p.b->Read(raw, sizeof raw), sizeof raw);
    // The low byte of the type, then the message "S-9-ab".
    const uint8_t expected[] = {0x07, 0x06, 0x00, 0x00, 0x00, 'S', '-', '9', '-', 'a', 'b'};
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 11), std::vector<uint8_t>(expected, expected + 11));

    // Received by the low byte's entry.
    RegisterExternalTokenTransfer(0x07, boost::make_shared<SidTransfer>());
    SendToken(*p.a, token);
    std::unique_ptr<ExternalToken> received = CreateEmptyExternalToken();
    ReceiveToken(*p.b, *received);
    EXPECT_EQ(received->GetType(), 7u);
    EXPECT_EQ(received->GetSidString(), u"S-9-ab");

    // The transfer's own error, and a message longer than allowed, are thrown.
    ASSERT_TRUE(p.a->Write("\x07\x00\x00\x00\x00", 5));
    EXPECT_EQ(CodeOf([&] { ReceiveToken(*p.b, *received); }), 0xAF0002u);
    ASSERT_TRUE(p.a->Write("\x07\xFF\xFF\xFF\x7F", 5));
    EXPECT_EQ(CodeOf([&] { ReceiveToken(*p.b, *received); }), 0x30002u);
    EXPECT_EQ(received->GetSidString(), u"S-9-ab") << "a failed receive keeps what the token held";
    RegisterExternalTokenTransfer(0x107, nullptr);
    RegisterExternalTokenTransfer(0x07, nullptr);
    EXPECT_FALSE(FindExternalTokenTransfer(0x07));
}

}  // namespace
