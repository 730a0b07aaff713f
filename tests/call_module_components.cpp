// The components of the call test module: 990 "TestEcho" (tests/harness/echo_component.h)
// with its stub. The module keeps the agent's own dispatcher, so calls are served as they
// are in the agent.
#include "binding/component.h"
#include "binding/routine.h"
#include "common/security.h"
#include "common/text.h"
#include "module/component_list.h"
#include "platform/token.h"
#include "tests/harness/echo_component.h"

#include <string>
#include <vector>

namespace {

class TestEcho {
public:
    virtual Common::Error Echo(std::vector<uint8_t>& data, std::u16string& user) = 0;
    virtual ~TestEcho() = default;
};

class TestEchoImpl : public TestEcho, public ComponentManagement::Component {
public:
    uint32_t GetNumber() const override { return EndToEnd::kEchoComponent; }
    std::string GetName() const override { return EndToEnd::kEchoComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }

    Common::Error Echo(std::vector<uint8_t>&, std::u16string& user) override
    {
        // The bytes stay as they came; the user is the one the thread acts for.
        Platform::TokenRef token = Windows::OpenEffectiveToken();
        std::string name;
        if (token && Platform::LookupUserName(token->uid, name))
            user = Common::Utf8ToWide(name);
        else if (token)
            user = Common::Utf8ToWide(std::to_string(token->uid));
        return Common::Error();
    }
};

class TestEchoComponentStub : public Core::ComponentStub {
public:
    explicit TestEchoComponentStub(TestEcho* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<EndToEnd::kEchoComponent>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version, const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        if (methodId != EndToEnd::kEchoMethod)
            Binding::Detail::ThrowUnknownComponentMethod(0x0990000000000001ull, methodId);
        Binding::Detail::RoutineDescriptor d{EndToEnd::kEchoComponentName, EndToEnd::kEchoMethodName, version};
        Binding::Detail::CreateRoutine(routine, m_component, &TestEcho::Echo, d, body, length, handler, {"data", 0},
                                       {"user", 2});
    }

private:
    TestEcho* m_component;
};

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    Core::ComponentListEntry entry;
    TestEchoImpl* echo = new TestEchoImpl;
    entry.component.reset(echo);
    entry.stub.reset(new TestEchoComponentStub(echo));
    list.push_back(std::move(entry));
}
