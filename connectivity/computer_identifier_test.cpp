// Computer identifiers: the credentials key against the command line's MD5 of the same
// bytes, the order of handles, and session groups over real sessions.
#include "connectivity/computer_identifier.h"

#include "common/md5.h"
#include "common/security.h"
#include "common/text.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstdio>

using Connectivity::ComputerIdentifier;
using Connectivity::ComputerIdentifierPrivateData;
using Connectivity::CredentialsKey;

namespace {

std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// The key as the command line makes it: the names' UTF-16LE bytes through iconv, the
// separator byte, MD5 by openssl, each digest byte then written as "%#x".
std::u16string ReferenceKey(const std::string& user, const std::string& password)
{
    std::string input = "{ printf '%s' '" + user + "' | iconv -f UTF-8 -t UTF-16LE; ";
    if (!user.empty())
        input += "printf '\\r'; ";
    input += "printf '%s' '" + password + "' | iconv -f UTF-8 -t UTF-16LE; }";
    std::string hex = Output(input + " | openssl dgst -md5 -r");
    std::string key;
    for (size_t i = 0; i + 1 < hex.size() && i < 32; i += 2) {
        unsigned byte = static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
        char piece[8];
        std::snprintf(piece, sizeof piece, "%#x", byte);
        key += piece;
    }
    return Common::Utf8ToWide(key);
}

// A user name whose key's digest holds the byte.
std::string NameWithDigestByte(uint8_t wanted)
{
    for (int i = 0; i < 100000; ++i) {
        std::string name = "user" + std::to_string(i);
        std::vector<uint8_t> bytes;
        for (char c : name) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(0);
        }
        bytes.push_back(0x0D);
        Common::Md5::Digest d = Common::Md5::Compute(bytes.data(), bytes.size());
        for (uint8_t b : d)
            if (b == wanted)
                return name;
    }
    return std::string();
}

TEST(CredentialsKey, IsTheMd5OfTheNamesAsTheCommandLineComputesIt)
{
    struct Case {
        std::string user, password;
    };
    const std::string withZero = NameWithDigestByte(0x00);
    const std::string withFive = NameWithDigestByte(0x05);
    ASSERT_FALSE(withZero.empty());
    ASSERT_FALSE(withFive.empty());
    const Case cases[] = {{"a", "b"}, {"ab", ""}, {"", "secret"}, {"admin", "p\xc3\xa4ss"}, {withZero, ""}, {withFive, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        EXPECT_EQ(Common::WideToUtf8(CredentialsKey(Common::Utf8ToWide(c.user), Common::Utf8ToWide(c.password))),
                  Common::WideToUtf8(ReferenceKey(c.user, c.password)));
    }
    EXPECT_NE(CredentialsKey(u"a", u"b"), CredentialsKey(u"ab", u"")) << "the separator follows a user name";
}

TEST(CredentialsKey, WritesSmallBytesWithoutLeadingZeros)
{
    for (uint8_t wanted : {uint8_t(0x00), uint8_t(0x05)}) {
        const std::string name = NameWithDigestByte(wanted);
        std::vector<uint8_t> bytes;
        for (char c : name) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(0);
        }
        bytes.push_back(0x0D);
        std::string expected;
        static const char digits[] = "0123456789abcdef";
        for (uint8_t b : Common::Md5::Compute(bytes.data(), bytes.size())) {
            if (b == 0) {
                expected += "0";
            } else {
                expected += "0x";
                if (b >= 16)
                    expected += digits[b >> 4];
                expected += digits[b & 15];
            }
        }
        EXPECT_EQ(Common::WideToUtf8(CredentialsKey(Common::Utf8ToWide(name), u"")), expected);
    }
}

