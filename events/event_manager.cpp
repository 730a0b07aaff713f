#include "events/event_manager.h"

#include "common/trace.h"

#include <functional>

namespace EventManagement {

const char kEventManagerName[] = "EventManager";
const char kTextEmptyDispatch[] = "Dispatch of an empty event.";

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x0084010200000001ull,
    kSiteEmptyDispatch = 0x0084010200000002ull,
};

Binding::Detail::MethodDescriptor Method(uint32_t id, const char* name)
{
    return Binding::Detail::MethodDescriptor(kEventManagerId, id, kEventManagerName, name, 1, 1);
}

// The request `make` builds, or null when building fails.
std::unique_ptr<Binding::Request> Build(const std::function<std::unique_ptr<Binding::Request>()>& make)
{
    try {
        return make();
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kDebug, e);
        return nullptr;
    }
}

}  // namespace

EventManagerComponentStub::EventManagerComponentStub()
    : m_componentId(kEventManagerId), m_componentName(kEventManagerName)
{
}

const Core::ComponentInfo& EventManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kEventManagerId>::Instance();
}

EventManagerComponentStubImpl::EventManagerComponentStubImpl(EventManager* component) : m_component(component) {}

Common::Error EventManagerComponentStubImpl::DispatchEvent(const EventPtr& event)
{
    // The manager stamps and queues what it is given; it is never given nothing.
    if (!event)
        return Common::Error(kSiteEmptyDispatch, 1, kTextEmptyDispatch);
    return m_component->Dispatch(event);
}

void EventManagerComponentStubImpl::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                  const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                  const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    Binding::Detail::RoutineDescriptor d{ComponentName(), "", interfaceVersion};
    EventAccumulator* accumulator = m_component;
    switch (methodId) {
    case kDispatch:
        d.MethodName = "Dispatch";
        return CreateRoutine(routine, this, &EventManagerComponentStubImpl::DispatchEvent, d, body, length, handler,
                             {"event", 1});
    case kCreateQueue:
        d.MethodName = "CreateQueue";
        return CreateRoutine(routine, accumulator, &EventAccumulator::CreateQueue, d, body, length, handler,
                             {"type", 0}, {"result", 0});
    case kDestroyQueue:
        d.MethodName = "DestroyQueue";
        return CreateRoutine(routine, accumulator, &EventAccumulator::DestroyQueue, d, body, length, handler,
                             {"id", 0});
    case kAbsorbQueue:
        d.MethodName = "AbsorbQueue";
        return CreateRoutine(routine, accumulator, &EventAccumulator::AbsorbQueue, d, body, length, handler,
                             {"id", 0}, {"result", 0});
    case kCancelQueueAbsorbing:
        d.MethodName = "CancelQueueAbsorbing";
        return CreateRoutine(routine, accumulator, &EventAccumulator::CancelQueueAbsorbing, d, body, length,
                             handler, {"id", 0});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

std::unique_ptr<Binding::Request> MakeDispatchRequest(const EventPtr& event)
{
    return Build([&] {
        return Binding::Detail::MakeRequest<const EventPtr&>(Method(kDispatch, "Dispatch"), {event, "event", 1});
    });
}

std::unique_ptr<Binding::Request> MakeCreateQueueRequest(uint32_t type, uint32_t& id)
{
    return Build([&] {
        return Binding::Detail::MakeRequest<uint32_t, uint32_t&>(Method(kCreateQueue, "CreateQueue"),
                                                                 {type, "type", 0}, {id, "result", 0});
    });
}

std::unique_ptr<Binding::Request> MakeDestroyQueueRequest(uint32_t id)
{
    return Build(
        [&] { return Binding::Detail::MakeRequest<uint32_t>(Method(kDestroyQueue, "DestroyQueue"), {id, "id", 0}); });
}

std::unique_ptr<Binding::Request> MakeAbsorbQueueRequest(uint32_t id, EventList& events)
{
    return Build([&] {
        return Binding::Detail::MakeRequest<uint32_t, EventList&>(Method(kAbsorbQueue, "AbsorbQueue"),
                                                                  {id, "id", 0}, {events, "result", 0});
    });
}

std::unique_ptr<Binding::Request> MakeCancelQueueAbsorbingRequest(uint32_t id)
{
    return Build([&] {
        return Binding::Detail::MakeRequest<uint32_t>(Method(kCancelQueueAbsorbing, "CancelQueueAbsorbing"),
                                                      {id, "id", 0});
    });
}

}  // namespace EventManagement
