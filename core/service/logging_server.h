#pragma once
// Core::LoggingServer: the server of the service's error pipe, through which other local
// processes report their errors to the service's sinks.
//
// The service host asks Core::StartLoggingServer for one when the service starts; it gives
// null until the logging subsystem installs its factory, and then the service runs without
// a logging server.
#include "binding/error_handler.h"
#include "common/error.h"

#include <memory>
#include <string>

namespace Core {

// A receiver of the errors that pipe clients send: the service host's error handler.
typedef ErrorHandler LogSink;

class LoggingServer {
public:
    virtual Common::Error Start() = 0;
    virtual Common::Error Stop() = 0;
    // Adds a sink that every error received is given to (adding it again changes nothing).
    // Not owned: it must stay until it is removed or the server is destroyed.
    virtual void AddSink(LogSink* sink) = 0;
    // Once this returns, the sink is not called again.
    virtual void RemoveSink(LogSink* sink) = 0;
    virtual ~LoggingServer() = default;
};

typedef std::unique_ptr<LoggingServer> (*LoggingServerFactory)(const std::string& pipeName);
// Installs the factory (null: none) and returns the previous one.
LoggingServerFactory SetLoggingServerFactory(LoggingServerFactory factory);
// A logging server for the pipe, or null.
std::unique_ptr<LoggingServer> StartLoggingServer(const std::string& pipeName);

}  // namespace Core
