#include "core/zul/command_executor_impl.h"

#include "common/trace.h"

namespace ZUL {

namespace {

// What the worker owns: the registry it serves and its copy of the failure template.
struct WorkerContext {
    CommandRegistry* registry;
    Common::Error failure;
};

void LogFailure(const WorkerContext& context, const Common::Error& cause)
{
    Common::Error logged = context.failure;
    logged.SetCause(cause);
    Common::Trace::LogError(Common::Trace::kWarning, logged);
}

// One failed command must not leave every later one queued for ever: its error is logged
// and the worker goes on. A registry that cannot hand out commands ends the worker.
uint32_t RunCommands(void* argument)
{
    std::unique_ptr<WorkerContext> context(static_cast<WorkerContext*>(argument));
    for (;;) {
        CommandPtr command;
        try {
            command = context->registry->TakeCommand();
        } catch (const Common::Error& e) {
            LogFailure(*context, e);
            return 0;
        }
        if (!command)
            return 0;
        try {
            command->Execute();
        } catch (const Common::Error& e) {
            LogFailure(*context, e);
        }
    }
}

}  // namespace

void CommandExecutorImpl::Start(CommandRegistry& registry)
{
    if (m_worker)
        return;
    std::unique_ptr<WorkerContext> context(new WorkerContext{&registry, m_failure});
    m_worker = Common::ThreadAccessor::CreatePoolThread(&RunCommands, context.get(), Common::ThreadAccessor::kImpersonated);
    // The thread owns the context from here on.
    context.release();
}

void CommandExecutorImpl::Stop()
{
    if (m_worker)
        m_worker->Wait();
}

void CommandExecutorFactoryImpl::Create(std::unique_ptr<CommandExecutor>& executor)
{
    executor.reset(new CommandExecutorImpl(m_failure));
}

std::unique_ptr<CommandExecutorFactory> CreateCommandExecutorFactory(const Common::Error& failure)
{
    return std::unique_ptr<CommandExecutorFactory>(new CommandExecutorFactoryImpl(failure));
}

}  // namespace ZUL
