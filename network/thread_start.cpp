/*
 * Runs a routine on a new Common::Thread and joins it later; joining empties the caller's pointer,
 * so a second join does nothing.
 */
#include "network/thread_start.h"

namespace Network {
namespace Detail {

std::unique_ptr<Common::Thread> StartThread(const boost::function<void()>& routine)
{
    return std::unique_ptr<Common::Thread>(new Common::Thread(routine));
}

void JoinThread(std::unique_ptr<Common::Thread>& thread)
{
    if (!thread)
        return;
    try {
        thread->Wait();
    } catch (const Common::Error&) {
    }
    thread.reset();
}

}  // namespace Detail
}  // namespace Network
