/*
 * Maps a method number to a routine that reads its arguments from the request body, calls the
 * matching method of the component and writes the outputs into the reply. The body and its length
 * are passed on unread, and the argument names given here are the element names of the packets. A
 * number outside the table leaves by an exception, so the caller gets either a routine or a throw.
 */
#include "machine/instance_manager_stub.h"

namespace InstanceManagement {

const char kInstanceManagerName[] = "InstanceManager";

namespace {
const uint64_t kSiteUnknownMethod = 0x0091012000000001ull;
}  // namespace

const Core::ComponentInfo& InstanceManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kInstanceManagerId>::Instance();
}

void InstanceManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                 const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                 const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    Binding::Detail::RoutineDescriptor d{kInstanceManagerName, "", interfaceVersion};
    InstanceManagerMethods* c = m_component;
    // GetIDs and GetList are const members and are bound through this pointer; the three that
    // change instances use the plain one.
    const InstanceManagerMethods* constant = m_component;
    switch (methodId) {
    case 1:
        d.MethodName = "GetIDs";
        return CreateRoutine(routine, constant, &InstanceManagerMethods::GetIDs, d, body, length, handler, {"ids", 0});
    case 2:
        d.MethodName = "GetList";
        return CreateRoutine(routine, constant, &InstanceManagerMethods::GetList, d, body, length, handler,
                             {"ids", 0}, {"result", 0});
    case 3:
        d.MethodName = "Add";
        return CreateRoutine(routine, c, &InstanceManagerMethods::Add, d, body, length, handler, {"item", 0});
    case 4:
        d.MethodName = "Update";
        return CreateRoutine(routine, c, &InstanceManagerMethods::Update, d, body, length, handler, {"item", 0});
    case 5:
        d.MethodName = "Remove";
        return CreateRoutine(routine, c, &InstanceManagerMethods::Remove, d, body, length, handler, {"id", 0});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace InstanceManagement
