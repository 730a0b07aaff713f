#include "clients/disk/disk_manager.h"

#include "binding/component_info.h"
#include "binding/request_script.h"
#include "binding/testing/loopback.h"
#include "binding/testing/served_conversation.h"
#include "binding/testing/xml_query.h"
#include "clients/disk/testing/disk_fixture.h"
#include "clients/disk/testing/disk_manager_fake.h"
#include "clients/testing/called_component_info.h"
#include "common/base64.h"
#include "common/testing/latch.h"
#include "common/text.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"
#include "connectivity/connectivity_test_helpers.h"
#include "serialization/testing/packet_text.h"
#include "serialization/testing/state_fixture.h"
#include "serialization/xml/xml_packet.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace DiskManagement;
using namespace DiskTesting;
using BindingTesting::XPath;

std::vector<uint8_t> Bytes(const Connectivity::Packet& p)
{
    return std::vector<uint8_t>(p.Data(), p.Data() + p.Size());
}

// The parameters packet of a request, as it is recorded.
std::vector<uint8_t> RecordedParameters(Binding::Request& request)
{
    std::unique_ptr<Binding::RequestScript> script = Binding::RequestScript::FromRequest(request);
    return script->Parameters() ? Bytes(*script->Parameters()) : std::vector<uint8_t>();
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class DiskManagerClient : public SerializationTesting::StateFixture {};

TEST(DiskManagerInfo, DeclaresTwentyMethodsAndVersionsOneToThree)
{
    ClientsTesting::ExpectCalledComponentInfo<149>(20, 3);

    Binding::Detail::MethodDescriptor d = PerformDescriptor();
    EXPECT_EQ(d.ComponentId, 149u);
    EXPECT_EQ(d.MethodId, 10u);
    EXPECT_EQ(d.ComponentName, "DiskManager");
    EXPECT_EQ(d.MethodName, "Perform");
    EXPECT_EQ(d.HighestVersion, 3u);
    EXPECT_EQ(d.LowestVersion, 1u);
    EXPECT_FALSE(d.IsVersionSelected());
}

// The parameters packet of "Perform" over a small view, laid out by hand; @E@ stands for
// the password-field form of the empty text.
const char kPerformGolden[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<XML_SERIALIZER>
  <request_DiskManager_Perform>
    <task>
      <shared_ptr>
        <raw_ptr>
          <ptr_mark>1</ptr_mark>
          <ptr_value version="3">
            <Script>s</Script>
            <SourceArchiveUri>file:///a</SourceArchiveUri>
            <Target>
              <shared_ptr>
                <raw_ptr>
                  <ptr_mark>0</ptr_mark>
                </raw_ptr>
              </shared_ptr>
            </Target>
            <Source>
              <shared_ptr>
                <raw_ptr>
                  <ptr_mark>0</ptr_mark>
                </raw_ptr>
              </shared_ptr>
            </Source>
            <ID>5</ID>
            <CryptoInformation>AQID</CryptoInformation>
            <Password>@E@</Password>
            <LoginCredentials>
              <UserName>u</UserName>
              <Password>@E@</Password>
            </LoginCredentials>
            <VerifyBefore>1</VerifyBefore>
            <VerifyAfter>0</VerifyAfter>
            <TargetIdentifier>
              <ID>0</ID>
              <ArchiveUri/>
              <Password>@E@</Password>
              <LoginCredentials>
                <UserName/>
                <Password>@E@</Password>
              </LoginCredentials>
            </TargetIdentifier>
          </ptr_value>
        </raw_ptr>
      </shared_ptr>
    </task>
  </request_DiskManager_Perform>
</XML_SERIALIZER>
)";

TEST_F(DiskManagerClient, ThePerformRequestCarriesTheViewInThePointerForm)
{
    auto view = boost::make_shared<View>();
    view->Script = "s";
    view->SourceArchiveUri = u"file:///a";
    view->ID = 5;
    view->CryptoInformation = {1, 2, 3};
    view->LoginCredentials.UserName = u"u";
    view->VerifyBefore = true;
    std::unique_ptr<Binding::Request> request = MakePerformRequest(view);
    EXPECT_EQ(request->GetComponentId(), 149u);

    std::vector<uint8_t> parameters = RecordedParameters(*request);
    const std::string empty = Common::WideToUtf8(Serialization::EncodePassword(u""));
    const std::string expected = "\xEF\xBB\xBF" + SerializationTesting::Crlf(Replace(kPerformGolden, "@E@", empty));
    EXPECT_EQ(SerializationTesting::Text(parameters), expected);
    EXPECT_TRUE(BindingTesting::WellFormed(parameters));
    // The caller's view is one more owner's, unchanged.
    EXPECT_EQ(view->Password, u"");
    EXPECT_GE(view.use_count(), 2);
}

TEST_F(DiskManagerClient, ANullViewWritesMarkZeroAndNoValue)
{
    std::unique_ptr<Binding::Request> request = MakePerformRequest(nullptr);
    std::vector<uint8_t> parameters = RecordedParameters(*request);
    const std::string raw = "/XML_SERIALIZER/request_DiskManager_Perform/task/shared_ptr/raw_ptr";
    EXPECT_EQ(XPath(parameters, "string(" + raw + "/ptr_mark)").value, "0");
    EXPECT_EQ(XPath(parameters, "count(" + raw + "/*)").value, "1");
    EXPECT_EQ(XPath(parameters, "count(//ptr_value)").value, "0");
}

// A reply body of "Perform", laid out by hand: the result (Base64 of its byte form) and
// then whatever the peer sends as "task".
std::vector<uint8_t> ReplyBody(const Common::Error& result, const std::string& task)
{
    std::vector<uint8_t> error;
    result.Serialize(error);
    const std::string body = "<XML_SERIALIZER><reply_DiskManager_Perform><result>" + Common::Base64Encode(error) +
                             "</result>" + task + "</reply_DiskManager_Perform></XML_SERIALIZER>";
    return std::vector<uint8_t>(body.begin(), body.end());
}

TEST_F(DiskManagerClient, ASuccessfulReplyMustCarryAWellFormedTaskWhichLeavesTheCallersViewAlone)
{
    // A view without the fields that its version 3 requires after "Script".
    const std::string malformed = "<task><shared_ptr><raw_ptr><ptr_mark>1</ptr_mark>"
                                  "<ptr_value version=\"3\"><Script>only this</Script></ptr_value></raw_ptr>"
                                  "</shared_ptr></task>";
    const std::string nullTask = "<task><shared_ptr><raw_ptr><ptr_mark>0</ptr_mark></raw_ptr></shared_ptr></task>";
    std::string wholeTask;
    {
        // The view as a disk manager sends one back: another script, the same form.
        auto replied = MakeView();
        replied->Script = "changed by the disk manager";
        const std::string packet = SerializationTesting::Text(RecordedParameters(*MakePerformRequest(replied)));
        const size_t from = packet.find("<task>");
        const size_t to = packet.find("</task>");
        ASSERT_NE(to, std::string::npos);
        wholeTask = packet.substr(from, to + 7 - from);
    }
    const Common::Error failure(0x33, 0x00950005, "no space");
    struct Case {
        const char* what;
        Common::Error result;
        std::string task;
        bool fails;  // with the deserializer's error
    } cases[] = {
        {"success and a null view", Common::Error(), nullTask, false},
        {"success and a whole view", Common::Error(), wholeTask, false},
        {"success and a malformed view", Common::Error(), malformed, true},
        {"success and no view", Common::Error(), "", true},
        {"success and another field in its place", Common::Error(), "<other>1</other>" + nullTask, true},
        {"a failure: the view is not read", failure, malformed, false},
    };
    for (const Case& c : cases) {
        auto view = MakeView();
        std::unique_ptr<Binding::Request> request = MakePerformRequest(view);
        request->SetSelectedVersion(3);
        Common::Error result(9, 9);
        request->ReadReply(result, *BindingTesting::MakeReply(c.result, ReplyBody(c.result, c.task)));
        if (c.fails) {
            EXPECT_TRUE(result.IsFailure()) << c.what;
            EXPECT_NE(result.Code(), 9u) << c.what;
        } else {
            EXPECT_EQ(result.Code(), c.result.Code()) << c.what << ": " << Common::WideToUtf8(Common::ErrorLongText(result));
        }
        EXPECT_EQ(FirstDifference(*view, *MakeView()), "") << c.what;
    }
}

// ---- a recorded call served over a real socket --------------------------------------------

// The serving end of a conversation: each request goes through the fake's stub as a
// dispatcher would run it, and the routine's outcome is the reply.
class ServingSide : public Communication::ConversationHandler {
public:
    explicit ServingSide(DiskManagerFake& fake) : m_stub(fake) {}

    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        BindingTesting::Served s = BindingTesting::Serve(m_stub, request);
        {
            std::lock_guard<std::mutex> hold(lock);
            parameters = s.parameters;
            interfaceVersion = s.interfaceVersion;
        }
        std::unique_ptr<Communication::ReplyMessage> reply = Communication::CreateMessageFactory()->CreateReply(
            s.handler->result, s.handler->body.data(), s.handler->body.size());
        conversation->SendReply(*reply, number);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}

    std::mutex lock;
    std::vector<uint8_t> parameters;
    uint64_t interfaceVersion = 0;

private:
    DiskManagerFakeStub m_stub;
};

