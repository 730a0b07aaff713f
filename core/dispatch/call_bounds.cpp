#include "core/dispatch/call_bounds.h"

#include "common/registry.h"
#include "core/dispatch/dispatch_error.h"
#include "core/dispatch/server_dispatcher.h"

#include <boost/variant/get.hpp>

namespace Core {

namespace {

enum : uint64_t {
    kSiteSessionBusy = 0x00B9011300000001ull,
    kSiteUserBusy = 0x00B9011300000002ull,
};

uint32_t CountSetting(const char16_t* name, uint32_t fallback)
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kDispatcherSettingsKey, 0, name, value).IsSuccess())
        if (const uint32_t* n = boost::get<uint32_t>(&value))
            return *n == 0 ? 1 : *n;
    return fallback;
}

Common::Error Busy(uint64_t site, const char* text, size_t calls, uint32_t limit)
{
    Common::Error e(site, DispatchErrorCode::kCallsBusy, text);
    e.SetParameter("calls", static_cast<int64_t>(calls));
    e.SetParameter("limit", static_cast<int64_t>(limit));
    return e;
}

}  // namespace

CallLimits ReadCallLimits()
{
    CallLimits limits;
    limits.perSession = CountSetting(u"MaxCallsPerSession", limits.perSession);
    limits.perLocalUser = CountSetting(u"MaxLocalCallsPerUser", limits.perLocalUser);
    return limits;
}

CallBounds::CallBounds(const CallLimits& limits)
    : m_limits{limits.perSession == 0 ? 1 : limits.perSession, limits.perLocalUser == 0 ? 1 : limits.perLocalUser}
{
}

CallBounds::Place::~Place() { m_bounds->GiveBack(m_session, m_user); }

Common::Error CallBounds::Admit(uint64_t session, const std::u16string& localUser, std::unique_ptr<Place>& place)
{
    place.reset();
    boost::shared_ptr<CallBounds> self = shared_from_this();
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto inSession = m_perSession.find(session);
        const size_t sessionCalls = inSession == m_perSession.end() ? 0 : inSession->second;
        if (sessionCalls >= m_limits.perSession) {
            Common::Error e = Busy(kSiteSessionBusy,
                                   "The session has as many calls in flight as it may; the call is refused.",
                                   sessionCalls, m_limits.perSession);
            return e.SetParameter("session", static_cast<int64_t>(session));
        }
        if (!localUser.empty()) {
            auto ofUser = m_perUser.find(localUser);
            const size_t userCalls = ofUser == m_perUser.end() ? 0 : ofUser->second;
            if (userCalls >= m_limits.perLocalUser) {
                Common::Error e = Busy(kSiteUserBusy,
                                       "The local user has as many calls in flight as it may; the call is refused.",
                                       userCalls, m_limits.perLocalUser);
                return e.SetParameter("user", localUser);
            }
            ++m_perUser[localUser];
        }
        ++m_perSession[session];
    }
    try {
        place.reset(new Place(self, session, localUser));
    } catch (...) {
        GiveBack(session, localUser);
        throw;
    }
    return Common::Error();
}

void CallBounds::GiveBack(uint64_t session, const std::u16string& user)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto inSession = m_perSession.find(session);
    if (inSession != m_perSession.end() && --inSession->second == 0)
        m_perSession.erase(inSession);
    if (user.empty())
        return;
    auto ofUser = m_perUser.find(user);
    if (ofUser != m_perUser.end() && --ofUser->second == 0)
        m_perUser.erase(ofUser);
}

size_t CallBounds::CallsOfSession(uint64_t session) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_perSession.find(session);
    return it == m_perSession.end() ? 0 : it->second;
}

size_t CallBounds::CallsOfUser(const std::u16string& user) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_perUser.find(user);
    return it == m_perUser.end() ? 0 : it->second;
}

}  // namespace Core