TEST(CredentialsKey, EmptyCredentialsNameTheCallersUser)
{
    std::u16string sid;
    ASSERT_TRUE(Windows::CurrentUserSidText(sid));
    const std::string text = Common::WideToUtf8(sid);
    std::string hex = Output("printf '%s' '" + text + "' | iconv -f UTF-8 -t UTF-16LE | openssl dgst -md5 -r");
    std::string expected;
    for (size_t i = 0; i < 32; i += 2) {
        char piece[8];
        std::snprintf(piece, sizeof piece, "%#x", static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        expected += piece;
    }
    EXPECT_EQ(Common::WideToUtf8(CredentialsKey(u"", u"")), expected);
    EXPECT_EQ(CredentialsKey(u"", u""), CredentialsKey(u"", u"")) << "two callers of one identity share the key";
}

TEST(ComputerIdentifier, OrdersByHostThenNumberWithMissingFirst)
{
    auto make = [](const std::u16string& host, uint32_t number) {
        auto d = boost::make_shared<ComputerIdentifierPrivateData>();
        d->hostName = host;
        d->computerNumber = number;
        return std::unique_ptr<ComputerIdentifier>(new ComputerIdentifier(d));
    };
    auto a1 = make(u"alpha", 1), a2 = make(u"alpha", 2), b1 = make(u"beta", 1), a1again = make(u"alpha", 1);
    EXPECT_EQ(ComputerIdentifier::Compare(nullptr, nullptr), 0);
    EXPECT_LT(ComputerIdentifier::Compare(nullptr, a1.get()), 0);
    EXPECT_GT(ComputerIdentifier::Compare(a1.get(), nullptr), 0);
    EXPECT_LT(ComputerIdentifier::Compare(a1.get(), a2.get()), 0);
    EXPECT_LT(ComputerIdentifier::Compare(a2.get(), b1.get()), 0);
    EXPECT_EQ(ComputerIdentifier::Compare(a1.get(), a1again.get()), 0);
    std::unique_ptr<file_identifier> clone = a1->Clone();
    auto* copy = dynamic_cast<ComputerIdentifier*>(clone.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Data(), a1->Data()) << "a clone shares the record";
}

// Sessions over a socket pair; the far end keeps each channel until the near end ends it.
class SessionGroups : public ::testing::Test {
protected:
    class Keeper : public Network::ChannelListener {
    public:
        ~Keeper() override
        {
            for (std::thread& t : readers)
                t.join();
        }
        void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                       const uint8_t*, size_t) override
        {
            std::lock_guard<std::mutex> g(lock);
            auto* c = channel.release();
            readers.emplace_back([c] {
                std::unique_ptr<Network::StreamSocket> held(c);
                char b;
                while (held->ReadAll(&b, 1, nullptr, 0, false) == 1) {
                }
            });
        }
        std::mutex lock;
        std::vector<std::thread> readers;
    };
    void TearDown() override
    {
        for (auto& s : m_far)
            s->Close();
        m_far.clear();
    }

    std::unique_ptr<Network::StreamSocket> Pair()
    {
        Platform::Descriptor a, b;
        EXPECT_EQ(Platform::CreateSocketPair(a, b), 0);
        auto wrap = [](Platform::Descriptor fd) {
            return Network::CreateInterruptibleSocket(
                std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(fd))));
        };
        m_far.push_back(Network::CreateSession(wrap(std::move(b)), m_keeper, 0, nullptr));
        return wrap(std::move(a));
    }

    boost::shared_ptr<Keeper> m_keeper = boost::make_shared<Keeper>();
    std::vector<boost::shared_ptr<Network::Session>> m_far;
};

TEST_F(SessionGroups, ElementsAreKeyedByCredentialsAndGroup)
{
    auto data = boost::make_shared<ComputerIdentifierPrivateData>();
    data->userName = u"a";
    data->password = u"b";
    auto e1 = data->GetSessionGroupElement(1);
    EXPECT_EQ(data->GetSessionGroupElement(1), e1);
    EXPECT_NE(data->GetSessionGroupElement(2), e1);
    data->userName = u"ab";
    data->password = u"";
    EXPECT_NE(data->GetSessionGroupElement(1), e1);
    EXPECT_EQ(data->SessionGroupCount(CredentialsKey(u"a", u"b")), 2u);

    // New credentials after a refusal get empty elements for the groups of the old ones.
    data->CopySessionGroups(CredentialsKey(u"a", u"b"), CredentialsKey(u"c", u"d"));
    EXPECT_EQ(data->SessionGroupCount(CredentialsKey(u"c", u"d")), 2u);
    data->CopySessionGroups(CredentialsKey(u"nobody", u""), CredentialsKey(u"e", u"f"));
    EXPECT_EQ(data->SessionGroupCount(CredentialsKey(u"e", u"f")), 0u);
}

TEST_F(SessionGroups, LastChannelClosedForgetsTheSession)
{
    auto data = boost::make_shared<ComputerIdentifierPrivateData>();
    auto element = data->GetSessionGroupElement(1);
    boost::shared_ptr<Network::Session> session = data->CreateSession(Pair(), element);
    ASSERT_TRUE(session);
    EXPECT_EQ(element->GetSession(), session);
    auto first = session->OpenChannel("x", 1, 0);
    auto second = session->OpenChannel("y", 1, 0);
    ASSERT_TRUE(first && second);
    first.reset();
    EXPECT_FALSE(NetworkTest::WaitFor([&] { return !element->GetSession(); }, 300))
        << "one channel is still open";
    second.reset();
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return !element->GetSession(); }));
    EXPECT_TRUE(session->IsOpen()) << "the session itself is kept until the next one is attached";

    boost::shared_ptr<Network::Session> next = data->CreateSession(Pair(), element);
    EXPECT_EQ(element->GetSession(), next);
    EXPECT_NE(next, session);
}

TEST_F(SessionGroups, SessionWhoseStreamEndedIsDropped)
{
    auto data = boost::make_shared<ComputerIdentifierPrivateData>();
    auto element = data->GetSessionGroupElement(1);
    boost::shared_ptr<Network::Session> session = data->CreateSession(Pair(), element);
    auto channel = session->OpenChannel("x", 1, 0);
    m_far.back()->Close();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return !session->IsOpen(); }));
    element->DropClosedSession();
    EXPECT_FALSE(element->GetSession());
}

}  // namespace
