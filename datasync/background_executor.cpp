#include "datasync/background_executor.h"

#include "datasync/sync_error.h"

namespace ZUL {

namespace {
const uint64_t kSiteCommandFailed = 0x00B2012800000001ull;
}  // namespace

BackgroundExecutor::BackgroundExecutor(std::unique_ptr<CommandExecutorFactory> factory)
{
    factory->Create(m_executor);
    m_events.AddEvent(kQueuedEvent);
    m_events.AddEvent(kStopEvent);
    m_executor->Start(*this);
}

BackgroundExecutor::~BackgroundExecutor()
{
    Stop();
    m_executor.reset();
    // The commands never run are released from the newest to the oldest.
    while (!m_queue.empty())
        m_queue.pop_back();
}

void BackgroundExecutor::Submit(const CommandPtr& command)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_queue.push_back(command);
    m_events.Signal(kQueuedEvent);
}

CommandPtr BackgroundExecutor::TakeCommand()
{
    for (;;) {
        if (m_events.Wait() != kQueuedEvent)
            return CommandPtr();
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_queue.empty()) {
            // The queue is signalled only while it holds commands; should that ever not
            // hold, the worker waits again rather than run nothing.
            m_events.ResetEvent(kQueuedEvent);
            continue;
        }
        CommandPtr command = m_queue.front();
        m_queue.pop_front();
        if (m_queue.empty())
            m_events.ResetEvent(kQueuedEvent);
        return command;
    }
}

void BackgroundExecutor::Stop()
{
    m_events.Signal(kStopEvent);
    m_executor->Stop();
}

std::unique_ptr<CommandExecutorFactory> CreateSyncSiteExecutorFactory()
{
    return CreateCommandExecutorFactory(Common::Error::FromCatalogue(
        kSiteCommandFailed, DataSynchronization::ErrorCode::kBackgroundCommandFailed,
        DataSynchronization::ErrorCode::kTextBackgroundCommandFailed));
}

}  // namespace ZUL
