#pragma once
// Core::CallBounds: the calls in flight that the server dispatcher holds, counted per client
// session and per local user, so that no caller can take the process's threads by sending
// requests and never reading their replies. A call beyond a bound is refused at once with
// 0xB90010 (nothing is queued for it); the calls already accepted run on.
//
// A call takes its place when the dispatcher accepts it and gives it back when its routine
// has ended and its reply was written or abandoned: a reply that waits for the peer's window
// keeps its call counted, since it keeps its thread.
//
// A local caller (the local pipe, whose token the kernel vouches for) is counted by its
// token's user; a caller from the network by its session only.
//
// The bounds are settings under HKLM "SOFTWARE\Vornite\Service", read when the dispatcher
// is made: "MaxCallsPerSession" (default 128) and "MaxLocalCallsPerUser" (default 1024);
// 0 counts as 1.
//
// Thread safety: every member may be called from any thread. A place keeps its bounds alive.
#include "common/error.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Core {

struct CallLimits {
    uint32_t perSession = 128;
    uint32_t perLocalUser = 1024;
};

// The limits the settings give now.
CallLimits ReadCallLimits();

class CallBounds : public boost::enable_shared_from_this<CallBounds> {
public:
    // One call's place, given back when the place goes.
    class Place {
    public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class CallBounds;
        Place(const boost::shared_ptr<CallBounds>& bounds, uint64_t session, const std::u16string& user)
            : m_bounds(bounds), m_session(session), m_user(user)
        {
        }
        boost::shared_ptr<CallBounds> m_bounds;
        uint64_t m_session;
        std::u16string m_user;
    };

    // Make it through a boost::shared_ptr: places hold it.
    explicit CallBounds(const CallLimits& limits);
    CallBounds(const CallBounds&) = delete;
    CallBounds& operator=(const CallBounds&) = delete;

    // A place for a call of the session and, when `localUser` is not empty, of that local
    // user. 0xB90010 when a bound is reached, with the parameters "calls" (in flight now) and
    // "limit", and "session" or "user" for the bound that was reached; `place` is then null.
    Common::Error Admit(uint64_t session, const std::u16string& localUser, std::unique_ptr<Place>& place);

    // The calls in flight of a session and of a local user.
    size_t CallsOfSession(uint64_t session) const;
    size_t CallsOfUser(const std::u16string& user) const;
    const CallLimits& Limits() const { return m_limits; }

private:
    void GiveBack(uint64_t session, const std::u16string& user);

    const CallLimits m_limits;
    mutable std::mutex m_lock;
    // Only sessions and users with calls in flight are kept.
    std::map<uint64_t, size_t> m_perSession;
    std::map<std::u16string, size_t> m_perUser;
};

}  // namespace Core
