#include "logs/pipe_logging_server.h"

#include "common/bytes.h"
#include "common/registry.h"
#include "common/setting_seconds.h"
#include "common/trace.h"
#include "core/service/service_error.h"
#include "platform/descriptor.h"

#include <boost/variant/get.hpp>

#include <algorithm>
#include <cstdint>

namespace {

enum : uint64_t {
    kSiteFormat = 0x00E8010100000001ull,
    kSiteSignature = 0x00E8010100000002ull,
    kSiteHandshakeFailed = 0x00E8010100000003ull,
    kSiteStart = 0x00E8010100000004ull,
    kSiteStop = 0x00E8010100000005ull,
    kSiteReader = 0x00E8010100000006ull,
    kSiteTooLarge = 0x00E8010100000007ull,
    kSiteMalformed = 0x00E8010100000008ull,
    kSiteUnknown = 0x00E8010100000009ull,
    kSiteIdle = 0x00E801010000000Aull,
};

const char16_t kServiceSettingsKey[] = u"SOFTWARE\\Vornite\\Service";
const uint32_t kDefaultIdleTimeoutSeconds = kLoggerIdleTimeoutMs / 1000;

const size_t kHandshakeSize = 4;
const size_t kLengthSize = 4;
// The smallest well-formed record: the version byte and one error without text or
// parameters.
const size_t kMinimumRecord = 13;
const uint8_t kRecordVersion = 1;

// Reads all `size` bytes unless the client closes or the time passes. A pipe of the pipe
// layer waits with the limit; any other pipe is read without one.
size_t ReadWithin(Network::Pipe& pipe, uint8_t* buffer, size_t size, int timeoutMs)
{
    if (auto* impl = dynamic_cast<Network::PipeImpl*>(&pipe))
        return impl->ReadWithTimeout(buffer, size, timeoutMs);
    return pipe.Read(buffer, size);
}

// What a read of a client's record gave: all the bytes, the client gone, or its silence
// for the idle time.
enum class ReadResult { kRead, kGone, kSilent };

ReadResult ReadRecordBytes(Network::Pipe& pipe, uint8_t* buffer, size_t size, int idleTimeoutMs)
{
    const int64_t start = Platform::MonotonicMs();
    if (ReadWithin(pipe, buffer, size, idleTimeoutMs) == size)
        return ReadResult::kRead;
    // A read cut short before the time is the client's end (or the server's stop).
    return Platform::MonotonicMs() - start >= idleTimeoutMs ? ReadResult::kSilent : ReadResult::kGone;
}

Common::Error Wrapped(uint64_t site, uint32_t code, const Common::Error& cause, const char* text = nullptr)
{
    Common::Error e = text ? Common::Error(site, code, text) : Common::Error(site, code);
    e.SetCause(cause);
    return e;
}

// The exception being handled, wrapped in `code`, logged at level 1.
Common::Error LogCurrentFailure(uint64_t site, uint32_t code)
{
    Common::Error e = Wrapped(site, code, Core::CurrentFailure(kSiteUnknown, code));
    Common::Trace::LogError(Common::Trace::kDebug, e);
    return e;
}

// A record read as an error. False for bytes that are not one well-formed error: those the
// error reader would take for "no error" (empty, too short, another version) as well as
// those it rejects, since giving either to a sink would report success for the client.
bool DecodeRecord(const std::vector<uint8_t>& record, Common::Error& out)
{
    if (record.size() < kMinimumRecord || record[0] != kRecordVersion)
        return false;
    return Common::Error::Deserialize(out, record.data(), record.size());
}

Common::Error RecordError(uint64_t site, uint32_t code, const char* text, uint32_t client, uint32_t length)
{
    Common::Error e(site, code, text);
    e.SetParameter("Client", static_cast<int64_t>(client));
    e.SetParameter("Length", static_cast<int64_t>(length));
    return e;
}

}  // namespace

int LoggingPipeIdleTimeoutMs()
{
    Common::RegVariant value;
    uint32_t seconds = kDefaultIdleTimeoutSeconds;
    if (Common::ReadRegValue(Common::HKEY_LOCAL_MACHINE, kServiceSettingsKey, 0, u"LoggingPipeIdleTimeout", value)
            .IsSuccess())
        if (const uint32_t* n = boost::get<uint32_t>(&value))
            seconds = *n;
    return static_cast<int>(Common::SettingSecondsToMs(seconds, 1, INT32_MAX / 1000));
}

