// Access points and call jobs against test peers: a connector whose every connection leads
// to a socket pair, served either by the real stubs of components 221 and 198 (and a test
// component) or by a raw peer that reports versions of the test's choosing.
#include "binding/access_point.h"

#include "binding/binding_error.h"
#include "binding/credentials_provider.h"
#include "binding/service_calls_manager.h"
#include "binding/testing/interface_info.h"
#include "binding/testing/served_connector.h"
#include "common/bytes.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/testing/temp_dir.h"
#include "platform/state_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using BindingTesting::Info;
using ServiceManagement::InterfaceInfo;

constexpr uint32_t kEmptyToken = 0xAF0006;

// Every connection: a socket pair whose far end is either a served conversation or a raw
// peer that sends the client information of the test's choosing (or none).
class TestConnector : public Binding::Connector {
public:
    enum Mode { kServed, kRawReport, kRawSilent, kRawClosing };
    explicit TestConnector(Mode mode, uint8_t peerVersion = 1, uint8_t messageVersion = 2)
        : m_mode(mode), m_peerVersion(peerVersion), m_messageVersion(messageVersion)
    {
        server.Add(221, &schemaStub);
        server.Add(198, &callerStub);
        schema.served.push_back(Info(990, 1, 1, 1));
    }
    ~TestConnector() override
    {
        for (auto& c : m_serving)
            c->SetHandler(nullptr);
        m_serving.clear();
    }

    void Connect(Common::Error& result, std::unique_ptr<Connectivity::Connection>& connection,
                 Binding::CredentialsProvider*, Network::CheckCertificateCallback*) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++connects;
        if (interrupted) {
            result = Common::Error(1, Binding::ErrorCode::kConnectorInterrupted);
            return;
        }
        if (m_mode == kServed) {
            m_serving.push_back(BindingTesting::ServePair(result, &server, connection));
            return;
        }
        ConnectivityTest::Pair pair;
        std::unique_ptr<Network::StreamSocket> b = std::move(pair.socket);
        if (m_mode == kRawReport) {
            ConnectivityTest::Bytes body;
            Common::PutU32(body, 8);
            for (uint8_t byte : {uint8_t(2), uint8_t(0), m_peerVersion, m_messageVersion})
                Common::PutU8(body, byte);
            pair.peer->Send(Connectivity::kPacketClientInformation, 1, body);
        }
        if (m_mode == kRawClosing)
            pair.peer->Close();
        m_peers.push_back(std::move(pair.peer));
        Connectivity::CreateClientStreamSocketConnection(result, std::move(b), ConnectivityTest::ClientPresentation(),
                                                         connection);
    }
    void GetAddress(Binding::ConnectorAddress& address) override
    {
        address.local = 1;
        address.name = u"target";
        address.version = 2;
    }
    void Interrupt() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        interrupted = true;
    }
    bool HasNoCredentials() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return user.empty() && password.empty();
    }
    void SetCredentials(const std::u16string& u, const std::u16string& p) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        user = u;
        password = p;
        ++credentialsSet;
    }

    BindingTesting::StubServer server;
    BindingTesting::ServedSchema schema;
    BindingTesting::ServedCaller caller;
    ServiceManagement::ServiceManagerComponentStub schemaStub{&schema};
    Core::ServiceCallsManagerComponentStub callerStub{&caller};
    int connects = 0;
    int credentialsSet = 0;
    bool interrupted = false;
    std::u16string user, password;

private:
    std::mutex m_lock;
    Mode m_mode;
    uint8_t m_peerVersion, m_messageVersion;
    std::vector<std::unique_ptr<Communication::Conversation>> m_serving;
    std::vector<std::unique_ptr<ConnectivityTest::RawPeer>> m_peers;
};

class Provider : public Binding::CredentialsProvider, public Binding::AccessPoint::StatusHandler {
public:
    bool GetCredentials(const std::u16string& target, std::u16string& user, std::u16string& password) override
    {
        ++asked;
        askedFor = target;
        user = u"bob";
        password = u"secret";
        return true;
    }
    Binding::CredentialsProvider* GetCredentialsProvider() override { return this; }
    int asked = 0;
    std::u16string askedFor;
};

class AccessPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Make("access-point-"));
        Platform::SetStateDirectory(m_dir.Path());
    }
    // The bounded wait for the version report, in milliseconds.
    void SetVersionTimeout(uint32_t ms)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\Binding", 0,
                                          u"VersionReportTimeout", Common::RegVariant(ms))
                        .IsSuccess());
    }
    // Connects; the error thrown, or success.
    static Common::Error ConnectIt(Binding::AccessPointImpl& point)
    {
        try {
            point.Connect();
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error();
    }
    CommonTesting::TempDir m_dir;
};

