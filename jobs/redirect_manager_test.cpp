// The redirect manager in process: the target record as the wire carries it (checked by
// xmllint), the recorded RemoteLaunch request, the stub's method table, the initialisation
// without its managers, the address made of a target, and the errors of a launch that
// cannot start (no context, no recorded request, a target that cannot be reached).
#include "jobs/redirect_manager_impl.h"

#include "binding/request_script.h"
#include "binding/testing/xml_query.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "core/dispatch/testing/fake_context.h"
#include "events/testing/recording_event_manager.h"
#include "security/testing/accepting_security_manager.h"
#include "serialization/testing/packet_text.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace RedirectManagement;
using DispatchTesting::FakeContext;
using DispatchTesting::RunningFor;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

std::vector<uint8_t> PacketOf(const Target& target)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlNoIndent);
    Serialization::SaveField(*s, "target", target);
    return s->GetOutput();
}

Target ReadTarget(const std::vector<uint8_t>& packet)
{
    auto d = Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
    Target target;
    Serialization::LoadField(*d, "target", target);
    return target;
}

std::string Query(const std::vector<uint8_t>& packet, const std::string& expression)
{
    BindingTesting::XPathResult r = BindingTesting::XPath(packet, expression);
    EXPECT_EQ(r.status, 0) << expression;
    return r.value;
}

// A script of another kind than a recorded request.
class ProgramScript : public Core::Script {
public:
    void Serialize(Serialization::Serializer&) const override {}
    void Deserialize(Serialization::Deserializer&) override {}
    uint32_t GetClassID() const override { return 1; }
    uint32_t GetScriptKind() const override { return Core::kScheduleScriptKind; }
};

SecurityManagement::CertificateWithKey Item(uint8_t n)
{
    SecurityManagement::CertificateWithKey item;
    item.Body = {0x30, 0x82, n, 0x01};
    item.Key = {0x4B, 0x45, 0x59, n};
    return item;
}

TEST(TargetRecord, AnAbsentCredentialPairAndCertificateAreNull)
{
    Target target;
    target.Address = u"agent.test:9876";
    target.ServiceID = 35;
    const std::vector<uint8_t> packet = PacketOf(target);
    const std::string t = "/XML_SERIALIZER/target";
    EXPECT_EQ(Query(packet, "count(" + t + "/*)"), "4");
    EXPECT_EQ(Query(packet, "name(" + t + "/*[1])"), "Address");
    EXPECT_EQ(Query(packet, "name(" + t + "/*[2])"), "Credentials");
    EXPECT_EQ(Query(packet, "name(" + t + "/*[3])"), "ServiceID");
    EXPECT_EQ(Query(packet, "name(" + t + "/*[4])"), "Certificate");
    EXPECT_EQ(Query(packet, "string(" + t + "/Address)"), "agent.test:9876");
    EXPECT_EQ(Query(packet, "string(" + t + "/Credentials/optional_type/is_null)"), "1");
    EXPECT_EQ(Query(packet, "count(" + t + "/Credentials/optional_type/value)"), "0");
    EXPECT_EQ(Query(packet, "string(" + t + "/ServiceID)"), "35");
    EXPECT_EQ(Query(packet, "string(" + t + "/Certificate/optional_type/is_null)"), "1");
    EXPECT_EQ(Query(packet, "count(" + t + "/Certificate/optional_type/value)"), "0");
    const Target back = ReadTarget(packet);
    EXPECT_TRUE(back == target);
    EXPECT_TRUE(back.Credentials.IsNull());
    EXPECT_TRUE(back.Certificate.IsNull());
}

