#pragma once
// The progress queue: carries the progress of the calls this service serves back to their
// callers. A served operation's report is queued with its conversation and job id; one
// delivery thread, started by the first report, turns each into a "SetProgress" request
// of component 186 with the job id as start-up parameter and sends it without waiting for
// the reply. The reports of one conversation go in the order queued; among conversations
// the one whose object has the lowest address goes first, chosen afresh after each report.
//
// A conversation holds at most `limit` pending reports: past it the oldest is dropped with
// a level-3 line, so that a caller that stops reading cannot grow the service's memory
// without end. Destroying the queue sends what is pending before the thread ends.
#include "common/event.h"
#include "common/guid.h"
#include "common/sync.h"
#include "common/thread.h"
#include "connectivity/communication/conversation.h"
#include "core/records/progress.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace Core {

class ProgressQueue {
public:
    virtual ~ProgressQueue() = default;
    // Copies the report in and returns; never waits for the sending. A thread that cannot
    // be started is thrown, and the report is then not queued.
    virtual void Enqueue(const Progress& progress, const boost::shared_ptr<Communication::Conversation>& target,
                         const Common::GUID& jobId) = 0;
    // Returns once every report queued for the conversation before the call has been
    // handed to it, so that what is sent on it next (a call-back) follows them.
    virtual void WaitUntilSent(const boost::shared_ptr<Communication::Conversation>& target) = 0;
};

constexpr size_t kDefaultProgressQueueLimit = 1000;

// The limit of pending reports per conversation: the setting "ProgressQueueLimit" (u32)
// under HKEY_LOCAL_MACHINE "SOFTWARE\Vornite\Service", 1000 unless set (0 reads as 1).
size_t ProgressQueueLimitSetting();

boost::shared_ptr<ProgressQueue> CreateProgressQueue(size_t limit = kDefaultProgressQueueLimit);

class ProgressQueueImpl : public ProgressQueue {
public:
    explicit ProgressQueueImpl(size_t limit);
    ~ProgressQueueImpl() override;
    ProgressQueueImpl(const ProgressQueueImpl&) = delete;
    ProgressQueueImpl& operator=(const ProgressQueueImpl&) = delete;

    void Enqueue(const Progress& progress, const boost::shared_ptr<Communication::Conversation>& target,
                 const Common::GUID& jobId) override;
    void WaitUntilSent(const boost::shared_ptr<Communication::Conversation>& target) override;

    // Whether the delivery thread was started (for tests).
    bool HasThread();

private:
    struct SetProgressData {
        Progress progress;
        boost::shared_ptr<Communication::Conversation> target;
        Common::GUID jobId;
    };
    static uint32_t Run(void* queue);
    void DeliverAll();
    boost::shared_ptr<SetProgressData> PopNext();

    const size_t m_limit;
    std::atomic<bool> m_stop{false};
    Common::CriticalSection m_threadLock;
    std::unique_ptr<Common::Thread> m_thread;
    std::atomic<bool> m_started{false};
    std::mutex m_reportsLock;
    std::condition_variable m_sent;
    Common::Event m_wake{false, false};
    std::map<uint64_t, std::deque<boost::shared_ptr<SetProgressData>>> m_pending;
    // The conversation whose report the thread is sending (0: none).
    uint64_t m_sending = 0;
};

}  // namespace Core
