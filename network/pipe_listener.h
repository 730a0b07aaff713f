#pragma once
// The server side of a named pipe: a listener that accepts clients and hands each to a
// handler.
#include "common/error.h"
#include "network/pipe.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Network {

class PipeHandler {
public:
    virtual ~PipeHandler() = default;
    // A connected client; the handler owns the pipe from now on. Called on a thread of the
    // listener, one per client, so that a slow client holds up no other.
    virtual void OnConnection(std::unique_ptr<Pipe> pipe) = 0;
    // A failure of the listener (logged at level 1 before).
    virtual void OnError(const Common::Error& error) = 0;
    // Never called by the listener; owners use it for their own shutdown.
    virtual void Shutdown() {}
};

struct PipeListenerOptions {
    // Read a u32 from each client first and serve only the value 2. On for the agent's
    // pipes and the elevation pipe; off for a pipe whose server speaks first.
    bool requireOpeningValue = true;
    // How long a client may take to send its opening value.
    int openingTimeoutMs = 10000;
    // Clients being served at once; more wait in the queue of the socket.
    size_t maxConcurrentClients = 64;
    // When set (not -1), only this user (and root) may connect: the pipe's socket file is
    // that user's, mode 0600, from before the first client can connect.
    int64_t onlyUser = -1;
    // Otherwise who may connect, as the mode of the pipe's socket file, set whatever the
    // umask: 0600 the service's own user; 0660 also its group; 0666 every local user, for
    // a pipe whose server judges each caller itself (by its peer credentials).
    uint32_t socketMode = 0600;
};

class PipeListener {
public:
    // Deleting the listener stops it.
    virtual ~PipeListener() = default;
    // Opens the pipe and starts accepting; throws 0x30002 with the system cause, and with
    // the parameter "path" when the pipe folder is not safe to use (another owner, or
    // writable by others: see Platform::ListenPipe). A second start of a running listener
    // does nothing.
    virtual void Start() = 0;
    // Stops accepting, interrupts the clients still in their opening or in the handler,
    // and waits for them. The pipe name is free again afterwards.
    virtual void Stop() = 0;
};

// A listener for the pipe (the name gets the prefix \\.\pipe\ unless it has it). The
// handler is not owned and must outlive the listener.
std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler,
                                                 const PipeListenerOptions& options = PipeListenerOptions());

}  // namespace Network