Common::Error LoggerPipeHandshake(Network::Pipe& pipe, int timeoutMs)
{
    try {
        uint8_t greeting[kHandshakeSize];
        Common::SetU16(greeting, kLoggerPipeSignature);
        Common::SetU16(greeting + 2, kLoggerPipeVersion);
        // A failed write shows as a short answer below.
        pipe.Write(greeting, sizeof greeting);
        uint8_t answer[kHandshakeSize];
        if (ReadWithin(pipe, answer, sizeof answer, timeoutMs) != sizeof answer)
            return Common::Error(kSiteFormat, LoggingPipeErrorCode::kHandshake, "Wrong client handshake data fromat");
        if (Common::GetU16(answer) != kLoggerPipeSignature || Common::GetU16(answer + 2) != kLoggerPipeVersion)
            return Common::Error(kSiteSignature, LoggingPipeErrorCode::kHandshake,
                                 "Wrong client handshake data signature");
        return Common::Error::NoError();
    } catch (const Common::Error& e) {
        return e;
    }
}

// A client's pipe among the connections while it is served, so that Stop can close it.
class PipeLoggingServer::ConnectionEntry {
public:
    ConnectionEntry(PipeLoggingServer& server, const boost::shared_ptr<Network::Pipe>& pipe)
        : m_server(server), m_pipe(pipe)
    {
        Common::CriticalSectionGuard g(m_server.m_connectionsLock);
        m_server.m_connections.push_back(m_pipe);
    }
    ~ConnectionEntry()
    {
        Common::CriticalSectionGuard g(m_server.m_connectionsLock);
        auto& all = m_server.m_connections;
        all.erase(std::remove(all.begin(), all.end(), m_pipe), all.end());
    }
    ConnectionEntry(const ConnectionEntry&) = delete;
    ConnectionEntry& operator=(const ConnectionEntry&) = delete;

private:
    PipeLoggingServer& m_server;
    boost::shared_ptr<Network::Pipe> m_pipe;
};

// A reader among the active readers, with the next client number, for as long as it runs,
// whichever way it ends.
class PipeLoggingServer::ReaderEntry {
public:
    explicit ReaderEntry(PipeLoggingServer& server) : m_server(server)
    {
        Common::CriticalSectionGuard g(m_server.m_clientsLock);
        m_client = ++m_server.m_lastClient;
        m_server.m_activeReaders.push_back(m_client);
    }
    ~ReaderEntry()
    {
        Common::CriticalSectionGuard g(m_server.m_clientsLock);
        m_server.m_activeReaders.remove(m_client);
    }
    ReaderEntry(const ReaderEntry&) = delete;
    ReaderEntry& operator=(const ReaderEntry&) = delete;

    uint32_t Client() const { return m_client; }

private:
    PipeLoggingServer& m_server;
    uint32_t m_client = 0;
};

PipeLoggingServer::PipeLoggingServer(const std::string& pipeName, const PipeLoggingServerOptions& options)
    : m_pipeName(pipeName), m_options(options)
{
}

PipeLoggingServer::~PipeLoggingServer()
{
    Stop();
    Common::CriticalSectionGuard control(m_control);
    m_listener.reset();
}

Common::Error PipeLoggingServer::Start()
{
    Common::CriticalSectionGuard control(m_control);
    try {
        // The earlier listener holds the pipe's name: it goes first.
        m_listener.reset();
        Network::PipeListenerOptions options;
        options.requireOpeningValue = false;  // this server speaks first
        options.openingTimeoutMs = m_options.handshakeTimeoutMs;
        options.maxConcurrentClients = m_options.maxClients;
        std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener(m_pipeName, *this, options);
        listener->Start();
        m_listener = std::move(listener);
        return Common::Error::NoError();
    } catch (...) {
        return LogCurrentFailure(kSiteStart, LoggingPipeErrorCode::kStart);
    }
}

Common::Error PipeLoggingServer::Stop()
{
    Common::CriticalSectionGuard control(m_control);
    try {
        // Closing first lets every client see the end of its stream at once; the listener
        // then interrupts the readers and waits for them.
        {
            Common::CriticalSectionGuard g(m_connectionsLock);
            for (const boost::shared_ptr<Network::Pipe>& pipe : m_connections) {
                pipe->Close();
                pipe->Interrupt();
            }
        }
        if (m_listener)
            m_listener->Stop();
        return Common::Error::NoError();
    } catch (...) {
        return LogCurrentFailure(kSiteStop, LoggingPipeErrorCode::kFailure);
    }
}

void PipeLoggingServer::AddSink(Core::LogSink* sink)
{
    if (!sink)
        return;
    Common::CriticalSectionGuard g(m_sinksLock);
    m_sinks.insert(sink);
}

void PipeLoggingServer::RemoveSink(Core::LogSink* sink)
{
    Common::CriticalSectionGuard g(m_sinksLock);
    m_sinks.erase(sink);
}

