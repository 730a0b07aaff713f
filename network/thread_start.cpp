#include "network/thread_start.h"

#include "common/error.h"
#include "common/thread_identity.h"
#include "common/trace.h"

namespace Network {
namespace Detail {

std::thread StartThread(std::function<void()> routine)
{
    Common::ThreadIdentityHook* hook = Common::GetThreadIdentityHook();
    boost::shared_ptr<void> identity = hook ? hook->Capture() : boost::shared_ptr<void>();
    return std::thread([hook, identity, routine]() {
        if (hook) {
            try {
                hook->Adopt(identity);
            } catch (const Common::Error& e) {
                Common::Trace::LogError(Common::Trace::kError, e);
                hook->Leave();
                return;
            }
        }
        routine();
        if (hook)
            hook->Leave();
    });
}

}  // namespace Detail
}  // namespace Network
