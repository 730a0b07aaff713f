#pragma once
// The record store's bridge to the operational contexts (serialization/db/session_event.h):
// a session handler registered on a thread that runs a request is told kSessionEnded once
// when the client's session of that request's conversation ends.
#include "core/dispatch/operational_context.h"
#include "serialization/db/session_event.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <mutex>

namespace Core {

class SessionEventBridge : public DB::OperationalContextBridge,
                           public boost::enable_shared_from_this<SessionEventBridge> {
public:
    // False when the thread has no operational context; a context that refuses the
    // subscription (its status dispatcher is gone) throws its error.
    bool Register(DB::SessionHandler& handler, uint64_t& registration) override;
    // Waits for a delivery to the registration that runs on another thread; one that runs
    // on this thread (the handler unregisters itself) is let finish.
    void Unregister(uint64_t registration) noexcept override;

    // The number of live registrations (for tests).
    size_t Count();

private:
    class Entry;
    // The entry of a registration (taken out of the table when `remove`), or none.
    boost::shared_ptr<Entry> Find(uint64_t registration, bool remove);
    void Deliver(uint64_t registration);

    std::mutex m_lock;
    uint64_t m_next = 1;
    std::map<uint64_t, boost::shared_ptr<Entry>> m_entries;
};

}  // namespace Core
