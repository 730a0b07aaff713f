#pragma once
// MachineManagement::ServiceControl: how the host drives the service that the module's
// add-on offers under this interface.
//
// Start runs the whole service and returns only when it has ended, so the host calls it on
// a thread of its own; Stop may come from any other thread, at any time, and more than
// once. A console flag other than 0 runs the console form, 0 the form that the service
// manager starts. The notification object is the host's (binding/start_notification.h).
#include "binding/start_notification.h"

#include <cstdint>

namespace MachineManagement {

class ServiceControl {
public:
    virtual void Start(int32_t console, Core::StartNotification* notification) = 0;
    virtual void Stop() = 0;
    virtual ~ServiceControl() = default;
};

}  // namespace MachineManagement
