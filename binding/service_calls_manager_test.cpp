// The service-calls proxy against the real stub of component 198 over a socket
// conversation: what travels as "info", what comes back, and what a failure leaves.
#include "binding/service_calls_manager.h"

#include "binding/testing/served_conversation.h"
#include "binding/testing/xml_query.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

using BindingTesting::ServedConversation;
using Core::User;

User MakeUser(const std::u16string& uid, const std::u16string& name)
{
    User u;
    u.UID = uid;
    u.Name = name;
    return u;
}

// The serving side's component: keeps what arrived and answers with its user or error.
class FixedUser : public Core::ServiceCallsManager {
public:
    Common::Error GetConnectedUserInfo(User& info) override
    {
        std::lock_guard<std::mutex> hold(lock);
        arrived = info;
        if (answer.IsFailure())
            return answer;
        info = user;
        return Common::Error();
    }

    std::mutex lock;
    User user = MakeUser(u"S-1-22-1-1000", u"backup@HOST");
    Common::Error answer;
    User arrived;
};

struct Served {
    FixedUser component;
    Core::ServiceCallsManagerComponentStub stub{&component};
    ServedConversation conversation;
    Served() { conversation.server.Add(Core::kServiceCallsManagerId, &stub); }
};

TEST(ServiceCallsManagerProxy, SendsTheCallersRecordAsInfoAndTakesTheAnswer)
{
    Served s;
    Core::ServiceCallsManager_Proxy proxy(s.conversation.sender);
    User user = MakeUser(u"S-old", u"before");

    Common::Error result = proxy.GetConnectedUserInfo(user);

    ASSERT_TRUE(result.IsSuccess()) << std::hex << result.Code();
    EXPECT_EQ(user, MakeUser(u"S-1-22-1-1000", u"backup@HOST"));
    EXPECT_EQ(s.component.arrived, MakeUser(u"S-old", u"before")) << "mode 0 sends the record too";
    std::vector<BindingTesting::SeenRequest> seen = s.conversation.server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].componentId, 198u);
    EXPECT_EQ(seen[0].methodId, 1u);
    EXPECT_EQ(seen[0].interfaceVersion, 1u);
    // Read by xmllint: the record's two fields under "info", "Name" first.
    const std::vector<uint8_t> packet(seen[0].parameters.begin(), seen[0].parameters.end());
    const std::string info = "/XML_SERIALIZER/request_ServiceCallsManager_GetConnectedUserInfo/info";
    struct Query {
        std::string expression, value;
    } queries[] = {
        {"count(" + info + "/*)", "2"},
        {"name(" + info + "/*[1])", "Name"},
        {"string(" + info + "/Name)", "before"},
        {"name(" + info + "/*[2])", "UID"},
        {"string(" + info + "/UID)", "S-old"},
    };
    for (const Query& q : queries) {
        BindingTesting::XPathResult r = BindingTesting::XPath(packet, q.expression);
        EXPECT_EQ(r.status, 0) << q.expression;
        EXPECT_EQ(r.value, q.value) << q.expression;
    }
}

TEST(ServiceCallsManagerProxy, AFailedCallLeavesTheRecordAsItWas)
{
    struct Case {
        const char* what;
        Common::Error answer;   // the component's
        Common::Error refusal;  // the serving side's, before the component
        bool withStub;
        uint32_t code;
    } cases[] = {
        {"the component fails", Common::Error(7, 0xB90006), Common::Error(), true, 0xB90006},
        {"the request is refused", Common::Error(), Common::Error(7, 0xAF0006), true, 0xAF0006},
        {"no component 198", Common::Error(), Common::Error(), false, 0xB90003},
    };
    for (const Case& c : cases) {
        FixedUser component;
        component.answer = c.answer;
        Core::ServiceCallsManagerComponentStub stub(&component);
        ServedConversation conversation;
        if (c.withStub)
            conversation.server.Add(Core::kServiceCallsManagerId, &stub);
        conversation.server.Refuse(c.refusal);
        Core::ServiceCallsManager_Proxy proxy(conversation.sender);
        User user = MakeUser(u"S-old", u"before");
        EXPECT_EQ(proxy.GetConnectedUserInfo(user).Code(), c.code) << c.what;
        EXPECT_EQ(user, MakeUser(u"S-old", u"before")) << c.what;
    }
}

TEST(ServiceCallsManagerProxy, WithoutASenderFailsAndSendsNothing)
{
    Core::ServiceCallsManager_Proxy proxy{boost::shared_ptr<Binding::RequestSender>()};
    User user = MakeUser(u"S-old", u"before");
    EXPECT_EQ(proxy.GetConnectedUserInfo(user).Code(), 0xAD0001u);
    EXPECT_EQ(user, MakeUser(u"S-old", u"before"));
}

// A sender that counts what reaches it.
class CountingSender : public Binding::RequestSender {
public:
    void Submit(Common::Error& result, std::unique_ptr<Binding::Request>) override
    {
        ++submitted;
        result = Common::Error();
    }
    int submitted = 0;
};

TEST(SubmitThrough, AnErrorWhileBuildingIsTheResultAndNothingIsSent)
{
    CountingSender sender;
    Common::Error result = Binding::Detail::SubmitThrough(&sender, 1, []() -> std::unique_ptr<Binding::Request> {
        throw Common::Error(2, 0xAD0017);
    });
    EXPECT_EQ(result.Code(), 0xAD0017u);
    EXPECT_EQ(sender.submitted, 0);

    result = Binding::Detail::SubmitThrough(&sender, 1, [] {
        return Binding::Detail::MakeRequest<>(Binding::Detail::MethodDescriptor(17, 1, "A", "B", 1, 1));
    });
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(sender.submitted, 1);
}

TEST(ServiceCallsManagerStub, AnswersOnlyMethodOne)
{
    FixedUser component;
    Core::ServiceCallsManagerComponentStub stub(&component);
    EXPECT_EQ(stub.GetComponentInfo().GetComponentId(), 198u);
    for (uint32_t method : {0u, 2u}) {
        BindingTesting::RoutineAttempt a = BindingTesting::TryCreateRoutine(stub, method, {}, 1);
        EXPECT_EQ(a.code, 0xAD000Bu) << method;
        EXPECT_FALSE(a.made) << method;
    }
}

}  // namespace