TEST(TargetRecord, CredentialsAndCertificatesTravelEnciphered)
{
    Target target;
    target.Address = u"агент.test";
    target.Credentials.Set(Common::Credentials{u"alice", u"secret"});
    target.ServiceID = 35;
    target.Certificate.Set(CertificateList{Item(1), Item(2)});
    const std::vector<uint8_t> packet = PacketOf(target);
    const std::string t = "/XML_SERIALIZER/target";
    EXPECT_EQ(Query(packet, "string(" + t + "/Credentials/optional_type/is_null)"), "0");
    EXPECT_EQ(Query(packet, "string(" + t + "/Credentials/optional_type/value/UserName)"), "alice");
    const std::string password = Query(packet, "string(" + t + "/Credentials/optional_type/value/Password)");
    EXPECT_FALSE(password.empty());
    EXPECT_EQ(password.find("secret"), std::string::npos);
    const std::string items = t + "/Certificate/optional_type/value/vector/item";
    EXPECT_EQ(Query(packet, "count(" + items + ")"), "2");
    // The key is not its clear bytes ("KEY\x01" is S0VZAQ== in Base64).
    const std::string key = Query(packet, "string(" + items + "[1]/Key)");
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(key.find("S0VZAQ"), std::string::npos);
    EXPECT_EQ(Query(packet, "string(" + items + "[2]/Body)"), "MIICAQ==");
    const Target back = ReadTarget(packet);
    EXPECT_TRUE(back == target);
    ASSERT_TRUE(back.Certificate.HasValue());
    EXPECT_EQ(back.Certificate.Value()[1].Key, Item(2).Key);
    EXPECT_EQ(back.Credentials.Value().Password, u"secret");
}

TEST(TargetRecord, EveryFieldIsRequired)
{
    Target target;
    target.Address = u"agent.test";
    target.ServiceID = 7;
    const std::string whole = SerializationTesting::WriteIn([&](Serialization::Serializer& s) { target.Save(s); });
    const std::string cuts[] = {"<Address>agent.test</Address>", "<ServiceID>7</ServiceID>"};
    for (const std::string& cut : cuts) {
        std::string inner = whole;
        const size_t at = inner.find(cut);
        ASSERT_NE(at, std::string::npos) << whole;
        inner.erase(at, cut.size());
        Target read;
        read.Address = u"before";
        bool threw = false;
        try {
            SerializationTesting::ReadIn(inner, 0, [&](Serialization::Deserializer& d) { read.Load(d); });
        } catch (const Common::Error&) {
            threw = true;
        }
        EXPECT_TRUE(threw) << cut;
        EXPECT_EQ(read.Address, u"before") << cut;
    }
}

TEST(RemoteLaunchRequest, IsRecordedWithVersionsTwoAndOne)
{
    Target target;
    target.Address = u"agent.test";
    Core::ScriptPtr script(new ProgramScript);
    std::unique_ptr<Binding::Request> request = RequestRemoteLaunch(target, script);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetComponentId(), 219u);
    EXPECT_EQ(request->GetHighestVersion(), 2u);
    EXPECT_EQ(request->GetLowestVersion(), 1u);
    std::unique_ptr<Binding::RequestScript> recorded = Binding::RequestScript::FromRequest(*request);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->Descriptor().ComponentName, "RedirectManager");
    EXPECT_EQ(recorded->Descriptor().MethodId, 1u);
    EXPECT_EQ(recorded->Descriptor().MethodName, "RemoteLaunch");
    EXPECT_EQ(recorded->GetHighestVersion(), 2u);
    EXPECT_EQ(recorded->GetLowestVersion(), 1u);
    ASSERT_TRUE(recorded->Parameters());
}

TEST(RedirectStub, OnlyMethodOneIsServed)
{
    RedirectManagerImpl manager;
    RedirectManagerComponentStub stub(&manager);
    const Core::ComponentInfo& info = stub.GetComponentInfo();
    EXPECT_EQ(info.GetComponentId(), 219u);
    EXPECT_EQ(info.GetHighestVersion(), 2u);
    EXPECT_EQ(info.GetLowestVersion(), 1u);
    Common::Error result;
    uint64_t entry = 0;
    info.GetMethodInfo(result, 2, entry);
    EXPECT_EQ(result.Code(), 0xB9000Cu);
    std::unique_ptr<Core::Routine> routine;
    try {
        stub.CreateRoutine(routine, 2, nullptr, 0, 2, boost::weak_ptr<Core::CompletionHandler>());
        ADD_FAILURE() << "method 2 was served";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0xAD000Bu);
    }
    EXPECT_EQ(manager.Find<RedirectManager>(), static_cast<RedirectManager*>(&manager));
}

// ---- the component and its launch ---------------------------------------------------------

typedef EventsTesting::RecordingEventManager RecordingEvents;

typedef SecurityTesting::AcceptingSecurityManager AnySecurity;

// A component that answers one interface.
template <class I>
class Holder : public ComponentManagement::Component {
public:
    Holder(uint32_t number, I* held) : m_number(number) { Register<I>(held); }
    uint32_t GetNumber() const override { return m_number; }
    std::string GetName() const override { return "held"; }
    uint64_t GetInterfaceVersion() const override { return 1; }

private:
    uint32_t m_number;
};

