#pragma once
// Background work as commands: a ZUL::Command is one piece of work, a ZUL::CommandRegistry
// hands commands to the one worker thread of a command executor (core/zul/command_executor.h)
// in the order they are to run.
#include <boost/shared_ptr.hpp>

namespace ZUL {

class Command {
public:
    virtual ~Command() = default;
    // Runs the command; a failure leaves it as a thrown Common::Error.
    virtual void Execute() = 0;
};
typedef boost::shared_ptr<Command> CommandPtr;

class CommandRegistry {
public:
    virtual ~CommandRegistry() = default;
    // The next command, blocking until one is there or the registry is stopping. An empty
    // pointer tells the worker that no more commands will come and that it is to end.
    // Called only by the executor's worker thread.
    virtual CommandPtr TakeCommand() = 0;
};

}  // namespace ZUL
