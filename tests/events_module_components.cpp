// The components of the events test module: the agent's event manager (132) as the module
// serves it, and 991 "TestEventRaiser" (tests/harness/event_raiser_component.h), which
// raises events through an event sender as the agent's components do.
#include "binding/component.h"
#include "binding/routine.h"
#include "events/event_manager_impl.h"
#include "events/event_sender.h"
#include "module/component_list.h"
#include "tests/harness/event_raiser_component.h"

#include <memory>

namespace {

// Fills the list of components that the module serves: the event manager's entry first, then a
// test component made of an implementation and the stub that calls come through. The stub turns a
// method number and the request's bytes into a routine bound to Raise, which sends an event
// through the sender made in Initialize. Initialize therefore has to run before the first Raise.
class TestEventRaiser {
public:
    virtual ~TestEventRaiser() = default;
    virtual Common::Error Raise(const uint32_t& type, const uint32_t& subType) = 0;
};

class TestEventRaiserImpl : public TestEventRaiser, public ComponentManagement::Component {
public:
    uint32_t GetNumber() const override { return EndToEnd::kEventRaiserComponent; }
    std::string GetName() const override { return EndToEnd::kEventRaiserComponentName; }
    uint64_t GetInterfaceVersion() const override { return 1; }
    void Initialize(ComponentManagement::ComponentManager* manager) override
    {
        m_sender = EventManagement::CreateEventSender(*manager);
    }

    Common::Error Raise(const uint32_t& type, const uint32_t& subType) override
    {
        EventManagement::Event event;
        event.Type = type;
        event.SubType = subType;
        event.Message = u"raised by the test component";
        // A Common::Error thrown by Send becomes the call's result; an exception of another type
        // passes through.
        try {
            m_sender->Send(event, {{"RaisedBy", u"991"}});
        } catch (const Common::Error& e) {
            return e;
        }
        return Common::Error();
    }

private:
    std::unique_ptr<EventManagement::EventSender> m_sender;
};

class TestEventRaiserStub : public Core::ComponentStub {
public:
    explicit TestEventRaiserStub(TestEventRaiser* component) : m_component(component) {}
    const Core::ComponentInfo& GetComponentInfo() override
    {
        return Core::ComponentInfoImpl<EndToEnd::kEventRaiserComponent>::Instance();
    }
    void CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId, const uint8_t* body,
                       uint64_t length, uint64_t version,
                       const boost::weak_ptr<Core::CompletionHandler>& handler) override
    {
        // The routine below is bound to Raise whatever the number is, so a different number has to
        // be stopped here.
        if (methodId != EndToEnd::kRaiseMethod)
            Binding::Detail::ThrowUnknownComponentMethod(0x0991000000000001ull, methodId);
        Binding::Detail::CreateRoutine(routine, m_component, &TestEventRaiser::Raise,
                                       Binding::Detail::RoutineDescriptor{EndToEnd::kEventRaiserComponentName,
                                                                          "Raise", version},
                                       body, length, handler, {"type", 1}, {"subType", 1});
    }

private:
    // Not owned: the list entry's component pointer owns the object, so the stub must not be used
    // once that component is gone.
    TestEventRaiser* m_component;
};

}  // namespace

void BuildComponentList(Core::ComponentList& list)
{
    EventManagement::AddEventManagerComponent(list);
    Core::ComponentListEntry entry;
    // The bare pointer serves both halves of the entry: component takes ownership, the stub only
    // refers to the same object.
    TestEventRaiserImpl* raiser = new TestEventRaiserImpl;
    entry.component.reset(raiser);
    entry.stub.reset(new TestEventRaiserStub(raiser));
    list.push_back(std::move(entry));
}
