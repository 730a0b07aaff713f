#pragma once
// The conversation server: turns every connection that the agent connection server accepts
// (connectivity/server.h) into a conversation and hands it to the service's request
// dispatcher (Communication::ServerHandler) once the peer's client information has arrived,
// so that the dispatcher receives a conversation whose message version and connection
// information are known. Requests that arrive in between already reach the conversation's
// handler; a request before the client information fails the conversation (0xAE0006).
// A conversation whose client information does not come within
// "ConnectionExchangeTimeout" (identity_settings.h) is failed and closed.
//
// The dispatcher also hears of every session's opening and closing, unchanged.
#include "connectivity/communication/server_handler.h"

#include <memory>
#include <string>

namespace Communication {

class Server {
public:
    virtual ~Server() = default;
    // Starts accepting (once; a second Start without Stop changes nothing). Throws the agent
    // connection server's errors, 0x30002 for a start after a stop.
    virtual void Start() = 0;
    // Stops accepting; the sessions are closed and reported.
    virtual void Stop() = 0;
};

class ServerFactory {
public:
    virtual ~ServerFactory() = default;
    // A stopped server for the pipes (the local one may be null) whose conversations go to
    // `handler` (not owned; it must outlive the server). Throws what the agent connection
    // server's creation throws.
    virtual void CreateServer(std::unique_ptr<Server>& server, ServerHandler* handler,
                              const std::string& transferPipeName, const std::string* localPipeName) = 0;
};

std::unique_ptr<ServerFactory> CreateServerFactory();

}  // namespace Communication
