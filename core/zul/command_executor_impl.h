#pragma once
// The command executor and its factory (core/zul/command_executor.h) on a pool thread of
// the foundation (Common::ThreadAccessor). Callers use the interfaces; only the factory
// function and the tests see these.
#include "common/error.h"
#include "common/thread.h"
#include "core/zul/command_executor.h"

#include <memory>

namespace ZUL {

class CommandExecutorImpl : public CommandExecutor {
public:
    explicit CommandExecutorImpl(const Common::Error& failure) : m_failure(failure) {}

    void Start(CommandRegistry& registry) override;
    void Stop() override;

private:
    std::unique_ptr<Common::ThreadAccessor> m_worker;  // none until Start
    Common::Error m_failure;
};

class CommandExecutorFactoryImpl : public CommandExecutorFactory {
public:
    explicit CommandExecutorFactoryImpl(const Common::Error& failure) : m_failure(failure) {}

    void Create(std::unique_ptr<CommandExecutor>& executor) override;

private:
    Common::Error m_failure;
};

}  // namespace ZUL
