#pragma once
// Connectivity::BodyBudget: the memory that packets not yet complete hold, bounded for each
// connection, for each caller's account and for the whole process, so that peers that
// announce large bodies and send them slowly, or stop, cannot take the process's memory
// between them, and one account cannot take it from the others.
//
// A body is charged as its buffer grows while the body is unfinished (what the buffer holds
// counts, not only what arrived), and its charge is given back whole when the packet is
// complete, is refused or dropped, or its channel closes (BodyCharge). A charge that would
// take a budget or one of its parents beyond its limit charges nothing anywhere; the packet's
// channel is then closed with the error of a body above the packet limit
// (BodyTooLargeError, with the budget's name and what it held).
//
// One connection's budget is shared by the channels of its session (ConnectionBodyBudget);
// a connection that serves a caller is charged to the share of its caller's account
// (UserBodyBudget: one budget for every connection of callers of that account, local or
// remote), and every budget to the process's (ProcessBodyBudget).
//
// The limits are settings under HKLM "SOFTWARE\Vornite\Connectivity", read when the agent's
// connection server is made (ReadUnfinishedBodyLimits) and applied to the process
// (SetUnfinishedBodyLimits): connections made afterwards take them.
//   "UnfinishedBodyConnectionBudget"  bytes per connection, DWORD or QWORD (default 128 MiB,
//                                     at least 1 MiB)
//   "UnfinishedBodyProcessBudget"     bytes in all, DWORD or QWORD (default 512 MiB, at least
//                                     1 MiB)
//   "UnfinishedBodyUserShare"         percent of the process budget that the callers of one
//                                     account may hold in all, DWORD (default 25, 1 to 100)
//   "BodyStallTimeout"                seconds of the stall window (default 60, 1 to 86400)
//   "BodyMinimumRate"                 bytes a body must bring in each stall window, or its
//                                     channel is closed as stalled, DWORD (default 65536, at
//                                     least 1: then any byte keeps a body going)
// A missing value, or one of another type, gives the default; a value out of range is taken
// at the nearest bound.
//
// Thread safety: budgets may be charged and read from any thread; a BodyCharge belongs to
// one thread at a time.
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Connectivity {

struct UnfinishedBodyLimits {
    uint64_t perConnection = 128ull << 20;
    uint64_t perProcess = 512ull << 20;
    uint32_t stallMs = 60000;
    uint32_t minimumRate = 64u << 10;  // bytes per stall window
    uint32_t userSharePercent = 25;
};

// The limits the settings give now.
UnfinishedBodyLimits ReadUnfinishedBodyLimits();
// The limits of the process: the process budget's limit and the share of every account's
// budget at once, the connection budget for connections made afterwards; the stall watch
// looks with the new window and rate from its next look on.
void SetUnfinishedBodyLimits(const UnfinishedBodyLimits& limits);
UnfinishedBodyLimits GetUnfinishedBodyLimits();

class BodyBudget {
public:
    // `name` (a literal) names the budget in errors; every charge of this budget is charged
    // to `parent` too, which the budget keeps. A budget that is a share of the process's
    // budget knows its percentage (`sharePercent`), for the errors; 0 for any other.
    BodyBudget(const char16_t* name, uint64_t limit, const boost::shared_ptr<BodyBudget>& parent = nullptr,
               uint32_t sharePercent = 0);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // Charges `bytes` here and to every parent: null when all had room, else the budget that
    // had none, and nothing is charged anywhere.
    const BodyBudget* Charge(uint64_t bytes);
    // Gives back what a charge took, here and to every parent.
    void Refund(uint64_t bytes);

    uint64_t Held() const { return m_held.load(std::memory_order_relaxed); }
    uint64_t Limit() const { return m_limit.load(std::memory_order_relaxed); }
    void SetLimit(uint64_t limit) { m_limit.store(limit, std::memory_order_relaxed); }
    const char16_t* Name() const { return m_name; }
    uint32_t SharePercent() const { return m_share.load(std::memory_order_relaxed); }
    void SetShare(uint32_t percent, uint64_t limit);

private:
    bool ChargeHere(uint64_t bytes);

    const char16_t* const m_name;
    std::atomic<uint64_t> m_limit;
    std::atomic<uint64_t> m_held{0};
    std::atomic<uint32_t> m_share;
    const boost::shared_ptr<BodyBudget> m_parent;
};

// The process's budget ("process"), for as long as the process lives.
const boost::shared_ptr<BodyBudget>& ProcessBodyBudget();
// `percent` of `bytes`, rounded down, without overflow.
uint64_t ShareOf(uint64_t bytes, uint32_t percent);
// The budget ("user") of the callers of one account, `account` the SID text of its user
// (empty for callers without one, who share one budget): its share of the process budget,
// shared by every connection of those callers, made with the first holder, gone with the
// last.
boost::shared_ptr<BodyBudget> UserBodyBudget(const std::u16string& account);
// The budget ("connection") of the connection whose session is `sessionId`, shared by every
// channel of the session: made with the first holder, gone with the last, and charged to
// the budget of `account` when one is named (the connection serves a caller of it; the
// session's first channel decides), else to the process's directly. kNoSessionId (a stream
// that is a connection of its own) gets a new budget each time.
boost::shared_ptr<BodyBudget> ConnectionBodyBudget(uint64_t sessionId, const std::u16string* account = nullptr);

// What one body buffer has charged to its budget.
class BodyCharge {
public:
    // A null budget charges nothing and refuses nothing.
    explicit BodyCharge(const boost::shared_ptr<BodyBudget>& budget) : m_budget(budget) {}
    ~BodyCharge() { Release(); }
    BodyCharge(const BodyCharge&) = delete;
    BodyCharge& operator=(const BodyCharge&) = delete;

    // Makes the charge at least `bytes`: null when it is (or a null budget), else the budget
    // that had no room for the rest, and the charge stays as it was.
    const BodyBudget* Hold(size_t bytes);
    // Gives the whole charge back.
    void Release();
    size_t Charged() const { return m_charged; }
    const boost::shared_ptr<BodyBudget>& Budget() const { return m_budget; }

private:
    const boost::shared_ptr<BodyBudget> m_budget;
    size_t m_charged = 0;
};

}  // namespace Connectivity