// Two conversations over a socket pair: the caller's and the disk manager's.
struct Connected {
    DiskManagerFake fake;
    ServingSide serving{fake};
    std::unique_ptr<Communication::Conversation> server, client;
    // Set when each side's socket is destroyed, which is once its reader has been joined.
    std::shared_ptr<CommonTesting::Latch> serverGone = std::make_shared<CommonTesting::Latch>();
    std::shared_ptr<CommonTesting::Latch> clientGone = std::make_shared<CommonTesting::Latch>();

    Connected()
    {
        std::unique_ptr<Network::StreamSocket> a, b;
        ConnectivityTest::SocketPair(a, b);
        a.reset(new ConnectivityTest::SignallingSocket(std::move(a), serverGone));
        b.reset(new ConnectivityTest::SignallingSocket(std::move(b), clientGone));
        Common::Error result;
        std::unique_ptr<Connectivity::Connection> serverEnd, clientEnd;
        uint64_t session = 1;
        Connectivity::CreateServerStreamSocketConnection(result, std::move(a), Connectivity::ConnectionInfo(),
                                                         &session, serverEnd);
        EXPECT_TRUE(result.IsSuccess());
        Connectivity::CreateClientStreamSocketConnection(result, std::move(b), ConnectivityTest::ClientPresentation(),
                                                         clientEnd);
        EXPECT_TRUE(result.IsSuccess());
        server = Communication::CreateConversation(std::move(serverEnd), &serving, nullptr, 0);
        client = Communication::CreateConversation(std::move(clientEnd), nullptr, nullptr, 2);
    }
    // Both readers are joined before the test ends, so that no thread of ours outlives it.
    ~Connected()
    {
        client->Close();
        client.reset();
        server->SetHandler(nullptr);
        server.reset();
        EXPECT_TRUE(clientGone->Wait()) << "the caller's reader was not joined within 10 s";
        EXPECT_TRUE(serverGone->Wait()) << "the disk manager's reader was not joined within 10 s";
    }

