#include "connectivity/session_bounds.h"

#include "connectivity/connectivity_error.h"
#include "connectivity/identity_settings.h"

namespace Connectivity {

namespace {

enum : uint64_t {
    kSiteLocalUser = 0x00AF014200000001ull,
    kSiteTotal = 0x00AF014200000002ull,
};

uint32_t AtLeastOne(uint32_t n) { return n == 0 ? 1 : n; }

Common::Error Refused(uint64_t site, const char* text, size_t sessions, uint32_t limit)
{
    Common::Error e(site, ErrorCode::kSessionLimit, text);
    e.SetParameter("sessions", static_cast<int64_t>(sessions));
    e.SetParameter("limit", static_cast<int64_t>(limit));
    return e;
}

}  // namespace

SessionLimits ReadSessionLimits()
{
    SessionLimits limits;
    limits.perLocalUser = AtLeastOne(ReadConnectivityNumber(u"MaxLocalSessionsPerUser", limits.perLocalUser));
    limits.total = AtLeastOne(ReadConnectivityNumber(u"MaxSessions", limits.total));
    return limits;
}

SessionBounds::Ticket::~Ticket()
{
    if (!m_bounds)
        return;
    std::lock_guard<std::mutex> g(m_bounds->m_lock);
    m_bounds->GiveBack(Place{m_local, m_uid});
}

SessionBounds::Ticket::Ticket(Ticket&& other) noexcept
    : m_bounds(other.m_bounds), m_local(other.m_local), m_uid(other.m_uid)
{
    other.m_bounds = nullptr;
}

SessionBounds::Ticket& SessionBounds::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        Ticket gone(std::move(*this));
        m_bounds = other.m_bounds;
        m_local = other.m_local;
        m_uid = other.m_uid;
        other.m_bounds = nullptr;
    }
    return *this;
}

void SessionBounds::SetReclaim(const std::function<void()>& reclaim)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_reclaim = reclaim;
}

Common::Error SessionBounds::Admit(const SessionLimits& limits, const uint32_t* localUid, Ticket& ticket)
{
    Common::Error refused = TryAdmit(limits, localUid, ticket);
    if (refused.IsSuccess())
        return refused;
    std::function<void()> reclaim;
    {
        std::lock_guard<std::mutex> g(m_lock);
        reclaim = m_reclaim;
    }
    if (!reclaim)
        return refused;
    // A session whose peer has just gone may not have given its place back yet.
    reclaim();
    return TryAdmit(limits, localUid, ticket);
}

Common::Error SessionBounds::TryAdmit(const SessionLimits& limits, const uint32_t* localUid, Ticket& ticket)
{
    ticket = Ticket();
    std::lock_guard<std::mutex> g(m_lock);
    if (m_total >= limits.total)
        return Refused(kSiteTotal, "The service holds as many sessions as it may; the connection is refused.", m_total,
                       limits.total);
    if (localUid) {
        size_t& mine = m_perUser[*localUid];
        if (mine >= limits.perLocalUser) {
            Common::Error e = Refused(kSiteLocalUser,
                                      "The local user holds as many sessions as one user may; the connection is "
                                      "refused.",
                                      mine, limits.perLocalUser);
            e.SetParameter("uid", static_cast<int64_t>(*localUid));
            return e;
        }
        ++mine;
    }
    ++m_total;
    ticket.m_bounds = this;
    ticket.m_local = localUid != nullptr;
    ticket.m_uid = localUid ? *localUid : 0;
    return Common::Error();
}

void SessionBounds::Bind(uint64_t sessionId, Ticket& ticket)
{
    if (!ticket.m_bounds)
        return;
    const Place place{ticket.m_local, ticket.m_uid};
    ticket.m_bounds = nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_releasedFirst.erase(sessionId)) {
        GiveBack(place);
        return;
    }
    m_sessions[sessionId] = place;
}

void SessionBounds::Release(uint64_t sessionId)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) {
        m_releasedFirst.insert(sessionId);
        return;
    }
    GiveBack(it->second);
    m_sessions.erase(it);
}

size_t SessionBounds::Sessions() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_total;
}

size_t SessionBounds::SessionsOf(uint32_t uid) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_perUser.find(uid);
    return it == m_perUser.end() ? 0 : it->second;
}

void SessionBounds::GiveBack(const Place& place)
{
    if (m_total > 0)
        --m_total;
    if (!place.local)
        return;
    auto it = m_perUser.find(place.uid);
    if (it == m_perUser.end())
        return;
    if (--it->second == 0)
        m_perUser.erase(it);
}

}  // namespace Connectivity
