#pragma once
// Test support: the operational handler of a test component's routine that only notes a
// cancel of its worker (and takes a disconnect without a word). Tests only.
#include "core/dispatch/operational_context.h"

#include <atomic>

namespace EndToEnd {

class CancelFlag : public Core::OperationalHandler {
public:
    void Cancel(Common::Error& result) override
    {
        cancelled = true;
        result = Common::Error();
    }
    void OnDisconnect(Common::Error& result) override { result = Common::Error(); }
    std::atomic<bool> cancelled{false};
};

}  // namespace EndToEnd