    // Sends the request and gives the result the caller reads from the reply.
    Common::Error Call(Binding::Request& request)
    {
        auto waiter = boost::make_shared<BindingTesting::ReplyReader>(request);
        EXPECT_NE(client->SendRequest(request.GetMessage(), waiter, nullptr), 0u);
        Common::Error result(1, 1);
        EXPECT_TRUE(waiter->Wait(result)) << "no reply within 10 s";
        return result;
    }
};

// A task keeps its script as a record and turns it back into a request when it runs.
std::unique_ptr<Binding::Request> StoredAndLoaded(Binding::Request& request)
{
    std::unique_ptr<Binding::RequestScript> script = Binding::RequestScript::FromRequest(request);
    auto w = Serialization::CreateXMLPacketSerializer(0);
    script->Serialize(*w);
    std::vector<uint8_t> record = w->GetOutput();
    Binding::RequestScript loaded;
    auto d = Serialization::CreateXMLPacketDeserializer(record.data(), static_cast<uint32_t>(record.size()), 0);
    loaded.Deserialize(*d);
    std::unique_ptr<Binding::Request> again = Binding::RequestScript::ToRequest(loaded);
    again->SetSelectedVersion(3);
    return again;
}

TEST_F(DiskManagerClient, ARecordedPerformReachesTheDiskManagerWithTheSameTree)
{
    Connected c;
    boost::shared_ptr<View> view = MakeView();
    std::unique_ptr<Binding::Request> built = MakePerformRequest(view);
    const std::vector<uint8_t> recorded = RecordedParameters(*built);
    std::unique_ptr<Binding::Request> request = StoredAndLoaded(*built);

    EXPECT_TRUE(c.Call(*request).IsSuccess());
    std::vector<boost::shared_ptr<View>> views = c.fake.Views();
    ASSERT_EQ(views.size(), 1u);
    ASSERT_TRUE(views[0]);
    EXPECT_EQ(FirstDifference(*view, *views[0]), "");
    std::lock_guard<std::mutex> hold(c.serving.lock);
    EXPECT_EQ(c.serving.parameters, recorded);
    EXPECT_EQ(c.serving.interfaceVersion, 3u);
}

TEST_F(DiskManagerClient, AnErrorTheDiskManagerAnswersIsTheCallsResult)
{
    Connected c;
    c.fake.SetResult(Common::Error(0x44, 0x00950007, "the target disk is too small"));
    std::unique_ptr<Binding::Request> built = MakePerformRequest(MakeView());
    std::unique_ptr<Binding::Request> request = StoredAndLoaded(*built);
    Common::Error result = c.Call(*request);
    EXPECT_EQ(result.Code(), 0x00950007u);
    EXPECT_EQ(result.Text(), u"the target disk is too small");

    // A null view travels too, and the peer sees none.
    c.fake.SetResult(Common::Error());
    std::unique_ptr<Binding::Request> none = MakePerformRequest(nullptr);
    EXPECT_TRUE(c.Call(*StoredAndLoaded(*none)).IsSuccess());
    ASSERT_EQ(c.fake.Views().size(), 2u);
    EXPECT_FALSE(c.fake.Views()[1]);
}

}  // namespace
