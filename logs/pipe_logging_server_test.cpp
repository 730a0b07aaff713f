/*
 * Runs PipeLoggingServer against raw socket clients and checks what its sinks receive, what it
 * logs about a client it turns away, and when it closes a connection. A client connects, reads the
 * four greeting bytes, answers with the same four and then sends frames, each a 32-bit length
 * followed by one serialized error. Those errors come out at the TestSink objects registered with
 * the server, while the server's own complaints go to the trace log, where a ScopedSink captures
 * them for Logged and Parameter to pick apart. A sink must outlive the server that calls it or be
 * removed first, so sinks are declared ahead of their server.
 */
#include "logs/pipe_logging_server.h"

#include "common/bytes.h"
#include "common/testing/allocation_watch.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using CommonTesting::RecordingSink;
using CommonTesting::ScopedSink;
using NetworkTest::WaitFor;

const char kPipe[] = "add_qrv_error_pipe";
// Upper bound for things that must happen; a passing test goes on as soon as the event comes.
// Checks that something does not happen pass their own short time, such as 100 or 200 ms, because
// they wait it out in full when they pass.
const int kWaitMs = 10000;

// Gathers two digits per byte; spaces and newlines may stand anywhere, even between the digits of
// one byte. For "4e" the value goes from 4 to 4 * 16 + 14 = 78. The text must hold nothing but hex
// digits and those separators, in an even number of digits.
Bytes Hex(const std::string& text)
{
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ' || c == '\n')
            continue;
        // Setting bit 0x20 makes a letter lower case, so 'C' and 'c' both give 12. The cast is
        // needed because isdigit is undefined for negative char values.
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                                 : (c | 0x20) - 'a' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// The left side is taken by value, so a sum such as Frame(x) + Frame(y) appends to the temporary
// and leaves named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One error with a narrow text, no reason and no parameters, laid out field by field.
Bytes Record(uint32_t code, const std::string& text)
{
    // Other tests rely on these offsets: version byte at 0, code at 1, site at 5, reason flag at
    // 13, text kind at 14, text length at 15, text at 19. With the two-byte parameter count at the
    // end that makes 21 bytes plus the text, so "good" gives 25.
    Bytes r{1};
    Common::PutU32(r, code);
    Common::PutU64(r, 0x0102030405060708ull);
    r.push_back(0);  // no reason follows
    r.push_back(1);  // narrow text
    Common::PutU32(r, static_cast<uint32_t>(text.size()));
    r.insert(r.end(), text.begin(), text.end());
    Common::PutU16(r, 0);
    return r;
}

// The length in front counts the record alone, not its own four bytes, so a 25-byte record goes
// out as 29 bytes.
Bytes Frame(const Bytes& record)
{
    Bytes f;
    Common::PutU32(f, static_cast<uint32_t>(record.size()));
    return f + record;
}

// Two signature bytes, then version 1. The server expects its own greeting back, so it is also the
// default answer in Greet.
const Bytes kGreeting = Hex("c3 4e 01 00");

// A client of the pipe on a raw local socket, every wait bounded.
class Client {
public:
    // Success does not mean the server serves this client: one above the client limit connects
    // too, but gets no greeting until a place is free.
    bool Connect() { return Platform::ConnectPipe(kPipe, m_fd) == 0; }
    bool Send(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the test program instead of returning false. One send may take only
            // part of the bytes, hence the loop.
            ssize_t n = ::send(m_fd.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Ends the sending direction only, so the server reads an end of stream while the client can
    // still watch for the server's close with SeesEnd.
    void ShutdownSend() { ::shutdown(m_fd.Get(), SHUT_WR); }
    // Up to `size` bytes, fewer when the stream ends or the time passes.
    Bytes Receive(size_t size, int ms = kWaitMs)
    {
        Bytes out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < size) {
            // Worked out anew on each round, so that bytes trickling in cannot stretch the whole
            // wait beyond ms.
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{m_fd.Get(), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            uint8_t buffer[256];
            // Asks for no more than is still missing, so anything behind the requested bytes stays
            // in the socket for the next call.
            ssize_t n = ::recv(m_fd.Get(), buffer, std::min(sizeof buffer, size - out.size()), 0);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    // True when the server ends the stream within the time (with nothing more sent).
    bool SeesEnd(int ms = kWaitMs)
    {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        uint8_t byte;
        // poll reports an ended stream as readable too, so the read has to tell them apart: 0 is
        // the end, an error such as a reset counts as one, and a byte, which is consumed, means
        // the server sent something and gives false.
        return ::recv(m_fd.Get(), &byte, 1, MSG_DONTWAIT) <= 0;
    }
    // Connects, takes the greeting and answers it.
    bool Greet(const Bytes& answer = kGreeting) { return Connect() && Receive(4) == kGreeting && Send(answer); }

private:
    Platform::Descriptor m_fd;
};

// A sink that keeps what it is given, optionally noting its turn in a shared order and
// throwing for one code.
class TestSink : public Core::LogSink {
public:
    explicit TestSink(std::vector<const TestSink*>* order = nullptr, uint32_t throwFor = 0)
        : m_order(order), m_throwFor(throwFor)
    {
    }
    // Called from the server's side while the test thread reads, hence the lock. The error is
    // stored before the throw, so a refused one still shows up in Codes and counts for WaitFor.
    void HandleError(const Common::Error& error) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_errors.push_back(error);
            // The vector is shared by several sinks while the lock belongs to this one, so a test
            // that uses it must have a single client sending.
            if (m_order)
                m_order->push_back(this);
        }
        m_changed.notify_all();
        if (m_throwFor && error.Code() == m_throwFor)
            throw Common::Error(1, 0x12345, "the sink refuses");
    }
    bool WaitFor(size_t count, int ms = kWaitMs)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // The count covers all errors since construction, not just new ones, and the predicate is
        // tested before waiting, so an error that came earlier is not missed.
        return m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_errors.size() >= count; });
    }
    std::vector<uint32_t> Codes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<uint32_t> codes;
        for (const Common::Error& e : m_errors)
            codes.push_back(e.Code());
        return codes;
    }
    std::vector<Common::Error> Errors()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_errors;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Common::Error> m_errors;
    std::vector<const TestSink*>* m_order;
    // 0 means never throw.
    uint32_t m_throwFor;
};