class Components : public ComponentManagement::ComponentManager {
public:
    ComponentManagement::Component* GetComponent(uint32_t number) override
    {
        for (auto& c : held)
            if (c->GetNumber() == number)
                return c.get();
        return nullptr;
    }
    std::vector<uint32_t> GetComponentNumbers() override { return {}; }
    void RegisterComponent(std::unique_ptr<ComponentManagement::Component>) override {}
    void RequireComponent(uint32_t, uint32_t) override {}
    void ForEachComponent(ComponentManagement::ComponentWalker&) override {}
    std::vector<std::unique_ptr<ComponentManagement::Component>> held;
};

std::string ManagerParameter(const Common::Error& e)
{
    std::u16string which;
    return e.GetStringParameter("Manager", which) ? Common::WideToUtf8(which) : "(none)";
}

TEST(RedirectManagerStart, NeedsTheEventAndSecurityManagers)
{
    RecordingEvents events;
    AnySecurity security;
    const struct {
        bool withEvents, withSecurity, withManager;
        const char* missing;
    } cases[] = {
        {true, true, false, "ComponentManager"},
        {false, true, true, "EventManager"},
        {true, false, true, "SecurityManager"},
        {true, true, true, ""},
    };
    for (const auto& c : cases) {
        Components manager;
        if (c.withEvents)
            manager.held.emplace_back(new Holder<EventManagement::EventManager>(132, &events));
        if (c.withSecurity)
            manager.held.emplace_back(new Holder<SecurityManagement::SecurityManager>(205, &security));
        RedirectManagerImpl redirect;
        try {
            redirect.Initialize(c.withManager ? &manager : nullptr);
            EXPECT_STREQ(c.missing, "");
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), ErrorCode::kNoManager) << c.missing;
            uint32_t text = 0;
            EXPECT_TRUE(e.CatalogueNumber(text));
            EXPECT_EQ(text, 714u);
            EXPECT_EQ(ManagerParameter(e), c.missing);
        }
    }
}

// An access point that refuses every job; `asked` tells whether it was asked with a request.
class RefusingPoint : public Binding::AccessPoint {
public:
    explicit RefusingPoint(bool& asked) : m_asked(asked) {}
    void CreateJob(Common::Error& result, std::unique_ptr<Binding::Request> request,
                   std::unique_ptr<JobManagement::Job>&) override
    {
        m_asked = request != nullptr;
        result = Common::Error(0x00EE000100000001ull, 0x00EE0001, "no jobs here");
    }
    const Core::User& GetConnectedUser() override { return m_user; }
    uint32_t GetId() override { return 1; }
    uint32_t GetServiceKind() override { return 35; }
    void GetAddress(Binding::ConnectorAddress&) override {}
    void GetInterfaces(Common::Error& result, Binding::InterfaceList&) override { result = Common::Error(); }
    void GetInterfaceVersions(Common::Error& result, uint32_t, uint32_t&, uint32_t&) override
    {
        result = Common::Error();
    }
private:
    bool& m_asked;
    Core::User m_user;
};

class Launches : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_components.held.emplace_back(new Holder<EventManagement::EventManager>(132, &m_events));
        m_components.held.emplace_back(new Holder<SecurityManagement::SecurityManager>(205, &m_security));
        m_redirect.reset(new RedirectManagerImpl([this](const Binding::BrowseTarget& address, uint32_t service,
                                                        Binding::AccessPoint::StatusHandler* handler,
                                                        std::unique_ptr<Binding::AccessPoint>& point) {
            seenHost = address.host;
            seenService = service;
            if (reportError.IsFailure() && handler)
                handler->OnError(nullptr, reportError);
            if (connectError.IsFailure())
                return connectError;
            point.reset(new RefusingPoint(jobAsked));
            return Common::Error();
        }));
        m_redirect->Initialize(&m_components);
    }
    static Core::ScriptPtr Recorded()
    {
        std::unique_ptr<Binding::Request> request =
            Binding::Detail::MakeRequest<>(Binding::Detail::MethodDescriptor(993, 1, "TestLaunch", "Run", 1, 1));
        return Core::ScriptPtr(Binding::RequestScript::FromRequest(*request).release());
    }
    Common::Error Launch(const Core::ScriptPtr& script)
    {
        FakeContext context;
        RunningFor running(&context);
        Target target;
        target.Address = u"агент.test";
        target.ServiceID = 35;
        return m_redirect->RemoteLaunch(target, script);
    }

    RecordingEvents m_events;
    AnySecurity m_security;
    Components m_components;
    std::unique_ptr<RedirectManagerImpl> m_redirect;
    bool jobAsked = false;
    Common::Error connectError;
    Common::Error reportError;
    std::string seenHost;
    uint32_t seenService = 0;
};

