/*
 * Turns a method number and a request body into a routine bound to the log view. The stub picks
 * the member function, gives its arguments their wire names and modes, and leaves decoding, the
 * call and the reply to the shared CreateRoutine templates. A number it does not know ends in a
 * thrown error.
 */
#include "logs/log_view_manager.h"

#include "serialization/generic_forms.h"

namespace LogViewManagement {

const char kLogViewManagerName[] = "LogViewManager";

namespace {

enum : uint64_t {
    kSiteUnknownMethod = 0x00B3010100000001ull,
};

}  // namespace

// The pointer is kept as it is and handed on to the routines, so the component has to outlive them
// as well as the stub.
LogViewManagerComponentStub::LogViewManagerComponentStub(LogViewManager* component)
    : m_component(component), m_componentId(kLogViewManagerId), m_componentName(kLogViewManagerName)
{
}

const Core::ComponentInfo& LogViewManagerComponentStub::GetComponentInfo()
{
    return Core::ComponentInfoImpl<kLogViewManagerId>::Instance();
}

void LogViewManagerComponentStub::CreateRoutine(std::unique_ptr<Core::Routine>& routine, uint32_t methodId,
                                                const uint8_t* body, uint64_t length, uint64_t interfaceVersion,
                                                const boost::weak_ptr<Core::CompletionHandler>& handler)
{
    using Binding::Detail::CreateRoutine;
    // The method name is filled in by the case that is chosen, before the descriptor is passed on.
    Binding::Detail::RoutineDescriptor d{m_componentName, "", interfaceVersion};
    LogViewManager* c = m_component;
    // The const pointer goes with the const member functions; ClearLogs changes the component and
    // takes the other one.
    const LogViewManager* view = m_component;
    switch (methodId) {
    case kGetLogs:
        d.MethodName = "GetLogs";
        return CreateRoutine(routine, view, &LogViewManager::GetLogs, d, body, length, handler, {"selection", 0},
                             {"totalRows", 2}, {"rows", 0});
    case kClearLogs:
        d.MethodName = "ClearLogs";
        return CreateRoutine(routine, c, &LogViewManager::ClearLogs, d, body, length, handler);
    case kGetStatistics:
        d.MethodName = "GetStatistics";
        return CreateRoutine(routine, view, &LogViewManager::GetStatistics, d, body, length, handler,
                             {"filter", 0}, {"statistics", 0});
    case kGetTotalStatistics:
        d.MethodName = "GetTotalStatistics";
        return CreateRoutine(routine, view, &LogViewManager::GetTotalStatistics, d, body, length, handler,
                             {"statistics", 0});
    default:
        Binding::Detail::ThrowUnknownComponentMethod(kSiteUnknownMethod, methodId);
    }
}

}  // namespace LogViewManagement
