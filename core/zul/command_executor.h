#pragma once
// Command executors: one worker thread that runs the commands of a ZUL::CommandRegistry
// one after the other, never two at once, in the order the registry hands them out.
//
// The factory fixes the error an executor logs when a command fails: a Common::Error that
// leaves Execute is logged at level 3 as a copy of that error with the thrown one as its
// cause, and the worker goes on with the next command. An error thrown by TakeCommand ends
// the worker, logged the same way. Exceptions of other types are not caught by the
// executor; they end the worker, and Stop throws them as the thread's error.
//
// Start, Stop and destruction are called by the owner's thread. Stop does not end the
// worker: the owner first makes TakeCommand return no command, then calls Stop to wait.
#include "common/error.h"
#include "core/zul/command.h"

#include <memory>

namespace ZUL {

class CommandExecutor {
public:
    // Leaves a running worker running: stop it first.
    virtual ~CommandExecutor() = default;
    // Starts the worker on `registry`, which must outlive it; nothing when a worker was
    // started before (also when it has ended since). Throws Common::Error (code 7) when no
    // thread can be started; no worker is held then.
    virtual void Start(CommandRegistry& registry) = 0;
    // Waits without a time limit for the worker to end; returns at once when none was
    // started.
    virtual void Stop() = 0;
};

class CommandExecutorFactory {
public:
    virtual ~CommandExecutorFactory() = default;
    // A new executor without a worker; the caller owns it.
    virtual void Create(std::unique_ptr<CommandExecutor>& executor) = 0;
};

// A factory whose executors log `failure` (with the thrown error as its cause) for a
// command that fails. The error is shared, not copied, by the factory and its executors.
std::unique_ptr<CommandExecutorFactory> CreateCommandExecutorFactory(const Common::Error& failure);

}  // namespace ZUL
