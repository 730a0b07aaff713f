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
#include <vector>

namespace Connectivity {

namespace {

constexpr uint64_t kLeastBudget = 1ull << 20;

std::atomic<uint64_t> g_perConnection{UnfinishedBodyLimits().perConnection};
std::atomic<uint32_t> g_stallMs{UnfinishedBodyLimits().stallMs};
std::atomic<uint32_t> g_minimumRate{UnfinishedBodyLimits().minimumRate};
std::atomic<uint32_t> g_userShare{UnfinishedBodyLimits().userSharePercent};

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

// The budgets that live now, by what they are shared by (a session, an account): made with
// their first holder, and the last holder takes the entry with it, unless a newer budget took
// the entry meanwhile. Never destroyed: a budget may go after static destruction began.
template <typename Key>
class LiveBudgets {
public:
    static LiveBudgets& Instance()
    {
        static LiveBudgets* live = new LiveBudgets;
        return *live;
    }

    // The live budget of `key`, else the one `make` gives. `make` runs outside the lock, so
    // that it may take budgets of its own; of two made at once, the first kept is given to
    // both.
    template <typename Make>
    boost::shared_ptr<BodyBudget> Get(const Key& key, const Make& make)
    {
        if (boost::shared_ptr<BodyBudget> live = Find(key))
            return live;
        LiveBudgets* self = this;
        boost::shared_ptr<BodyBudget> made(make(), [self, key](BodyBudget* gone) {
            self->Forget(key);
            delete gone;
        });
        boost::shared_ptr<BodyBudget> kept;
        {
            std::lock_guard<std::mutex> g(m_lock);
            boost::weak_ptr<BodyBudget>& slot = m_byKey[key];
            kept = slot.lock();
            if (!kept) {
                slot = made;
                kept = made;
            }
        }
        return kept;  // one made in vain goes here, outside the lock
    }

    // Every live budget, held, so that none goes while the caller's lock is held.
    std::vector<boost::shared_ptr<BodyBudget>> All()
    {
        std::vector<boost::shared_ptr<BodyBudget>> all;
        std::lock_guard<std::mutex> g(m_lock);
        all.reserve(m_byKey.size());  // the last holder must not go under the lock
        for (const auto& entry : m_byKey)
            if (boost::shared_ptr<BodyBudget> live = entry.second.lock())
                all.push_back(live);
        return all;
    }

private:
    boost::shared_ptr<BodyBudget> Find(const Key& key)
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_byKey.find(key);
        return it == m_byKey.end() ? nullptr : it->second.lock();
    }
    void Forget(const Key& key)
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_byKey.find(key);
        if (it != m_byKey.end() && it->second.expired())
            m_byKey.erase(it);
    }

    std::mutex m_lock;
    std::map<Key, boost::weak_ptr<BodyBudget>> m_byKey;
};

typedef LiveBudgets<uint64_t> SessionBudgets;
typedef LiveBudgets<std::u16string> UserBudgets;

uint32_t ReadNumber(const char16_t* name, uint32_t defaultValue, uint32_t least, uint32_t most)
{
    return std::min(std::max(ReadConnectivityNumber(name, defaultValue), least), most);
}

}  // namespace

UnfinishedBodyLimits ReadUnfinishedBodyLimits()
{
    UnfinishedBodyLimits limits;
    limits.perConnection = ReadBytes(u"UnfinishedBodyConnectionBudget", limits.perConnection);
    limits.perProcess = ReadBytes(u"UnfinishedBodyProcessBudget", limits.perProcess);
    limits.stallMs = Common::SettingSecondsToMs(ReadConnectivityNumber(u"BodyStallTimeout", limits.stallMs / 1000));
    limits.minimumRate = ReadNumber(u"BodyMinimumRate", limits.minimumRate, 1, UINT32_MAX);
    limits.userSharePercent = ReadNumber(u"UnfinishedBodyUserShare", limits.userSharePercent, 1, 100);
    return limits;
}

void SetUnfinishedBodyLimits(const UnfinishedBodyLimits& limits)
{
    g_perConnection.store(limits.perConnection);
    g_stallMs.store(limits.stallMs);
    g_minimumRate.store(limits.minimumRate);
    g_userShare.store(limits.userSharePercent);
    ProcessBodyBudget()->SetLimit(limits.perProcess);
    // An account's share follows the process budget it is a share of.
    for (const boost::shared_ptr<BodyBudget>& user : UserBudgets::Instance().All())
        user->SetShare(limits.userSharePercent, ShareOf(limits.perProcess, limits.userSharePercent));
    BodyStallWatch::Instance().SetDeadline(limits.stallMs, limits.minimumRate);
}

UnfinishedBodyLimits GetUnfinishedBodyLimits()
{
    UnfinishedBodyLimits limits;
    limits.perConnection = g_perConnection.load();
    limits.perProcess = ProcessBodyBudget()->Limit();
    limits.stallMs = g_stallMs.load();
    limits.minimumRate = g_minimumRate.load();
    limits.userSharePercent = g_userShare.load();
    return limits;
}

BodyBudget::BodyBudget(const char16_t* name, uint64_t limit, const boost::shared_ptr<BodyBudget>& parent,
                       uint32_t sharePercent)
    : m_name(name), m_limit(limit), m_share(sharePercent), m_parent(parent)
{
}

void BodyBudget::SetShare(uint32_t percent, uint64_t limit)
{
    m_share.store(percent, std::memory_order_relaxed);
    m_limit.store(limit, std::memory_order_relaxed);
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

uint64_t ShareOf(uint64_t bytes, uint32_t percent)
{
    percent = std::min(percent, 100u);
    return bytes / 100 * percent + bytes % 100 * percent / 100;
}

boost::shared_ptr<BodyBudget> UserBodyBudget(const std::u16string& account)
{
    return UserBudgets::Instance().Get(account, [] {
        const uint32_t share = g_userShare.load();
        return new BodyBudget(u"user", ShareOf(ProcessBodyBudget()->Limit(), share), ProcessBodyBudget(), share);
    });
}

boost::shared_ptr<BodyBudget> ConnectionBodyBudget(uint64_t sessionId, const std::u16string* account)
{
    const uint64_t limit = g_perConnection.load();
    auto make = [limit, account] {
        return new BodyBudget(u"connection", limit, account ? UserBodyBudget(*account) : ProcessBodyBudget());
    };
    if (sessionId == kNoSessionId)
        return boost::shared_ptr<BodyBudget>(make());
    return SessionBudgets::Instance().Get(sessionId, make);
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
