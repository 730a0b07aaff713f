#pragma once
// Connectivity::SessionBounds: the sessions that the agent connection server holds, counted
// in all and per local user, so that no caller can take the process's threads and
// descriptors by opening sessions and leaving them silent. A connection beyond a bound is
// refused before its session is made; no session is ever closed for a bound, so a client
// that holds event queues or conversations keeps its sessions however quiet they are. A
// session's place comes back when its session is released, which its server does as soon as
// its stream ends; a connection that would be refused first has the ended sessions
// released (SetReclaim).
//
// A local caller is counted by the user of its process as the kernel tells it (the pipe's
// peer credentials), not by the identity it presents, so that a user cannot spread its
// sessions over the identities it may present. Connections handed over by the process that
// accepts network connections count in all only.
//
// The bounds are settings under HKLM "SOFTWARE\Vornite\Connectivity", beside the identity
// settings, read for each connection: "MaxLocalSessionsPerUser" (default 256) and
// "MaxSessions" (default 4096); 0 counts as 1.
//
// Thread safety: every member may be called from any thread.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace Connectivity {

struct SessionLimits {
    uint32_t perLocalUser = 256;
    uint32_t total = 4096;
};

// The limits the settings give now.
SessionLimits ReadSessionLimits();

class SessionBounds {
public:
    // A counted place for one session: given back when the ticket goes, unless a session
    // took it (Bind). Move-only; it must not outlive its bounds.
    class Ticket {
    public:
        Ticket() = default;
        ~Ticket();
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        bool Held() const { return m_bounds != nullptr; }

    private:
        friend class SessionBounds;
        SessionBounds* m_bounds = nullptr;
        bool m_local = false;
        uint32_t m_uid = 0;
    };

    SessionBounds() = default;
    SessionBounds(const SessionBounds&) = delete;
    SessionBounds& operator=(const SessionBounds&) = delete;

    // A place for a session of the local user `*localUid`, or (null) of a connection from
    // the network. 0xAF0012 when a bound is reached, with the parameters "sessions" (held
    // now), "limit" and, for a local user's bound, "uid"; the ticket then holds nothing.
    Common::Error Admit(const SessionLimits& limits, const uint32_t* localUid, Ticket& ticket);

    // Called, outside the bounds' lock, before a connection would be refused, to give back
    // (Release) the places of sessions that have ended; Admit then looks once more. Empty:
    // none.
    void SetReclaim(const std::function<void()>& reclaim);

    // The session takes the ticket's place, until Release of its identifier. A session
    // released before it was bound gives its place back here.
    void Bind(uint64_t sessionId, Ticket& ticket);
    void Release(uint64_t sessionId);

    // The places held now, in all and by one local user.
    size_t Sessions() const;
    size_t SessionsOf(uint32_t uid) const;

private:
    struct Place {
        bool local = false;
        uint32_t uid = 0;
    };
    Common::Error TryAdmit(const SessionLimits& limits, const uint32_t* localUid, Ticket& ticket);
    // Under the lock.
    void GiveBack(const Place& place);

    mutable std::mutex m_lock;
    size_t m_total = 0;
    std::map<uint32_t, size_t> m_perUser;
    std::map<uint64_t, Place> m_sessions;
    // Sessions whose release came before their binding.
    std::set<uint64_t> m_releasedFirst;
    std::function<void()> m_reclaim;
};

}  // namespace Connectivity