TEST_F(Launches, WithoutAnOperationalContextNothingIsTried)
{
    const Common::Error e = m_redirect->RemoteLaunch(Target(), Recorded());
    EXPECT_EQ(e.Code(), ErrorCode::kNoOperationalContext);
    uint32_t text = 0;
    EXPECT_TRUE(e.CatalogueNumber(text));
    EXPECT_EQ(text, 609u);
    EXPECT_EQ(seenService, 0u);
}

TEST_F(Launches, OnlyARecordedRequestIsLaunched)
{
    for (const Core::ScriptPtr& script : {Core::ScriptPtr(), Core::ScriptPtr(new ProgramScript)}) {
        const Common::Error e = Launch(script);
        EXPECT_EQ(e.Code(), ErrorCode::kBadParameter);
        std::u16string which;
        EXPECT_TRUE(e.GetStringParameter("Parameter", which));
        EXPECT_EQ(which, u"Script");
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(text, 695u);
    }
    EXPECT_EQ(seenService, 0u);
}

TEST_F(Launches, AFailureOnTheWayIsTheReasonOfTheLaunchError)
{
    const Common::Error refused(0x00EE000100000002ull, 0x00EE0002, "connection refused");
    const struct {
        const char* what;
        Common::Error connect, report;
        uint32_t reason;
        bool jobAsked;
    } cases[] = {
        {"the binder fails", refused, Common::Error(), 0x00EE0002, false},
        {"the access point reports an error", Common::Error(), refused, 0x00EE0002, false},
        {"the target takes no job", Common::Error(), Common::Error(), 0x00EE0001, true},
    };
    for (const auto& c : cases) {
        connectError = c.connect;
        reportError = c.report;
        jobAsked = false;
        const Common::Error e = Launch(Recorded());
        EXPECT_EQ(e.Code(), ErrorCode::kLaunchFailed) << c.what;
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(text, 811u);
        EXPECT_EQ(e.Reason().Code(), c.reason) << c.what << ": " << Describe(e);
        EXPECT_EQ(jobAsked, c.jobAsked) << c.what;
        // The address as UTF-8, to the service of the target.
        EXPECT_EQ(seenHost, "агент.test") << c.what;
        EXPECT_EQ(seenService, 35u) << c.what;
    }
}

// ---- the address of a target ---------------------------------------------------------------

TEST(TargetAddress, CredentialsAndTheCertificateGoIntoTheAddress)
{
    CommonTesting::TempDir dir("redirect-cert-");
    ASSERT_TRUE(dir.Made());
    const std::string d = dir.Path();
    ASSERT_EQ(std::system(("cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                                        "-days 2 -subj '/CN=client.test' >/dev/null 2>&1 && "
                                        "openssl x509 -in c.pem -outform DER -out c.der && "
                                        "openssl pkey -in k.pem -outform DER -out k.der")
                              .c_str()),
              0);
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    SecurityManagement::CertificateWithKey item;
    item.Body = bytes(d + "/c.der");
    item.Key = bytes(d + "/k.der");

    Target target;
    target.Address = u"агент.test:9876";
    target.Credentials.Set(Common::Credentials{u"alice", u"secret"});
    target.ServiceID = 35;
    target.Certificate.Set(CertificateList{item});
    const Binding::BrowseTarget address = AddressOf(target);
    EXPECT_EQ(address.host, "агент.test:9876");
    EXPECT_EQ(address.user, u"alice");
    EXPECT_EQ(address.password, u"secret");
    ASSERT_EQ(address.clientObjects.count(35), 1u);
    EXPECT_TRUE(address.clientObjects.at(35)->Leaf());

    // An empty list is no certificate; one that does not parse fails the launch.
    target.Certificate.Set(CertificateList{});
    target.Credentials.Reset();
    const Binding::BrowseTarget plain = AddressOf(target);
    EXPECT_TRUE(plain.clientObjects.empty());
    EXPECT_TRUE(plain.user.empty());
    target.Certificate.Set(CertificateList{Item(1)});
    EXPECT_THROW(AddressOf(target), Common::Error);
}

}  // namespace