// Only the outermost error of an entry is compared. A handshake failure therefore counts once,
// although its reason carries the same code.
std::vector<RecordingSink::Entry> Logged(RecordingSink& log, uint32_t code)
{
    std::vector<RecordingSink::Entry> out;
    for (const RecordingSink::Entry& e : log.Errors())
        if (e.error.Code() == code)
            out.push_back(e);
    return out;
}

// Starts from -1, so a missing parameter that leaves the value alone fails both the comparisons
// with real lengths and the checks that Client is above 0.
int64_t Parameter(const Common::Error& e, const char* name)
{
    int64_t value = -1;
    e.GetIntParameter(name, value);
    return value;
}

class LoggingPipe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_state.Made()); }
    // The sink is added before the start, so no record can slip past it. A failing ASSERT_TRUE
    // leaves only this helper, not the calling test.
    void StartServer(const PipeLoggingServerOptions& options = PipeLoggingServerOptions())
    {
        m_server.reset(new PipeLoggingServer(kPipe, options));
        m_server->AddSink(&m_sink);
        ASSERT_TRUE(m_server->Start().IsSuccess());
    }
    // Waited for before reading what a reader logs as it ends, and before taking away the sink it
    // was calling.
    bool NoReaderLeft()
    {
        return WaitFor([this] { return m_server->ActiveReaders() == 0; });
    }

    // Declaration order matters: members are destroyed from the last up, so the server goes first,
    // while the sink its readers call and the state folder still exist.
    CommonTesting::StateDir m_state{"logging-pipe-"};
    TestSink m_sink;
    std::unique_ptr<PipeLoggingServer> m_server;
};