TEST_F(AccessPoints, AServedConnectListsTheSchemaAndNamesTheConnectedUser)
{
    auto* connector = new TestConnector(TestConnector::kServed);
    Binding::AccessPointImpl point(35, std::unique_ptr<Binding::Connector>(connector), nullptr);
    Common::Error e = ConnectIt(point);
    ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
    EXPECT_EQ(point.MessageVersion(), 2u);
    EXPECT_EQ(point.GetConnectedUser().Name, u"alice@here");
    EXPECT_EQ(point.GetConnectedUser().UID, u"S-1-22-1-4242");
    // 198 joins the list as version 1 when the schema leaves it out.
    std::vector<InterfaceInfo> list;
    point.GetInterfaces(e, list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].ID, 198u);
    EXPECT_EQ(list[2].Version, 1u);
    uint32_t version = 0, minVersion = 0;
    point.GetInterfaceVersions(e, 221, version, minVersion);
    EXPECT_TRUE(e.IsSuccess());
    EXPECT_EQ(version, 2u);
    point.GetInterfaceVersions(e, 4711, version, minVersion);
    EXPECT_EQ(e.Code(), Binding::ErrorCode::kGeneral);
    // The service saw 221 then 198, each on a job connection of its own after the access
    // point's own connection.
    auto seen = connector->server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].componentId, 221u);
    EXPECT_EQ(seen[0].interfaceVersion, 1u);
    EXPECT_EQ(seen[1].componentId, 198u);
    EXPECT_EQ(connector->connects, 3);
    // Each request named its job.
    EXPECT_EQ(seen[0].properties.count(Binding::kJobIdProperty), 1u);
    EXPECT_NE(seen[0].properties.at(Binding::kJobIdProperty), seen[1].properties.at(Binding::kJobIdProperty));
}

TEST_F(AccessPoints, AJobWithoutARequestIsRefusedAndNothingRuns)
{
    auto* connector = new TestConnector(TestConnector::kServed);
    Binding::AccessPointImpl point(35, std::unique_ptr<Binding::Connector>(connector), nullptr);
    ASSERT_TRUE(ConnectIt(point).IsSuccess());
    const int connects = connector->connects;
    Common::Error e;
    Binding::Detail::SubmitRequest(e, point, nullptr);
    EXPECT_EQ(e.Code(), Binding::ErrorCode::kNoRequest);
    EXPECT_EQ(connector->connects, connects);
}

TEST_F(AccessPoints, ConnectFailsOnTheVersionReportsOfTheTable)
{
    SetVersionTimeout(200);
    struct Row {
        const char* what;
        TestConnector::Mode mode;
        uint8_t peerVersion;
        bool timeOut;
    } rows[] = {
        {"connectivity version 3", TestConnector::kRawReport, 3, false},
        {"no report, the peer leaves", TestConnector::kRawClosing, 1, false},
        {"no report, the peer stays", TestConnector::kRawSilent, 1, true},
    };
    for (const Row& r : rows) {
        Binding::AccessPointImpl point(35, std::unique_ptr<Binding::Connector>(new TestConnector(r.mode, r.peerVersion)),
                                       nullptr);
        Common::Error e = ConnectIt(point);
        EXPECT_EQ(e.Code(), Binding::ErrorCode::kConnectionNotEstablished) << r.what;
        if (r.timeOut) {
            // The cause is the time-out, not a version refusal.
            EXPECT_TRUE(e.FindCause(Binding::ErrorCode::kNoAcceptableVersion).IsSuccess()) << r.what;
            EXPECT_TRUE(e.FindCause(0xAF0002).IsFailure()) << r.what << ": "
                                                           << Common::WideToUtf8(Common::ErrorLongText(e));
        } else {
            EXPECT_TRUE(e.FindCause(Binding::ErrorCode::kNoAcceptableVersion).IsFailure())
                << r.what << ": " << Common::WideToUtf8(Common::ErrorLongText(e));
        }
    }
}

TEST_F(AccessPoints, ARefusalGetsOneMoreAttemptWithTheProvidersCredentials)
{
    struct Row {
        const char* what;
        bool holdsCredentials;
        int asked;
        int credentialsSet;
    } rows[] = {
        {"no credentials: the provider is asked once", false, 1, 1},
        {"credentials held: never asked", true, 0, 0},
    };
    for (const Row& r : rows) {
        auto* connector = new TestConnector(TestConnector::kServed);
        if (r.holdsCredentials) {
            connector->user = u"carol";
        }
        connector->server.Refuse(Common::Error(1, kEmptyToken));
        Provider provider;
        Binding::AccessPointImpl point(35, std::unique_ptr<Binding::Connector>(connector), &provider);
        Common::Error e = ConnectIt(point);
        EXPECT_EQ(e.Code(), kEmptyToken) << r.what;
        EXPECT_EQ(provider.asked, r.asked) << r.what;
        EXPECT_EQ(connector->credentialsSet, r.credentialsSet) << r.what;
        if (r.asked) {
            EXPECT_EQ(provider.askedFor, u"target") << r.what;
        }
        // Each attempt: the access point's connection and the schema call's.
        EXPECT_EQ(connector->connects, r.asked ? 4 : 2) << r.what;
    }
}

}  // namespace
