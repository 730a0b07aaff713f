#pragma once
// Starts the transport's own threads through the foundation's thread objects, so that each
// takes over its creator's identity, as every thread of the agent must.
#include "common/thread.h"

#include <boost/function.hpp>

#include <memory>

namespace Network {
namespace Detail {

// Throws Common::Error when no thread can be started.
std::unique_ptr<Common::Thread> StartThread(const boost::function<void()>& routine);
// Waits for the end of a started thread (nothing for null); what it ended with is dropped,
// every routine here reports its own failures.
void JoinThread(std::unique_ptr<Common::Thread>& thread);

}  // namespace Detail
}  // namespace Network
