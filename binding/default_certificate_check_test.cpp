// The default certificate check slot: empty until set, and never handing out a check
// whose owner has let it go.
#include "binding/default_certificate_check.h"

#include "network/ssl/certificate_check.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class AcceptAll : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext&) override { return true; }
};

TEST(DefaultCertificateCheck, IsEmptyUntilSetAndHeldOnlyByItsOwner)
{
    EXPECT_FALSE(Binding::GetDefaultCertificateCheck()) << "nothing fills the slot by itself";

    auto owned = boost::make_shared<AcceptAll>();
    Binding::SetDefaultCertificateCheck(owned);
    EXPECT_EQ(Binding::GetDefaultCertificateCheck(), owned);
    EXPECT_EQ(owned.use_count(), 1) << "the slot itself holds no strong reference";

    owned.reset();
    EXPECT_FALSE(Binding::GetDefaultCertificateCheck());

    auto again = boost::make_shared<AcceptAll>();
    Binding::SetDefaultCertificateCheck(again);
    Binding::SetDefaultCertificateCheck(boost::shared_ptr<Network::CheckCertificateCallback>());
    EXPECT_FALSE(Binding::GetDefaultCertificateCheck());
}

// Readers racing the owner's release get the live check or nothing (ASan sees the rest).
TEST(DefaultCertificateCheck, ReadersRacingTheReleaseGetALiveCheckOrNone)
{
    for (int round = 0; round < 50; ++round) {
        auto owned = boost::make_shared<AcceptAll>();
        Binding::SetDefaultCertificateCheck(owned);
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&go] {
                while (!go)
                    std::this_thread::yield();
                for (int k = 0; k < 200; ++k) {
                    boost::shared_ptr<Network::CheckCertificateCallback> check = Binding::GetDefaultCertificateCheck();
                    if (check) {
                        EXPECT_FALSE(check->IsMandatory());
                    }
                }
            });
        go = true;
        owned.reset();
        for (std::thread& t : readers)
            t.join();
    }
    EXPECT_FALSE(Binding::GetDefaultCertificateCheck());
}

}  // namespace
