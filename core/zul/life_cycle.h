#pragma once
// ZUL::LifeCycle: something its owner starts, stops and asks whether it runs (a pump, a
// watcher). Start and Stop return their Common::Error and do not throw; Stop of an object
// that does not run does nothing and succeeds. Both are called by the owner's thread only.
#include "common/error.h"

namespace ZUL {

class LifeCycle {
public:
    virtual ~LifeCycle() = default;
    virtual Common::Error Start() = 0;
    virtual Common::Error Stop() = 0;
    virtual bool IsRunning() const = 0;
};

}  // namespace ZUL
