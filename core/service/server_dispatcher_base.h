#pragma once
// Core::ServerDispatcherBase: what the service host asks of the server side of remote calls.
// It keeps the components' stubs by number, starts and stops the network server on the
// service's pipes, and at the end stops the work still running. Destroying it waits until
// every conversation it served is released.
//
// The service host makes its dispatcher through the installed factory when the server
// starts. The module installs the server dispatcher (core/dispatch/server_dispatcher.h)
// unless a factory is installed already (test modules install their own); with none, the
// factory gives a stub table that keeps the stubs and starts no server.
#include "binding/routine.h"
#include "common/error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Core {

class ServerDispatcherBase {
public:
    virtual ~ServerDispatcherBase() = default;
    // Takes the stub under its component's number; a number already taken keeps its first
    // stub and answers 0xB90002 (the stub is destroyed).
    virtual void RegisterStub(Common::Error& result, std::unique_ptr<ComponentStub>& stub) = 0;
    // Failures are thrown as Common::Error.
    virtual void StartServer() = 0;
    virtual void StopServer() = 0;
    // Stops the requests still running.
    virtual void StopWorkers() = 0;
};

// Makes the dispatcher of the service's pipe and local pipe.
typedef std::unique_ptr<ServerDispatcherBase> (*ServerDispatcherFactory)(const std::string& pipeName,
                                                                     const std::string& localPipeName);
// Installs a factory (null: the stub table) and returns the previous one.
ServerDispatcherFactory SetServerDispatcherFactory(ServerDispatcherFactory factory);
// Installs the factory only when none is installed; true when it was installed.
bool InstallServerDispatcherFactory(ServerDispatcherFactory factory);
std::unique_ptr<ServerDispatcherBase> CreateServerDispatcher(const std::string& pipeName,
                                                         const std::string& localPipeName);

// The dispatcher that serves nothing: it keeps the stubs, and its server neither starts nor
// stops anything.
class StubTable : public ServerDispatcherBase {
public:
    void RegisterStub(Common::Error& result, std::unique_ptr<ComponentStub>& stub) override;
    void StartServer() override {}
    void StopServer() override {}
    void StopWorkers() override {}

    // The stub of a number, or null.
    ComponentStub* FindStub(uint32_t component) const;

private:
    std::map<uint32_t, std::unique_ptr<ComponentStub>> m_stubs;
};

}  // namespace Core
