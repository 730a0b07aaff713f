#pragma once
// The logging pipe: local processes hand their errors to the service through the pipe
// "add_qrv_error_pipe". The server speaks first with a four-byte greeting (signature 0x4EC3,
// version 1), the client answers the same four bytes, and then sends records, each a u32
// length and one serialized Common::Error (docs/formats.md, "Logging pipe"). Nothing is
// sent back after the greeting. Every error read is given to each sink of the server.
//
// Every byte a client sends is untrusted: a record longer than the record limit closes
// that client before anything is allocated for it, a record that is not a well-formed error
// is refused (logged, never given to a sink) and reading goes on with the next one. A client
// that answers the greeting wrongly, or not within the handshake time, is logged and closed;
// so is one that sends nothing for the idle time after it (the next record's length, or the
// rest of a record, does not come), so that silent clients cannot hold every place.
//
// Each client is read on the pipe listener's thread for it, so the listener's limit of
// clients served at once bounds the readers too. Sinks are called under one lock, in
// ascending order of their addresses: no sink is called by two readers at once, and a sink
// being removed is not running. Stop and destruction close every connected client and wait
// for its reader to end.
#include "common/error.h"
#include "common/sync.h"
#include "core/service/logging_server.h"
#include "network/pipe.h"
#include "network/pipe_listener.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace LoggingPipeErrorCode {
enum : uint32_t {
    // The client's answer to the greeting is short or wrong.
    kHandshake = 0xE80002,
    // A record longer than the server's limit; the client is closed.
    kRecordTooLarge = 0xE80003,
    // A record that is not a well-formed error; it is dropped.
    kMalformedRecord = 0xE80004,
    // A client that sent nothing for the idle time; it is closed.
    kIdle = 0xE80005,
    kStart = 0xE807D1,
    // Stopping failed, or a reader ended on an error.
    kFailure = 0xE807D2,
};
}  // namespace LoggingPipeErrorCode

const uint16_t kLoggerPipeSignature = 0x4EC3;
const uint16_t kLoggerPipeVersion = 1;
// How long a client may take to answer the greeting: the pipe listener's opening time.
const int kLoggerHandshakeTimeoutMs = 10000;
// How long a greeted client may stay silent before it is closed.
const int kLoggerIdleTimeoutMs = 60000;

// "LoggingPipeIdleTimeout" under HKLM "SOFTWARE\Vornite\Service": how long a greeted
// client of the logging pipe may stay silent, in milliseconds (the setting in seconds,
// default 60, at least 1; a longer time than an int holds is as good as none), read when
// the service makes its logging server.
int LoggingPipeIdleTimeoutMs();

// The server's side of the greeting: writes the four bytes, then reads the client's four
// (until they are there, the client closes, or `timeoutMs` passes). Success, or 0xE80002
// "Wrong client handshake data fromat" for a short answer and "Wrong client handshake data
// signature" for another signature or version.
Common::Error LoggerPipeHandshake(Network::Pipe& pipe, int timeoutMs = kLoggerHandshakeTimeoutMs);

struct PipeLoggingServerOptions {
    // The longest record a client may send; a longer one closes the client.
    size_t maxRecordSize = Network::kMaxPipeMessage;
    int handshakeTimeoutMs = kLoggerHandshakeTimeoutMs;
    // Clients read at once; more wait in the queue of the pipe.
    size_t maxClients = 64;
    // How long a greeted client may send nothing: the wait for each record's length and
    // for the rest of its record. A pipe of another kind than the pipe layer's is read
    // without it.
    int idleTimeoutMs = kLoggerIdleTimeoutMs;
};

class PipeLoggingServer : public Core::LoggingServer, public Network::PipeHandler {
public:
    explicit PipeLoggingServer(const std::string& pipeName,
                               const PipeLoggingServerOptions& options = PipeLoggingServerOptions());
    // Closes every client and waits for its reader.
    ~PipeLoggingServer() override;
    PipeLoggingServer(const PipeLoggingServer&) = delete;
    PipeLoggingServer& operator=(const PipeLoggingServer&) = delete;

    // Opens the pipe (replacing a listener of an earlier start). Failure: 0xE807D1 with the
    // cause, logged.
    Common::Error Start() override;
    // Accepts no more clients, closes the connected ones and waits for their readers.
    // Failure: 0xE807D2 with the cause, logged.
    Common::Error Stop() override;
    void AddSink(Core::LogSink* sink) override;
    void RemoveSink(Core::LogSink* sink) override;

    // Serves one connected client on the calling thread: the greeting, then its records
    // until it closes, breaks the framing or the server stops. Never throws.
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override;
    // A failure of the listener: logged at level 1.
    void OnError(const Common::Error& error) override;

    // Readers running now.
    size_t ActiveReaders();

private:
    class ConnectionEntry;
    class ReaderEntry;

    void ReadClient(Network::Pipe& pipe, uint32_t client);
    // Logs the client's silence (`length`: of the record it stopped inside, 0 between
    // records) and closes it.
    void CloseSilentClient(Network::Pipe& pipe, uint32_t client, uint32_t length);
    void Deliver(const Common::Error& error);

    const std::string m_pipeName;
    const PipeLoggingServerOptions m_options;

    Common::CriticalSection m_control;  // serialises Start, Stop and destruction
    std::unique_ptr<Network::PipeListener> m_listener;

    Common::CriticalSection m_connectionsLock;
    std::vector<boost::shared_ptr<Network::Pipe>> m_connections;  // the clients being served

    Common::CriticalSection m_sinksLock;  // held while the sinks are called
    std::set<Core::LogSink*> m_sinks;

    Common::CriticalSection m_clientsLock;
    std::list<uint32_t> m_activeReaders;
    uint32_t m_lastClient = 0;
};

namespace Core {
// A logging server on the named pipe, not started yet.
std::unique_ptr<LoggingServer> CreateLoggingServer(const std::string& pipeName);
}  // namespace Core
