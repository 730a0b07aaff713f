#pragma once
// Connectivity::SessionManager: the multiplexed sessions (Network::Session) of the checked
// connections of the agent connection server. For each session it keeps the connection
// information that the checks produced, hands channels on to the server, reports each
// session's opening and closing to its handler, and closes a session that has had no
// channel for the linger time, so that a client that closes one channel and opens the next
// keeps its session and its identity. The reaper closes it at its first pass after the
// linger has run out, at most one wait later; channels that come and go wake nothing.
//
// A session whose stream has ended (its peer went) is closed at once by the reaper, which its
// end wakes, also when it never had a channel; so its place in the session bounds is free
// again as soon as its peer has gone. A session that is open and never had a channel stays
// until it is emptied or the manager stops.
//
// Sessions are made with the stall deadline of the unfinished-body limits that apply at the
// time ("BodyStallTimeout", connectivity/body_budget.h) for writes that the peer does not
// read, and with the peer's description for their log lines.
//
// Threads: AddSession runs on the listeners' threads and reports the opening there;
// channels and empty sessions come on the sessions' threads; closings are reported on the
// reaper thread, or on the thread of CloseAll and Stop, in identifier order, never while
// the manager's lock is held. Stop (and the destructor) returns once no callback of the
// manager runs any more.
#include "connectivity/connection.h"
#include "connectivity/server.h"
#include "network/channel_buffer.h"
#include "network/session.h"
#include "network/stream_socket.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Common {
class Event;
}

namespace Connectivity {

// The time of the reaper: the system clock, or one that tests drive.
class SessionClock {
public:
    virtual ~SessionClock() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual int64_t NowSeconds() = 0;
    // Waits until `wakeup` is set or `milliseconds` have passed.
    virtual void Wait(Common::Event& wakeup, uint32_t milliseconds) = 0;
};

boost::shared_ptr<SessionClock> SystemSessionClock();

// The peer of a connection for a log line: its host and, when the token tells it, its
// account ("localhost (user NAME)").
std::u16string DescribePeer(const ConnectionInfo& peer);

class SessionManager {
public:
    // The reaper waits this long between passes, or `linger` milliseconds when that is more.
    static constexpr uint32_t kReaperWaitMs = 5000;
    // How long a connection that would be refused for a bound waits for a session whose peer
    // has just gone to end (CloseEnded).
    static constexpr uint32_t kEndWaitMs = 100;

    // Starts the reaper thread at once (throws Common::Error when it cannot). A null clock
    // is the system clock.
    explicit SessionManager(uint32_t lingerSeconds, const boost::shared_ptr<SessionClock>& clock = nullptr);
    // Stops the manager.
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // Not owned; null stops the reports. Set it before sessions are added and clear it
    // before it goes; a report in progress on another thread may still finish.
    void SetHandler(SessionHandler* handler);

    // Makes a session over the socket whose channels go to `target` (not owned; it must
    // stay until Stop), reports it opened and returns it. A null allocator is the default.
    // Throws 0x30002 once the manager is stopped, and the session layer's errors.
    boost::shared_ptr<Network::Session> AddSession(std::unique_ptr<Network::StreamSocket> socket,
                                                   Network::ChannelListener* target, const ConnectionInfo& info,
                                                   const boost::shared_ptr<Network::ChannelBufferAllocator>& allocator);

    // A copy of the session's information; for a session that is not (or no longer) known
    // an empty token and host, kAccessDenied and zeros, so that a late channel is denied.
    ConnectionInfo GetConnectionInfo(const Network::Session* session) const;
    ConnectionInfo GetConnectionInfo(uint64_t sessionId) const;
    // The sessions open now.
    size_t SessionCount() const;

    // Closes and forgets every session whose stream has ended, reporting each, on the calling
    // thread; the count closed. When none has ended, waits at most `waitMs` for one to end
    // (its peer may have gone a moment ago, and its reader not have seen it yet).
    size_t CloseEnded(uint32_t waitMs = 0);
    // Closes and forgets every session, reporting each.
    void CloseAll();
    // CloseAll, then ends the reaper thread and waits for it.
    void Stop();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Connectivity
