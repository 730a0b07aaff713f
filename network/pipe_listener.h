#pragma once
// The server side of a named pipe: a listener that accepts clients and hands each to a
// handler.
//
// The listener's own thread only accepts and reads each client's opening value, without
// waiting for any one client: a client costs a thread of its own only once its opening
// value has come. A bounded number of clients are in their opening at once; a new client
// beyond that closes the one that has kept the listener waiting longest, so that clients
// that connect and say nothing, however many and however fast renewed, never keep out one
// that talks. What the listener drops or closes is logged, a few lines a second at most.
#include "common/error.h"
#include "network/pipe.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Network {

// A client still in its opening, as the handler that reads the rest of it sees it
// (PipeListenerOptions::openingInHandler).
class PipeOpening {
public:
    // Ends the client's opening: its deadline no longer runs, no new client closes it any
    // more, and it gives its place among the clients in their opening back. A failure says
    // why the listener closed it before (its deadline passed, or a new client took its
    // place): its pipe is then interrupted. Call once; later calls give the same answer.
    virtual Common::Error EndOpening() = 0;

protected:
    ~PipeOpening() = default;
};

class PipeHandler {
public:
    virtual ~PipeHandler() = default;
    // A connected client; the handler owns the pipe from now on. Called on a thread of the
    // listener, one per client, so that a slow client holds up no other.
    virtual void OnConnection(std::unique_ptr<Pipe> pipe) = 0;
    // With PipeListenerOptions::openingInHandler, in place of OnConnection: a client that
    // has sent its opening value and goes on with the rest of its opening, which the
    // handler reads and then ends (`opening` is valid while this runs). By default the
    // opening ends at once and OnConnection follows.
    virtual void OnOpening(std::unique_ptr<Pipe> pipe, PipeOpening& opening)
    {
        opening.EndOpening();
        OnConnection(std::move(pipe));
    }
    // A failure of the listener (logged at level 1 before).
    virtual void OnError(const Common::Error& error) = 0;
    // Never called by the listener; owners use it for their own shutdown.
    virtual void Shutdown() {}
};

struct PipeListenerOptions {
    // Read a u32 from each client first and serve only the value 2. On for the agent's
    // pipes and the elevation pipe; off for a pipe whose server speaks first.
    bool requireOpeningValue = true;
    // How long a client may take, from its connection, to send its opening value (its
    // whole opening with `openingInHandler`).
    int openingTimeoutMs = 10000;
    // Clients in their opening at once, and, unless `openingInHandler`, in the handler as
    // well. A new client beyond them closes a client in its opening: the first to come of
    // those that have sent nothing and have nothing waiting to be read, else the one heard
    // from longest ago. When every place is held by a client in the handler, new clients
    // wait in the queue of the socket until one leaves.
    size_t maxConcurrentClients = 64;
    // The opening goes on in the handler (PipeHandler::OnOpening) until it ends it: the
    // deadline covers that part too, a new client may close it meanwhile, and the client
    // gives its place back when its opening ends rather than when the handler returns.
    bool openingInHandler = false;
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
    // Stops accepting, closes the clients in their opening, interrupts those in the
    // handler, and waits for them. The pipe name is free again afterwards.
    virtual void Stop() = 0;
};

// A listener for the pipe (the name gets the prefix \\.\pipe\ unless it has it). The
// handler is not owned and must outlive the listener.
std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler& handler,
                                                 const PipeListenerOptions& options = PipeListenerOptions());

}  // namespace Network