TEST_F(LoggingPipe, TheClientsAnswerDecidesWhetherItIsServed)
{
    enum class Then { kWait, kClose };
    struct Case {
        const char* what;
        std::string answer;
        Then then;
        const char* failure;  // null: served
    } cases[] = {
        {"the greeting itself", "c3 4e 01 00", Then::kWait, nullptr},
        {"version 2", "c3 4e 02 00", Then::kWait, "Wrong client handshake data signature"},
        {"version 0", "c3 4e 00 00", Then::kWait, "Wrong client handshake data signature"},
        {"another signature", "c3 4f 01 00", Then::kWait, "Wrong client handshake data signature"},
        {"two bytes, then the end", "c3 4e", Then::kClose, "Wrong client handshake data fromat"},
        {"two bytes, then silence", "c3 4e", Then::kWait, "Wrong client handshake data fromat"},
    };
    PipeLoggingServerOptions options;
    // The case of two bytes and then silence ends only by this timeout. It must give the same
    // failure as the case where the client ends the stream itself.
    options.handshakeTimeoutMs = 300;
    StartServer(options);
    // m_sink lives through all cases, so the expected count accumulates. Only the served case
    // raises it, and the check after the loop shows that the refused clients delivered nothing.
    size_t delivered = 0;
    for (const Case& c : cases) {
        ScopedSink log(Common::Trace::kDebug);
        Client client;
        ASSERT_TRUE(client.Connect()) << c.what;
        EXPECT_EQ(client.Receive(4), kGreeting) << c.what;
        ASSERT_TRUE(client.Send(Hex(c.answer))) << c.what;
        if (c.then == Then::kClose)
            client.ShutdownSend();
        if (!c.failure) {
            ASSERT_TRUE(client.Send(Frame(Record(0x00AD000B, "served")))) << c.what;
            EXPECT_TRUE(m_sink.WaitFor(++delivered)) << c.what;
            EXPECT_FALSE(client.SeesEnd(100)) << c.what;
            EXPECT_TRUE(Logged(*log, LoggingPipeErrorCode::kHandshake).empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(client.SeesEnd()) << c.what;
        // Read straight after the end of the stream is seen, which holds the server to logging the
        // failure before it closes the connection.
        auto failures = Logged(*log, LoggingPipeErrorCode::kHandshake);
        ASSERT_EQ(failures.size(), 1u) << c.what;
        EXPECT_EQ(failures[0].level, Common::Trace::kDebug) << c.what;
        EXPECT_EQ(Common::WideToUtf8(failures[0].error.Text()), "Logger pipe handshake failed.") << c.what;
        EXPECT_EQ(failures[0].error.Reason().Code(), LoggingPipeErrorCode::kHandshake) << c.what;
        EXPECT_EQ(Common::WideToUtf8(failures[0].error.Reason().Text()), c.failure) << c.what;
    }
    EXPECT_EQ(m_sink.Codes().size(), delivered);
}

TEST_F(LoggingPipe, ARecordReachesTheSinksWithItsCodeTextAndCause)
{
    StartServer();
    // The example of docs/formats.md ("Serialized error chain"): 0x00ad000b "AB", whose
    // reason is a system record with "code" = 0x80070005.
    Bytes chain = Hex("01"
                      "0b 00 ad 00  08 07 06 05 04 03 02 01  01  01 02 00 00 00 41 42  00 00"
                      "f0 ff 00 00  88 77 66 55 44 33 22 11  00  00  01 00"
                      "01 04 63 6f 64 65  05 00 07 80 00 00 00 00");
    Client client;
    ASSERT_TRUE(client.Greet());
    // Both frames go out together, so the reader must use the lengths to find where the chain ends
    // and the next record starts.
    ASSERT_TRUE(client.Send(Frame(chain) + Frame(Record(0x00AD000C, "second"))));
    ASSERT_TRUE(m_sink.WaitFor(2));
    auto errors = m_sink.Errors();
    EXPECT_EQ(errors[0].Code(), 0x00AD000Bu);
    EXPECT_EQ(errors[0].Site(), 0x0102030405060708ull);
    EXPECT_EQ(Common::WideToUtf8(errors[0].Text()), "AB");
    EXPECT_EQ(errors[0].Reason().Code(), 0xFFF0u);
    // The value travels in eight bytes, so it comes back as the positive 2147942405 and not as a
    // negative 32-bit number.
    EXPECT_EQ(Parameter(errors[0].Reason(), "code"), 0x80070005);
    EXPECT_EQ(errors[1].Code(), 0x00AD000Cu);
    EXPECT_EQ(Common::WideToUtf8(errors[1].Text()), "second");
    // Nothing comes back after the greeting.
    EXPECT_TRUE(client.Receive(1, 100).empty());
}

TEST_F(LoggingPipe, BrokenRecordsAreRefusedAndTheNextOneStillArrives)
{
    const Bytes good = Frame(Record(0x00AD0001, "good"));
    const Bytes split = Frame(Record(0x00AD0002, "split"));
    Bytes secondVersion = Record(0x00AD0003, "v2");
    secondVersion[0] = 2;
    Bytes unknownKind = Record(0x00AD0004, "kind");
    unknownKind[14] = 9;
    const Bytes whole = Record(0x00AD0005, "");
    // Cuts the record one byte before its site is complete, since 1 + 4 + 8 makes 13.
    const Bytes twelve(whole.begin(), whole.begin() + 12);
    // The chain itself is complete here; the one byte left over must still get the whole record
    // refused.
    const Bytes trailing = Record(0x00AD0006, "x") + Hex("00");
    struct Case {
        const char* what;
        std::vector<Bytes> pieces;  // sent with a pause between them
        std::vector<uint32_t> delivered;
        int64_t refusedLength;  // -1: nothing refused
    } cases[] = {
        {"one record in three writes",
         {Bytes(split.begin(), split.begin() + 3), Bytes(split.begin() + 3, split.begin() + 10),
          Bytes(split.begin() + 10, split.end())},
         {0x00AD0002},
         -1},
        {"length 0", {Hex("00 00 00 00") + good}, {0x00AD0001}, 0},
        {"twelve bytes", {Frame(twelve) + good}, {0x00AD0001}, 12},
        {"first byte 2", {Frame(secondVersion) + good}, {0x00AD0001}, static_cast<int64_t>(secondVersion.size())},
        {"an unknown text kind", {Frame(unknownKind) + good}, {0x00AD0001}, static_cast<int64_t>(unknownKind.size())},
        {"bytes after the chain", {Frame(trailing) + good}, {0x00AD0001}, static_cast<int64_t>(trailing.size())},
    };
    StartServer();
    for (const Case& c : cases) {
        ScopedSink log(Common::Trace::kDebug);
        // A fresh sink counts from zero for each case. It joins a server that is already running
        // and has to be removed before it goes out of scope at the end of the round.
        TestSink sink;
        m_server->AddSink(&sink);
        Client client;
        ASSERT_TRUE(client.Greet()) << c.what;
        for (const Bytes& piece : c.pieces) {
            ASSERT_TRUE(client.Send(piece)) << c.what;
            // Gives the server time to take each piece by itself. In the three-write case the
            // first cut falls inside the length, after 3 of its 4 bytes, and the second after 6
            // bytes of the record, so both reads have to resume.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(sink.WaitFor(c.delivered.size())) << c.what;
        client.ShutdownSend();
        EXPECT_TRUE(client.SeesEnd()) << c.what;
        ASSERT_TRUE(NoReaderLeft()) << c.what;
        m_server->RemoveSink(&sink);
        EXPECT_EQ(sink.Codes(), c.delivered) << c.what;
        // A single refusal must leave exactly one entry even after the reader has ended, without
        // the closing entry with a Count that several refusals produce.
        auto refused = Logged(*log, LoggingPipeErrorCode::kMalformedRecord);
        if (c.refusedLength < 0) {
            EXPECT_TRUE(refused.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(refused.size(), 1u) << c.what;
        EXPECT_EQ(refused[0].level, Common::Trace::kWarning) << c.what;
        EXPECT_EQ(Common::WideToUtf8(refused[0].error.Text()), "Malformed logging record") << c.what;
        EXPECT_EQ(Parameter(refused[0].error, "Length"), c.refusedLength) << c.what;
        EXPECT_GT(Parameter(refused[0].error, "Client"), 0) << c.what;
    }
}

TEST_F(LoggingPipe, BrokenRecordsAreLoggedOncePerClientThenCounted)
{
    StartServer();
    ScopedSink log(Common::Trace::kDebug);
    Client client;
    ASSERT_TRUE(client.Greet());
    // The good record behind the three zero lengths is a marker: a client's stream is read in
    // order, so once it has arrived all three have been handled.
    ASSERT_TRUE(client.Send(Hex("00 00 00 00  00 00 00 00  00 00 00 00") + Frame(Record(0x00AD0001, "ok"))));
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(Logged(*log, LoggingPipeErrorCode::kMalformedRecord).size(), 1u);
    client.ShutdownSend();
    ASSERT_TRUE(NoReaderLeft());
    auto refused = Logged(*log, LoggingPipeErrorCode::kMalformedRecord);
    // The second entry comes when the reader ends, and its Count of 3 includes the refusal already
    // logged.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(Parameter(refused[1].error, "Count"), 3);
    EXPECT_EQ(Parameter(refused[1].error, "Client"), Parameter(refused[0].error, "Client"));
}

TEST_F(LoggingPipe, ALengthAboveTheLimitClosesOnlyThatClient)
{
    struct Case {
        const char* what;
        size_t limit;
        Bytes record;
        bool closes;
    } cases[] = {
        // 21 bytes of record around the text.
        {"a record at the limit", 64, Record(0x00AD0001, std::string(43, 'a')), false},
        {"one byte above the limit", 64, Record(0x00AD0002, std::string(44, 'a')), true},
    };
    // The limit is inclusive and covers the record without its length field: 21 + 43 = 64 is
    // delivered, 21 + 44 = 65 closes the connection.
    for (const Case& c : cases) {
        ScopedSink log(Common::Trace::kDebug);
        TestSink sink;
        // The limit is passed by position, as the first option. Each round runs its own server
        // under the same name, so destroying one must free the pipe for the next.
        PipeLoggingServer server(kPipe, PipeLoggingServerOptions{c.limit});
        server.AddSink(&sink);
        ASSERT_TRUE(server.Start().IsSuccess());
        Client client;
        ASSERT_TRUE(client.Greet()) << c.what;
        ASSERT_TRUE(client.Send(Frame(c.record))) << c.what;
        EXPECT_EQ(client.SeesEnd(c.closes ? kWaitMs : 200), c.closes) << c.what;
        if (!c.closes) {
            EXPECT_TRUE(sink.WaitFor(1)) << c.what;
        }
        EXPECT_EQ(sink.Codes().size(), c.closes ? 0u : 1u) << c.what;
        auto refused = Logged(*log, LoggingPipeErrorCode::kRecordTooLarge);
        ASSERT_EQ(refused.size(), c.closes ? 1u : 0u) << c.what;
        if (c.closes) {
            EXPECT_EQ(refused[0].level, Common::Trace::kDebug);
            EXPECT_EQ(Parameter(refused[0].error, "Length"), static_cast<int64_t>(c.record.size()));
        }
    }
}

TEST_F(LoggingPipe, AHugeLengthAllocatesNothingAndTheOtherClientsGoOn)
{
    StartServer();
    ScopedSink log(Common::Trace::kDebug);
    Client other;
    ASSERT_TRUE(other.Greet());
    ASSERT_TRUE(other.Send(Frame(Record(0x00AD0001, "before"))));
    ASSERT_TRUE(m_sink.WaitFor(1));
    // Watching starts once the first client has been served. A buffer sized from the claimed
    // length would take 0x7FFFFFFF bytes, just under 2 GiB, against the 1 MiB allowed below.
    CommonTesting::AllocationWatch watch;
    Client greedy;
    ASSERT_TRUE(greedy.Greet());
    // Only 64 of the claimed bytes follow, so the server has to decide on the length alone.
    ASSERT_TRUE(greedy.Send(Hex("ff ff ff 7f") + Bytes(64, 0)));
    EXPECT_TRUE(greedy.SeesEnd());
    ASSERT_TRUE(other.Send(Frame(Record(0x00AD0002, "after"))));
    ASSERT_TRUE(m_sink.WaitFor(2));
    EXPECT_EQ(m_sink.Codes(), (std::vector<uint32_t>{0x00AD0001, 0x00AD0002}));
    if (CommonTesting::AllocationWatch::Available()) {
        EXPECT_LT(watch.Largest(), size_t(1) << 20);
    }
    auto refused = Logged(*log, LoggingPipeErrorCode::kRecordTooLarge);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(Common::WideToUtf8(refused[0].error.Text()), "Logging record too large");
    EXPECT_EQ(Parameter(refused[0].error, "Length"), 0x7FFFFFFF);
    EXPECT_GT(Parameter(refused[0].error, "Client"), 0);
}

TEST_F(LoggingPipe, ASilentClientIsClosedAfterTheIdleTimeAndItsPlaceServesTheNext)
{
    ScopedSink log(Common::Trace::kDebug);
    PipeLoggingServerOptions options;
    options.maxClients = 2;
    options.idleTimeoutMs = 1000;
    StartServer(options);
    // Silent between records, and inside one: a length of 32 and 5 bytes of it.
    Client between, inside;
    ASSERT_TRUE(between.Greet());
    ASSERT_TRUE(inside.Greet());
    ASSERT_TRUE(inside.Send(Hex("20 00 00 00") + Bytes(5, 1)));

    Client next;
    ASSERT_TRUE(next.Connect());
    // The connection stands, but no greeting comes while both places are taken. The 200 ms must
    // stay well below the idle time of 1000 ms, or a place could become free during the check.
    EXPECT_TRUE(next.Receive(4, 200).empty()) << "every place is held";
    EXPECT_EQ(next.Receive(4), kGreeting) << "greeted once a silent client's place is free";
    EXPECT_TRUE(between.SeesEnd());
    EXPECT_TRUE(inside.SeesEnd());
    ASSERT_TRUE(next.Send(kGreeting + Frame(Record(0x00AD0001, "served"))));
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(m_sink.Codes(), (std::vector<uint32_t>{0x00AD0001}));

    auto closed = Logged(*log, LoggingPipeErrorCode::kIdle);
    // The third client must not add an entry, so it may not itself stay silent for 1000 ms before
    // this point.
    ASSERT_EQ(closed.size(), 2u);
    std::vector<int64_t> lengths;
    for (const RecordingSink::Entry& e : closed) {
        EXPECT_EQ(e.level, Common::Trace::kDebug);
        EXPECT_EQ(Parameter(e.error, "Milliseconds"), 1000);
        EXPECT_GT(Parameter(e.error, "Client"), 0);
        lengths.push_back(Parameter(e.error, "Length"));
    }
    // The two clients may be closed in either order. Length is 0 for the one between records and,
    // for the one inside a record, the announced 32 rather than the 5 bytes received.
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, (std::vector<int64_t>{0, 32}));
}

TEST_F(LoggingPipe, AClientThatKeepsSendingIsServedPastTheIdleTime)
{
    PipeLoggingServerOptions options;
    options.idleTimeoutMs = 300;
    StartServer(options);
    Client steady;
    ASSERT_TRUE(steady.Greet());
    // Ten records 100 ms apart: three idle times in all, never one without a byte.
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(steady.Send(Frame(Record(0x00AD0100 + i, "steady")))) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(m_sink.WaitFor(10));
    // A time of 0 looks once without waiting. The last record went out about 100 ms ago, still
    // within the idle time of 300.
    EXPECT_FALSE(steady.SeesEnd(0));
    EXPECT_EQ(m_sink.Codes().size(), 10u);
}

TEST_F(LoggingPipe, SinksAreCalledInAscendingAddressOrder)
{
    std::vector<const TestSink*> order;
    // An array, because its element addresses are sure to ascend. TestSink holds a mutex and
    // cannot be copied or moved, so this needs C++17, which builds the elements in place.
    TestSink sinks[2] = {TestSink(&order), TestSink(&order)};
    PipeLoggingServer server(kPipe);
    // Added in descending order, so a server that called its sinks in order of registration would
    // fail the comparison.
    server.AddSink(&sinks[1]);
    server.AddSink(&sinks[0]);
    server.AddSink(&sinks[1]);  // a second time changes nothing
    ASSERT_TRUE(server.Start().IsSuccess());
    Client client;
    ASSERT_TRUE(client.Greet());
    ASSERT_TRUE(client.Send(Frame(Record(0x00AD0001, "one")) + Frame(Record(0x00AD0002, "two"))));
    ASSERT_TRUE(sinks[1].WaitFor(2));
    ASSERT_TRUE(WaitFor([&] { return sinks[0].Codes().size() == 2; }));
    // Two records and two sinks make four calls; a sink registered twice would make six.
    EXPECT_EQ(order, (std::vector<const TestSink*>{&sinks[0], &sinks[1], &sinks[0], &sinks[1]}));
    EXPECT_EQ(sinks[0].Codes(), (std::vector<uint32_t>{0x00AD0001, 0x00AD0002}));
}

TEST_F(LoggingPipe, ASinkThatThrowsEndsOnlyThatClientsReader)
{
    ScopedSink log(Common::Trace::kDebug);
    TestSink refusing(nullptr, 0x00AD00FF);
    PipeLoggingServer server(kPipe);
    server.AddSink(&refusing);
    ASSERT_TRUE(server.Start().IsSuccess());
    Client calm, fatal;
    ASSERT_TRUE(calm.Greet());
    ASSERT_TRUE(fatal.Greet());
    // Greet returns once the answer is sent, which may be before the server has taken it, so the
    // count has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return server.ActiveReaders() == 2; }));
    // Sent together, so the second record is already on its way when the sink throws; it must
    // still not be delivered.
    ASSERT_TRUE(fatal.Send(Frame(Record(0x00AD00FF, "boom")) + Frame(Record(0x00AD0002, "never"))));
    EXPECT_TRUE(fatal.SeesEnd());
    ASSERT_TRUE(WaitFor([&] { return server.ActiveReaders() == 1; }));
    ASSERT_TRUE(calm.Send(Frame(Record(0x00AD0003, "still here"))));
    ASSERT_TRUE(refusing.WaitFor(2));
    EXPECT_EQ(refusing.Codes(), (std::vector<uint32_t>{0x00AD00FF, 0x00AD0003}));
    auto failures = Logged(*log, LoggingPipeErrorCode::kFailure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, Common::Trace::kDebug);
    // The logged failure wraps the thrown error as its reason; 0x12345 is the code TestSink
    // throws.
    EXPECT_EQ(failures[0].error.Reason().Code(), 0x12345u);
}

TEST_F(LoggingPipe, WithoutSinksRecordsAreReadAndDropped)
{
    TestSink sink;  // outlives the server
    PipeLoggingServer server(kPipe);
    ASSERT_TRUE(server.Start().IsSuccess());
    Client client;
    ASSERT_TRUE(client.Greet());
    ASSERT_TRUE(client.Send(Frame(Record(0x00AD0001, "dropped")) + Frame(Record(0x00AD0002, "dropped too"))));
    client.ShutdownSend();
    // The reader got past both records to the end of the stream.
    EXPECT_TRUE(client.SeesEnd());
    ASSERT_TRUE(WaitFor([&] { return server.ActiveReaders() == 0; }));
    // Records read while no sink was registered are gone, not queued, so the sink added now must
    // see only the third.
    server.AddSink(&sink);
    Client next;
    ASSERT_TRUE(next.Greet());
    ASSERT_TRUE(next.Send(Frame(Record(0x00AD0003, "kept"))));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(sink.Codes(), (std::vector<uint32_t>{0x00AD0003}));
}

// Counts its calls and notes any that comes after its removal.
class RemovableSink : public Core::LogSink {
public:
    void HandleError(const Common::Error&) override
    {
        ++calls;
        // Tested on entry, so a call that begins once the flag is set is counted, while one
        // already past this point is not.
        if (removed)
            ++callsAfterRemoval;
        // Slows each delivery, so that 500 records take at least 100 ms and a removal after some
        // 20 calls falls in the middle of the flow.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    std::atomic<int> callsAfterRemoval{0};
};

TEST_F(LoggingPipe, ARemovedSinkIsNotCalledAgainWhileRecordsFlow)
{
    RemovableSink removable;
    TestSink staying;
    PipeLoggingServer server(kPipe);
    server.AddSink(&removable);
    server.AddSink(&staying);
    ASSERT_TRUE(server.Start().IsSuccess());
    Client client;
    ASSERT_TRUE(client.Greet());
    const int total = 500;
    std::thread sender([&] {
        for (int i = 0; i < total; ++i)
            if (!client.Send(Frame(Record(0x00AD0000 + static_cast<uint32_t>(i), "flow"))))
                return;
    });
    ASSERT_TRUE(WaitFor([&] { return removable.calls >= 20; }));
    server.RemoveSink(&removable);
    // Set only after RemoveSink has returned, since calls up to that moment are allowed.
    removable.removed = true;
    bool all = staying.WaitFor(total);
    sender.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(removable.callsAfterRemoval.load(), 0);
    // Shows that the removal came while records were still flowing; had all 500 calls been made,
    // the check for later calls would prove nothing.
    EXPECT_LT(removable.calls.load(), total);
}

TEST_F(LoggingPipe, AStartThatCannotOpenThePipeGivesTheCause)
{
    struct Case {
        const char* what;
        std::string name;
        bool blockFolder;
    } cases[] = {
        {"a name with a slash", "error/pipe", false},
        {"a pipe folder that is a file", kPipe, true},
    };
    for (const Case& c : cases) {
        CommonTesting::StateDir state("logging-pipe-start-");
        // A plain file takes the place of the pipe folder. The stream is a temporary, so the file
        // is written and closed before the server starts.
        if (c.blockFolder)
            std::ofstream(state.Path() + "/pipe") << "in the way";
        ScopedSink log(Common::Trace::kDebug);
        PipeLoggingServer server(c.name);
        Common::Error e = server.Start();
        EXPECT_EQ(e.Code(), LoggingPipeErrorCode::kStart) << c.what;
        EXPECT_TRUE(e.HasReason()) << c.what;
        EXPECT_EQ(e.Reason().Code(), 0x30002u) << c.what;
        // The error that Start returns must also be logged, exactly once.
        EXPECT_EQ(log->Count(Common::Trace::kDebug, LoggingPipeErrorCode::kStart), 1u) << c.what;
        // Stop has to succeed even after a failed start.
        EXPECT_TRUE(server.Stop().IsSuccess()) << c.what;
    }
}

TEST_F(LoggingPipe, AStartAfterAStopServesAgain)
{
    StartServer();
    Client first;
    ASSERT_TRUE(first.Greet());
    ASSERT_TRUE(m_server->Stop().IsSuccess());
    // The connected client was closed with the stop, and nobody listens any more.
    EXPECT_TRUE(first.SeesEnd());
    EXPECT_FALSE(Client().Connect());
    // Sinks stay registered across a stop, so m_sink gets the next record without being added
    // again.
    ASSERT_TRUE(m_server->Start().IsSuccess());
    Client second;
    ASSERT_TRUE(second.Greet());
    ASSERT_TRUE(second.Send(Frame(Record(0x00AD0001, "again"))));
    EXPECT_TRUE(m_sink.WaitFor(1));
}

TEST_F(LoggingPipe, DestroyingTheServerEndsEveryClient)
{
    StartServer();
    Client clients[3];
    for (Client& c : clients) {
        ASSERT_TRUE(c.Greet());
        ASSERT_TRUE(c.Send(Frame(Record(0x00AD0001, "here"))));
    }
    ASSERT_TRUE(m_sink.WaitFor(3));
    ASSERT_EQ(m_server->ActiveReaders(), 3u);
    CommonTesting::Latch destroyed;
    // Destroyed on a second thread, so that a destructor stuck on a reader shows up as a failure
    // after ten seconds. The clients stay connected and silent, so the server has to end their
    // readers itself.
    std::thread destroyer([&] {
        m_server.reset();
        destroyed.Set();
    });
    bool inTime = destroyed.Wait(std::chrono::seconds(10));
    // Joining a stuck thread would hang the run, and destroying a std::thread that is still
    // joinable would end the program.
    if (!inTime)
        destroyer.detach();
    else
        destroyer.join();
    ASSERT_TRUE(inTime);
    for (Client& c : clients)
        EXPECT_TRUE(c.SeesEnd());
}

TEST_F(LoggingPipe, TheFactoryGivesAServerNotStartedYet)
{
    std::unique_ptr<Core::LoggingServer> server = Core::CreateLoggingServer(kPipe);
    ASSERT_TRUE(server);
    // Creating a server must not open the pipe; that is left to Start.
    EXPECT_FALSE(Client().Connect());
    server->AddSink(&m_sink);
    ASSERT_TRUE(server->Start().IsSuccess());
    Client client;
    ASSERT_TRUE(client.Greet());
    ASSERT_TRUE(client.Send(Frame(Record(0x00AD0001, "via the factory"))));
    EXPECT_TRUE(m_sink.WaitFor(1));
    EXPECT_TRUE(server->Stop().IsSuccess());
}

}  // namespace
