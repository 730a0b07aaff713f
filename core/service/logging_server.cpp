#include "core/service/logging_server.h"

#include <atomic>

namespace Core {

namespace {
std::atomic<LoggingServerFactory> g_factory{nullptr};
}  // namespace

LoggingServerFactory SetLoggingServerFactory(LoggingServerFactory factory) { return g_factory.exchange(factory); }

std::unique_ptr<LoggingServer> StartLoggingServer(const std::string& pipeName)
{
    LoggingServerFactory factory = g_factory.load();
    return factory ? factory(pipeName) : nullptr;
}

}  // namespace Core
