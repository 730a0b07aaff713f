// The service-manager proxy against the real stub of component 221 over a socket
// conversation.
#include "binding/service_manager_proxy.h"

#include "binding/testing/served_conversation.h"
#include "binding/testing/interface_info.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using BindingTesting::Info;
using BindingTesting::ServedConversation;
using ServiceManagement::InterfaceInfo;

class Schema : public ServiceManagement::ServiceManager {
public:
    Common::Error GetServiceSchema(std::vector<InterfaceInfo>& schema) const override
    {
        std::lock_guard<std::mutex> hold(lock);
        arrived = schema;
        if (answer.IsFailure())
            return answer;
        schema = served;
        return Common::Error();
    }

    mutable std::mutex lock;
    std::vector<InterfaceInfo> served = {Info(221, 2, 1, 0), Info(145, 3, 1, 0), Info(4242, 5, 2, 1)};
    Common::Error answer;
    mutable std::vector<InterfaceInfo> arrived;
};

TEST(ServiceManagerProxy, FillsTheListWithTheServedInterfacesFeaturesIncluded)
{
    Schema component;
    ServiceManagement::ServiceManagerComponentStub stub(&component);
    ServedConversation conversation;
    conversation.server.Add(ServiceManagement::kServiceManagerId, &stub);
    ServiceManagement::ServiceManager_Proxy proxy(conversation.sender);

    std::vector<InterfaceInfo> list = {Info(221, 1, 1, 0)};
    Common::Error result = proxy.GetServiceSchema(list);

    ASSERT_TRUE(result.IsSuccess()) << std::hex << result.Code();
    EXPECT_EQ(list, component.served);
    EXPECT_EQ(component.arrived, std::vector<InterfaceInfo>{Info(221, 1, 1, 0)}) << "mode 0 sends the list too";
    std::vector<BindingTesting::SeenRequest> seen = conversation.server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].componentId, 221u);
    EXPECT_EQ(seen[0].methodId, 1u);
    EXPECT_EQ(seen[0].interfaceVersion, 2u) << "the version that carries Features";
}

TEST(ServiceManagerProxy, AFailedCallLeavesTheListAsItWas)
{
    Schema component;
    component.answer = Common::Error(3, 0xB90003);
    ServiceManagement::ServiceManagerComponentStub stub(&component);
    ServedConversation conversation;
    conversation.server.Add(ServiceManagement::kServiceManagerId, &stub);
    ServiceManagement::ServiceManager_Proxy proxy(conversation.sender);

    std::vector<InterfaceInfo> list = {Info(221, 1, 1, 0)};
    EXPECT_EQ(proxy.GetServiceSchema(list).Code(), 0xB90003u);
    EXPECT_EQ(list, std::vector<InterfaceInfo>{Info(221, 1, 1, 0)});

    ServiceManagement::ServiceManager_Proxy unbound{boost::shared_ptr<Binding::RequestSender>()};
    EXPECT_EQ(unbound.GetServiceSchema(list).Code(), 0xAD0001u);
    EXPECT_EQ(list, std::vector<InterfaceInfo>{Info(221, 1, 1, 0)});
}

}  // namespace
