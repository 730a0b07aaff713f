#pragma once
// ZUL::BackgroundExecutor: the sync site's background work. Commands are queued in arrival
// order and run one after the other on the single worker of a command executor, which takes
// them through TakeCommand. A stop wins over queued work: once Stop has been called no
// queued command starts; the commands still queued are released, never run, when the
// executor is destroyed.
//
// Submit may be called from any thread, also after Stop (the command is then only queued).
// Stop and destruction are called by the owner.
#include "core/zul/command.h"
#include "core/zul/command_executor.h"
#include "core/zul/multi_event.h"

#include <deque>
#include <memory>
#include <mutex>

namespace ZUL {

class BackgroundExecutor : public CommandRegistry {
public:
    // Builds the executor with the factory and starts its worker; throws the executor's
    // Common::Error when no worker can be started.
    explicit BackgroundExecutor(std::unique_ptr<CommandExecutorFactory> factory);
    ~BackgroundExecutor() override;
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    void Submit(const CommandPtr& command);
    // Blocks until a command or a stop request is there; after Stop, none at once.
    CommandPtr TakeCommand() override;
    // Ends the worker; a command that runs runs to its end first.
    void Stop();

private:
    enum : uint32_t {
        kStopEvent = 0,    // pending for ever once signalled
        kQueuedEvent = 1,  // pending exactly while the queue is not empty
    };

    std::deque<CommandPtr> m_queue;  // oldest first
    std::mutex m_lock;               // guards the queue and the reset of kQueuedEvent
    MultiEvent m_events;
    std::unique_ptr<CommandExecutor> m_executor;
};

// The factory of the site's executors: a failing command is logged as 0xB2000E (catalogue
// text 2274) with its error as the cause.
std::unique_ptr<CommandExecutorFactory> CreateSyncSiteExecutorFactory();

}  // namespace ZUL