size_t PipeLoggingServer::ActiveReaders()
{
    Common::CriticalSectionGuard g(m_clientsLock);
    return m_activeReaders.size();
}

void PipeLoggingServer::OnConnection(std::unique_ptr<Network::Pipe> accepted)
{
    if (!accepted)
        return;
    boost::shared_ptr<Network::Pipe> pipe(accepted.release());
    ConnectionEntry connection(*this, pipe);
    Common::Error handshake = LoggerPipeHandshake(*pipe, m_options.handshakeTimeoutMs);
    if (handshake.IsFailure()) {
        Common::Trace::LogError(Common::Trace::kDebug, Wrapped(kSiteHandshakeFailed, LoggingPipeErrorCode::kHandshake,
                                                               handshake, "Logger pipe handshake failed."));
        // Told nothing, the client would fill its buffer and block: it sees the end now.
        pipe->Close();
        return;
    }
    ReaderEntry reader(*this);
    ReadClient(*pipe, reader.Client());
}

void PipeLoggingServer::OnError(const Common::Error& error) { Common::Trace::LogError(Common::Trace::kDebug, error); }

void PipeLoggingServer::ReadClient(Network::Pipe& pipe, uint32_t client)
{
    std::vector<uint8_t> record;
    uint32_t malformed = 0;
    uint32_t lastMalformedLength = 0;
    try {
        for (;;) {
            uint8_t head[kLengthSize];
            const ReadResult read = ReadRecordBytes(pipe, head, sizeof head, m_options.idleTimeoutMs);
            if (read != ReadResult::kRead) {
                if (read == ReadResult::kSilent)
                    CloseSilentClient(pipe, client, 0);
                break;  // the client has gone, or is closed for its silence
            }
            uint32_t length = Common::GetU32(head);
            if (length > m_options.maxRecordSize) {
                // The length alone would size the buffer: refused before anything is had.
                Common::Trace::LogError(Common::Trace::kDebug,
                                        RecordError(kSiteTooLarge, LoggingPipeErrorCode::kRecordTooLarge,
                                                    "Logging record too large", client, length));
                pipe.Close();
                break;
            }
            record.resize(length);
            if (length > 0) {
                const ReadResult body = ReadRecordBytes(pipe, record.data(), length, m_options.idleTimeoutMs);
                if (body == ReadResult::kSilent)
                    CloseSilentClient(pipe, client, length);
                if (body != ReadResult::kRead)
                    break;
            }
            Common::Error error;
            if (!DecodeRecord(record, error)) {
                // The framing is intact: the next length follows.
                if (malformed++ == 0)
                    Common::Trace::LogError(Common::Trace::kWarning,
                                            RecordError(kSiteMalformed, LoggingPipeErrorCode::kMalformedRecord,
                                                        "Malformed logging record", client, length));
                lastMalformedLength = length;
                continue;
            }
            Deliver(error);
        }
    } catch (...) {
        LogCurrentFailure(kSiteReader, LoggingPipeErrorCode::kFailure);
    }
    if (malformed > 1) {
        Common::Error summary = RecordError(kSiteMalformed, LoggingPipeErrorCode::kMalformedRecord,
                                            "Malformed logging record", client, lastMalformedLength);
        summary.SetParameter("Count", static_cast<int64_t>(malformed));
        Common::Trace::LogError(Common::Trace::kWarning, summary);
    }
}

void PipeLoggingServer::CloseSilentClient(Network::Pipe& pipe, uint32_t client, uint32_t length)
{
    Common::Error e = RecordError(kSiteIdle, LoggingPipeErrorCode::kIdle, "Logging client silent too long; closed",
                                  client, length);
    e.SetParameter("Milliseconds", static_cast<int64_t>(m_options.idleTimeoutMs));
    Common::Trace::LogError(Common::Trace::kDebug, e);
    pipe.Close();
}

void PipeLoggingServer::Deliver(const Common::Error& error)
{
    Common::CriticalSectionGuard g(m_sinksLock);
    // A sink may remove itself or another one while it runs (the lock is re-entrant): walk
    // a copy, and skip a sink that is gone meanwhile.
    std::vector<Core::LogSink*> sinks(m_sinks.begin(), m_sinks.end());
    for (Core::LogSink* sink : sinks)
        if (m_sinks.count(sink))
            sink->HandleError(error);
}

namespace Core {

std::unique_ptr<LoggingServer> CreateLoggingServer(const std::string& pipeName)
{
    PipeLoggingServerOptions options;
    options.idleTimeoutMs = LoggingPipeIdleTimeoutMs();
    return std::unique_ptr<LoggingServer>(new PipeLoggingServer(pipeName, options));
}

}  // namespace Core
