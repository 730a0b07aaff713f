#include "connectivity/body_budget.h"

#include "common/registry.h"
#include "common/setting_seconds.h"
#include "connectivity/body_stall_watch.h"
#include "connectivity/connection.h"
#include "connectivity/identity_settings.h"

#include <boost/variant/get.hpp>

#include <algorithm>
#include <map>
#include <mutex>

namespace Connectivity {

namespace {

constexpr uint64_t kLeastBudget = 1ull << 20;

std::atomic<uint64_t> g_perConnection{UnfinishedBodyLimits().perConnection};
std::atomic<uint32_t> g_stallMs{UnfinishedBodyLimits().stallMs};

// A byte count under the settings key: a DWORD or a QWORD.
uint64_t ReadBytes(const char16_t* name, uint64_t defaultValue)
{
    Common::RegVariant value;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kIdentitySettingsKey, 0, name, value).IsFailure())
        return defaultValue;
    uint64_t bytes = defaultValue;
    if (const uint32_t* dword = boost::get<uint32_t>(&value))
        bytes = *dword;
    else if (const uint64_t* qword = boost::get<uint64_t>(&value))
        bytes = *qword;
    return std::max(bytes, kLeastBudget);
}

// The session budgets that live now, by session.
struct SessionBudgets {
    std::mutex lock;
    std::map<uint64_t, boost::weak_ptr<BodyBudget>> bySession;
};

SessionBudgets& Sessions()
{
    // Never destroyed: a budget may go after static destruction began.
    static SessionBudgets* sessions = new SessionBudgets;
    return *sessions;
}

}  // namespace

UnfinishedBodyLimits ReadUnfinishedBodyLimits()
{
    UnfinishedBodyLimits limits;
    limits.perConnection = ReadBytes(u"UnfinishedBodyConnectionBudget", limits.perConnection);
    limits.perProcess = ReadBytes(u"UnfinishedBodyProcessBudget", limits.perProcess);
    limits.stallMs = Common::SettingSecondsToMs(ReadConnectivityNumber(u"BodyStallTimeout", limits.stallMs / 1000));
    return limits;
}

void SetUnfinishedBodyLimits(const UnfinishedBodyLimits& limits)
{
    g_perConnection.store(limits.perConnection);
    g_stallMs.store(limits.stallMs);
    ProcessBodyBudget()->SetLimit(limits.perProcess);
    BodyStallWatch::Instance().SetDeadline(limits.stallMs);
}

UnfinishedBodyLimits GetUnfinishedBodyLimits()
{
    UnfinishedBodyLimits limits;
    limits.perConnection = g_perConnection.load();
    limits.perProcess = ProcessBodyBudget()->Limit();
    limits.stallMs = g_stallMs.load();
    return limits;
}

BodyBudget::BodyBudget(const char16_t* name, uint64_t limit, const boost::shared_ptr<BodyBudget>& parent)
    : m_name(name), m_limit(limit), m_parent(parent)
{
}

const BodyBudget* BodyBudget::Charge(uint64_t bytes)
{
    if (!ChargeHere(bytes))
        return this;
    if (m_parent) {
        if (const BodyBudget* refused = m_parent->Charge(bytes)) {
            m_held.fetch_sub(bytes, std::memory_order_relaxed);
            return refused;
        }
    }
    return nullptr;
}

bool BodyBudget::ChargeHere(uint64_t bytes)
{
    // Never beyond the limit, not even for a moment: a charge that fails must not make a
    // concurrent one fail too.
    uint64_t held = m_held.load(std::memory_order_relaxed);
    do {
        const uint64_t limit = m_limit.load(std::memory_order_relaxed);
        if (bytes > limit || held > limit - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void BodyBudget::Refund(uint64_t bytes)
{
    m_held.fetch_sub(bytes, std::memory_order_relaxed);
    if (m_parent)
        m_parent->Refund(bytes);
}

const boost::shared_ptr<BodyBudget>& ProcessBodyBudget()
{
    static const boost::shared_ptr<BodyBudget>* process =
        new boost::shared_ptr<BodyBudget>(new BodyBudget(u"process", UnfinishedBodyLimits().perProcess));
    return *process;
}

boost::shared_ptr<BodyBudget> ConnectionBodyBudget(uint64_t sessionId)
{
    const uint64_t limit = g_perConnection.load();
    if (sessionId == kNoSessionId)
        return boost::shared_ptr<BodyBudget>(new BodyBudget(u"connection", limit, ProcessBodyBudget()));
    SessionBudgets& sessions = Sessions();
    std::lock_guard<std::mutex> g(sessions.lock);
    boost::weak_ptr<BodyBudget>& slot = sessions.bySession[sessionId];
    if (boost::shared_ptr<BodyBudget> shared = slot.lock())
        return shared;
    // The last holder takes the session's entry with it, unless a newer budget took the
    // entry meanwhile.
    boost::shared_ptr<BodyBudget> made(new BodyBudget(u"connection", limit, ProcessBodyBudget()),
                                       [sessionId](BodyBudget* gone) {
                                           {
                                               SessionBudgets& s = Sessions();
                                               std::lock_guard<std::mutex> g(s.lock);
                                               auto it = s.bySession.find(sessionId);
                                               if (it != s.bySession.end() && it->second.expired())
                                                   s.bySession.erase(it);
                                           }
                                           delete gone;
                                       });
    slot = made;
    return made;
}

const BodyBudget* BodyCharge::Hold(size_t bytes)
{
    if (!m_budget || bytes <= m_charged)
        return nullptr;
    if (const BodyBudget* refused = m_budget->Charge(bytes - m_charged))
        return refused;
    m_charged = bytes;
    return nullptr;
}

void BodyCharge::Release()
{
    if (m_budget && m_charged)
        m_budget->Refund(m_charged);
    m_charged = 0;
}

}  // namespace Connectivity
