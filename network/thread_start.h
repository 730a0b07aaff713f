#pragma once
// Starts the transport's own threads so that each takes over its creator's identity
// (the installed thread identity hook), as every thread of the agent must.
#include <functional>
#include <thread>

namespace Network {
namespace Detail {

std::thread StartThread(std::function<void()> routine);

}  // namespace Detail
}  // namespace Network
