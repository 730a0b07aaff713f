#include "network/thread_start.h"

namespace Network {
namespace Detail {

// Until the foundation's thread wrappers are in the tree, a plain thread: it runs with
// the process identity.
std::thread StartThread(std::function<void()> routine) { return std::thread(std::move(routine)); }

}  // namespace Detail
}  // namespace Network
