#pragma once
// Connectivity::BodyBudget: the memory that packets not yet complete hold, bounded for each
// connection and for the whole process, so that peers that announce large bodies and send
// them slowly, or stop, cannot take the process's memory between them.
//
// A body is charged as its buffer grows while the body is unfinished (what the buffer holds
// counts, not only what arrived), and its charge is given back whole when the packet is
// complete, is refused or dropped, or its channel closes (BodyCharge). A charge that would
// take a budget or one of its parents beyond its limit charges nothing anywhere; the packet's
// channel is then closed with the error of a body above the packet limit
// (BodyTooLargeError, with the budget's name and what it held).
//
// One connection's budget is shared by the channels of its session (ConnectionBodyBudget)
// and charged to the process's budget too (ProcessBodyBudget).
//
// The limits are settings under HKLM "SOFTWARE\Vornite\Connectivity", read when the agent's
// connection server is made (ReadUnfinishedBodyLimits) and applied to the process
// (SetUnfinishedBodyLimits): connections made afterwards take them.
//   "UnfinishedBodyConnectionBudget"  bytes per connection, DWORD or QWORD (default 128 MiB,
//                                     at least 1 MiB)
//   "UnfinishedBodyProcessBudget"     bytes in all, DWORD or QWORD (default 512 MiB, at least
//                                     1 MiB)
//   "BodyStallTimeout"                seconds a body may go without a byte before its
//                                     channel is closed (default 60, 1 to 86400)
// A missing value, or one of another type, gives the default; a value out of range is taken
// at the nearest bound.
//
// Thread safety: budgets may be charged and read from any thread; a BodyCharge belongs to
// one thread at a time.
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Connectivity {

struct UnfinishedBodyLimits {
    uint64_t perConnection = 128ull << 20;
    uint64_t perProcess = 512ull << 20;
    uint32_t stallMs = 60000;
};

// The limits the settings give now.
UnfinishedBodyLimits ReadUnfinishedBodyLimits();
// The limits of the process: the process budget's limit at once, the connection budget and
// the stall deadline for connections made afterwards (the stall watch looks with the new
// deadline from its next look on).
void SetUnfinishedBodyLimits(const UnfinishedBodyLimits& limits);
UnfinishedBodyLimits GetUnfinishedBodyLimits();

class BodyBudget {
public:
    // `name` (a literal) names the budget in errors; every charge of this budget is charged
    // to `parent` too, which the budget keeps.
    BodyBudget(const char16_t* name, uint64_t limit, const boost::shared_ptr<BodyBudget>& parent = nullptr);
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

private:
    bool ChargeHere(uint64_t bytes);

    const char16_t* const m_name;
    std::atomic<uint64_t> m_limit;
    std::atomic<uint64_t> m_held{0};
    const boost::shared_ptr<BodyBudget> m_parent;
};

// The process's budget ("process"), for as long as the process lives.
const boost::shared_ptr<BodyBudget>& ProcessBodyBudget();
// The budget ("connection") of the connection whose session is `sessionId`, shared by every
// channel of the session: made with the first holder, gone with the last. kNoSessionId (a
// stream that is a connection of its own) gets a new budget each time.
boost::shared_ptr<BodyBudget> ConnectionBodyBudget(uint64_t sessionId);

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
