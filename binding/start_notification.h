#pragma once
// Core::StartNotification: the host's object that hears when the service has finished
// starting. The host owns it; the service calls Notify once with 1 at the end of its start
// (also after a start that failed, so that the host never waits for nothing) and never
// deletes it.
#include <cstdint>

namespace Core {

class StartNotification {
public:
    virtual void Notify(int32_t state) = 0;

protected:
    ~StartNotification() = default;
};

}  // namespace Core
