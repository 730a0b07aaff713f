// The acceptor that the host runs, on 127.0.0.1, against callers that do not play fair: a
// flood of connections that say nothing or trickle a byte now and then, renewed as they
// are closed, does not keep out a caller that logs on and calls; password guesses from
// parallel connections are each logged with the address and the user (never the
// password), are slowed down once the account has had its refusals, hold up no other
// caller, and the right password is taken again once the window has passed.
#include "common/registry.h"
#include "common/text.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/identity_settings.h"
#include "connectivity/testing/connect_peer.h"
#include "connectivity/testing/relay.h"
#include "network/ssl/client_auth.h"
#include "network/test_helpers.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/syslog_reader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using EndToEnd::CallClient;
using EndToEnd::UserName;
using std::chrono::milliseconds;
using std::chrono::seconds;

uint32_t CallerUid() { return static_cast<uint32_t>(::geteuid()); }

// "AcceptorCallerLimit" by default, and the acceptor's threads beside those that answer
// callers (main, the accept threads, the agent pipe's listener) with room to spare.
const int kCallerLimit = 64;
const int kOwnThreads = 16;

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }

// The agent-acceptor the host started, 0 when there is none.
pid_t AcceptorOf(pid_t host)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (stat.find("(agent-acceptor)") == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == host) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

int ThreadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// A TCP connection to 127.0.0.1:port on its way (not waited for); -1 without a socket.
int StartConnect(uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(s);
        return -1;
    }
    return s;
}

// Connections that never finish a message: idle ones that say nothing, and trickling ones
// that send one byte every five seconds. Each one the acceptor closes is opened again, up
// to a number a second, so that the pressure lasts.
class Flood {
public:
    Flood(uint16_t port, int idle, int trickling) : m_port(port)
    {
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < idle + trickling; ++i) {
            Connection c;
            c.trickles = i >= idle;
            c.nextByte = now + seconds(i % 5);
            c.fd = StartConnect(port);
            m_connections.push_back(c);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~Flood()
    {
        m_stop.store(true);
        m_thread.join();
        for (const Connection& c : m_connections)
            if (c.fd >= 0)
                ::close(c.fd);
    }
    // Connections closed by the acceptor (and opened again) so far.
    int Closed() const { return m_closed.load(); }
    // Connections open now.
    int Open() const { return m_open.load(); }

private:
    struct Connection {
        int fd = -1;
        bool trickles = false;
        Clock::time_point nextByte;
    };
    static const int kReopenedPerSecond = 200;

    void Run()
    {
        std::vector<pollfd> polled;
        std::vector<size_t> index;
        Clock::time_point second = Clock::now();
        int reopened = 0;
        while (!m_stop.load()) {
            polled.clear();
            index.clear();
            const Clock::time_point now = Clock::now();
            if (now - second >= seconds(1)) {
                second = now;
                reopened = 0;
            }
            int open = 0;
            for (size_t i = 0; i < m_connections.size(); ++i) {
                Connection& c = m_connections[i];
                if (c.fd < 0 && reopened < kReopenedPerSecond) {
                    c.fd = StartConnect(m_port);
                    c.nextByte = now + seconds(1);
                    ++reopened;
                }
                if (c.fd < 0)
                    continue;
                ++open;
                if (c.trickles && now >= c.nextByte) {
                    const char byte = 0;
                    // Fails while the connection is still on its way; the next one is due anyway.
                    (void)::send(c.fd, &byte, 1, MSG_NOSIGNAL);
                    c.nextByte = now + seconds(5);
                }
                polled.push_back(pollfd{c.fd, POLLIN, 0});
                index.push_back(i);
            }
            m_open.store(open);
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            for (size_t k = 0; k < polled.size(); ++k) {
                if (polled[k].revents == 0)
                    continue;
                char b[64];
                if (::recv(polled[k].fd, b, sizeof b, MSG_DONTWAIT) > 0)
                    continue;
                ::close(polled[k].fd);
                m_connections[index[k]].fd = -1;
                ++m_closed;
            }
        }
    }

    const uint16_t m_port;
    std::vector<Connection> m_connections;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed{0};
    std::atomic<int> m_open{0};
    std::thread m_thread;
};

// The host's standard error without the lines of the flood's callers closed for new ones
// (thousands of them), for the message of a failure: what the acceptor said of the
// caller that talks.
std::string WithoutFloodLines(const std::string& errors)
{
    std::istringstream in(errors);
    std::string kept;
    size_t dropped = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("for a new caller") != std::string::npos && line.find("sent nothing yet") != std::string::npos) {
            ++dropped;
            continue;
        }
        kept += line + "\n";
    }
    if (kept.size() > 8000)
        kept = "...\n" + kept.substr(kept.size() - 8000);
    return std::to_string(dropped) + " silent callers closed for new ones; the other lines:\n" + kept;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class AcceptorCallers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_host.Prepare()); }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors().substr(0, 4000);
        }
    }
    void Set(const std::u16string& name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    // The host, its acceptor under a test PAM service that knows the caller's password
    // "secret".
    void StartHost(const std::map<std::string, std::string>& more = {})
    {
        std::map<std::string, std::string> env =
            NetworkTest::PamWrapperService(m_host.State(), UserName(CallerUid()) + ":secret:agent\n");
        ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        env.insert(more.begin(), more.end());
        ASSERT_TRUE(m_host.Start(env)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        ASSERT_TRUE(m_host.WaitForAcceptor()) << "nothing listens on the agent's port\n" << m_host.host.Errors();
    }
    // A password logon of the caller's account under the default options (SSL without a
    // certificate), with the methods the acceptor describes without a keytab (no
    // Kerberos); the stream of the agent's service, or null with the error.
    std::unique_ptr<Network::StreamSocket> Logon(const std::string& password, Common::Error& e)
    {
        return LogonAt(Network::ParseNumericAddress("127.0.0.1", m_host.Port()), password, e);
    }
    // The same through another address: a relay's, which reaches the acceptor from its own.
    std::unique_ptr<Network::StreamSocket> LogonAt(const Network::SocketAddress& address, const std::string& password,
                                                   Common::Error& e)
    {
        Connectivity::ComputerDataPtr computer = ConnectTesting::AgentComputer(address, 0x24 | 0x08);
        computer->userName = Common::Utf8ToWide(UserName(CallerUid()));
        computer->password = Common::Utf8ToWide(password);
        // A connection of its own for each logon: no wait for another's shared session.
        computer->shareSessions = false;
        std::unique_ptr<Network::StreamSocket> stream;
        uint16_t version = 0;
        e = computer->Connect(Connectivity::kConnectOpen, {Connectivity::ServiceTriple{35, 1, 2}},
                              Network::GetDefaultClientAuthHandler(), &stream, &version, nullptr);
        return stream;
    }

    // What the host's standard error says of `what`, for the message of a failure.
    std::string LinesOf(const std::string& what)
    {
        std::string found;
        for (const std::string& line : Lines(m_host.host.Errors()))
            if (line.find(what) != std::string::npos)
                found += line + "\n";
        return found;
    }

    EndToEnd::CallHost m_host;
    bool m_started = false;
};

TEST_F(AcceptorCallers, FloodOfSilentAndTricklingConnectionsDoesNotKeepOutACallerThatTalks)
{
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 1500)
        GTEST_SKIP() << "the flood needs 1,500 descriptors; the hard limit is " << files.rlim_max;
    const rlim_t wanted = files.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(files.rlim_max, 8192);
    const rlim_t saved = files.rlim_cur;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = wanted;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    struct Restore {
        rlim_t limit;
        ~Restore()
        {
            rlimit r{};
            ::getrlimit(RLIMIT_NOFILE, &r);
            r.rlim_cur = limit;
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    } restore{saved};

    ASSERT_NO_FATAL_FAILURE(StartHost());
    const pid_t acceptor = AcceptorOf(m_host.host.Pid());
    ASSERT_NE(acceptor, 0) << "the host started no acceptor";
    std::unique_ptr<Flood> flood(new Flood(m_host.Port(), 1000, 64));
    // Let the flood reach the acceptor before the first logon.
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return flood->Closed() >= 900; }, 30000))
        << "the acceptor closed only " << flood->Closed() << " of the connections beyond its limit";

    const Clock::time_point begin = Clock::now();
    int mostThreads = 0;
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_until(begin + seconds(i));
        const Clock::time_point start = Clock::now();
        Common::Error e;
        std::unique_ptr<Network::StreamSocket> stream = Logon("secret", e);
        ASSERT_TRUE(stream) << "logon " << i << ": " << Describe(e) << "\n" << WithoutFloodLines(m_host.host.Errors());
        std::unique_ptr<CallClient> client = CallClient::OverChannel(e, std::move(stream));
        ASSERT_TRUE(client) << "logon " << i << ": " << Describe(e) << "\n" << WithoutFloodLines(m_host.host.Errors());
        std::vector<uint8_t> data = {1, 2, 3, static_cast<uint8_t>(i)};
        std::u16string ranAs;
        e = EndToEnd::CallEcho(*client, data, ranAs, seconds(2));
        ASSERT_TRUE(e.IsSuccess()) << "call " << i << ": " << Describe(e) << "\n"
                                   << WithoutFloodLines(m_host.host.Errors());
        EXPECT_EQ(Common::WideToUtf8(ranAs), UserName(CallerUid()));
        client.reset();
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_LT(took, seconds(2)) << "logon and call " << i;
        mostThreads = std::max(mostThreads, ThreadsOf(acceptor));
    }
    const int closed = flood->Closed();
    flood.reset();
    // Closed by the limit and by the deadline, and opened again, throughout the minute.
    EXPECT_GT(closed, 2000);
    // Its answering threads, at most one per caller of the limit however many callers are
    // closed on their way, and a few of its own.
    EXPECT_LT(mostThreads, kCallerLimit + kOwnThreads) << "threads of the acceptor";
    EXPECT_TRUE(
        m_host.host.WaitForError("was closed in its connect exchange for a new caller", std::chrono::seconds(10)));
}

// The lines that hold `text`, and those said to be left out of the cause's lines.
size_t WrittenOrLeftOut(const std::vector<std::string>& lines, const std::string& text, const std::string& cause)
{
    const std::string leftOut = " more lines about " + cause + " were left out";
    size_t n = 0;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            ++n;
            continue;
        }
        const size_t at = line.find(leftOut);
        if (at == std::string::npos)
            continue;
        size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1])))
            --start;
        n += std::stoul(line.substr(start, at - start));
    }
    return n;
}


// The answer to a connect request outside SSL that asks for the password method: refused
// (status 2) at once, without any logon; true when it came within `limit`.
bool RefusedAtOnce(uint16_t port, milliseconds limit)
{
    const int s = StartConnect(port);
    if (s < 0)
        return false;
    const unsigned char request[] = {0x0F, 0, 0, 0, 0, 0, 0x0B, 0, 0, 4, 0, 0x10, 0, 0, 0, 0x23, 0, 2, 0};
    const std::string expected("\x07\x00\x00\x00\x00\x00\x03\x00\x02\x00\x00", 11);
    const Clock::time_point end = Clock::now() + limit;
    bool sent = false;
    std::string got;
    while (Clock::now() < end && got.size() < expected.size()) {
        pollfd p{s, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
        const int left = static_cast<int>(std::chrono::duration_cast<milliseconds>(end - Clock::now()).count());
        if (::poll(&p, 1, std::max(left, 1)) != 1)
            break;
        if (!sent) {
            sent = ::send(s, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
            if (!sent)
                break;
            continue;
        }
        char b[64];
        const ssize_t n = ::recv(s, b, sizeof b, 0);
        if (n <= 0)
            break;
        got.append(b, static_cast<size_t>(n));
    }
    ::close(s);
    return got == expected;
}

TEST_F(AcceptorCallers, PasswordGuessesAreLoggedSlowedAndHoldUpNoOtherCaller)
{
    // Five refusals within ten seconds; then a second more each, up to two.
    Set(u"LogonFailureLimit", 5);
    Set(u"LogonFailureWindow", 10);
    Set(u"LogonFailureDelay", 1);
    Set(u"LogonFailureMaxDelay", 2);
    EndToEnd::SyslogReader syslog(m_host.State() + "/../syslog");
    ASSERT_TRUE(syslog.Bound());
    ASSERT_NO_FATAL_FAILURE(StartHost({{"AGENT_SYSLOG_SOCKET", syslog.Path()}}));
    const std::string user = UserName(CallerUid());
    const std::string refusal = "The password logon of '" + user + "' from 127.0.0.1 was refused: ";
    const std::string guess = "Wr0ng-guess-";

    struct Try {
        Clock::time_point start, end;
        uint32_t code = 0;
    };
    const int kTries = 30;
    std::vector<Try> tries(kTries);
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
            for (int i; (i = next++) < kTries; ++done) {
                tries[i].start = Clock::now();
                Common::Error e;
                std::unique_ptr<Network::StreamSocket> stream = Logon(guess + std::to_string(i), e);
                tries[i].end = Clock::now();
                tries[i].code = stream ? 0 : e.FindCause(0x40014).Code();
            }
        });
    }
    // While the guesses wait, another caller is answered at once.
    bool othersAnswered = true;
    int probes = 0;
    while (done.load() < kTries) {
        if (next.load() > 12 && probes < 3) {
            othersAnswered = othersAnswered && RefusedAtOnce(m_host.Port(), milliseconds(1000));
            ++probes;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    for (auto& t : workers)
        t.join();
    EXPECT_TRUE(othersAnswered) << "a caller without a logon waited behind the guesses";
    EXPECT_EQ(probes, 3);

    for (int i = 0; i < kTries; ++i)
        EXPECT_EQ(tries[i].code, 0x40014u) << "guess " << i;
    // Slowed: a guess that began after five refusals waited at least the step; the waits
    // grew to the longest and no further.
    std::vector<Clock::time_point> ends;
    for (const Try& t : tries)
        ends.push_back(t.end);
    int slowed = 0;
    milliseconds longest(0);
    for (const Try& t : tries) {
        const auto took = std::chrono::duration_cast<milliseconds>(t.end - t.start);
        longest = std::max(longest, took);
        const auto refusedBefore =
            std::count_if(ends.begin(), ends.end(), [&](Clock::time_point e) { return e < t.start; });
        if (refusedBefore < 5)
            continue;
        ++slowed;
        EXPECT_GE(took, milliseconds(1000)) << "a guess after " << refusedBefore << " refusals";
    }
    EXPECT_GE(slowed, 15);
    EXPECT_GE(longest, milliseconds(2000));
    EXPECT_LT(longest, milliseconds(6000));

    // Every refusal in the system log, with the address and the user, or counted among
    // those left out of a burst; no password anywhere.
    auto refusals = [&] { return WrittenOrLeftOut(syslog.Drain(), refusal, "refused password logons"); };
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return refusals() >= static_cast<size_t>(kTries); }, 10000));
    EXPECT_EQ(refusals(), static_cast<size_t>(kTries));
    EXPECT_GE(WrittenOrLeftOut(syslog.Drain(), "The password logon of '" + user + "' from 127.0.0.1 waits ",
                               "password logons held back by the logon throttle"),
              15u);
    EXPECT_EQ(syslog.Count(guess), 0u) << "a password in the system log";
    EXPECT_TRUE(m_host.host.WaitForError(refusal, std::chrono::seconds(10)))
        << "the acceptor's standard error is the host's";
    EXPECT_EQ(m_host.host.Errors().find(guess), std::string::npos) << "a password on standard error";

    // Once the refusals have left the window, the right password is taken at once.
    const Clock::time_point last = *std::max_element(ends.begin(), ends.end());
    std::this_thread::sleep_until(last + seconds(10) + milliseconds(500));
    const size_t waits = syslog.Count(" waits ");
    const Clock::time_point start = Clock::now();
    Common::Error e;
    std::unique_ptr<Network::StreamSocket> stream = Logon("secret", e);
    EXPECT_TRUE(stream) << Describe(e);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(syslog.Count(" waits "), waits) << "the right password after the window waited";
}

// The throttle slows and never locks out: after twenty wrong passwords for one account
// from one address, the right password from another address is taken at once, and from
// the same address after its wait, within the connect deadline.
TEST_F(AcceptorCallers, GuessesFromOneAddressSlowItAndLockOutNobody)
{
    EndToEnd::SyslogReader syslog(m_host.State() + "/../syslog");
    ASSERT_TRUE(syslog.Bound());
    ASSERT_NO_FATAL_FAILURE(StartHost({{"AGENT_SYSLOG_SOCKET", syslog.Path()}}));
    // The guesses come from 127.0.0.2, in parallel.
    ConnectTesting::Relay relay(m_host.Port(), "127.0.0.2");
    std::vector<std::thread> guessers;
    std::atomic<int> refused{0};
    for (int i = 0; i < 20; ++i)
        guessers.emplace_back([&, i] {
            Common::Error e;
            if (!LogonAt(relay.Address(), "wrong-" + std::to_string(i), e) && e.FindCause(0x40014).Code() == 0x40014)
                ++refused;
        });
    for (auto& t : guessers)
        t.join();
    EXPECT_EQ(refused.load(), 20);

    const Clock::time_point start = Clock::now();
    Common::Error e;
    EXPECT_TRUE(Logon("secret", e)) << "from another address: " << Describe(e);
    EXPECT_LT(Clock::now() - start, seconds(5)) << "from an address that has not failed";

    const Clock::time_point again = Clock::now();
    EXPECT_TRUE(LogonAt(relay.Address(), "secret", e)) << "from the same address: " << Describe(e);
    const auto took = Clock::now() - again;
    EXPECT_GE(took, seconds(2)) << "the address that failed waits";
    EXPECT_LT(took, seconds(10) + milliseconds(500)) << "checked within the connect deadline";
    const std::string waits = "The password logon of '" + UserName(CallerUid()) + "' from 127.0.0.2 waits ";
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return syslog.Count(waits) > 0; }, 10000)) << m_host.host.Errors();
}

// A flood of password logons: the acceptor's threads stay within its caller limit, and a
// caller from elsewhere (::1, which the flood's refusals at 127.0.0.1 do not slow) logs on
// within two seconds meanwhile.
TEST_F(AcceptorCallers, LogonFloodKeepsTheThreadsWithinTheCallerLimit)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const pid_t acceptor = AcceptorOf(m_host.host.Pid());
    ASSERT_NE(acceptor, 0) << "the host started no acceptor";
    const Network::SocketAddress elsewhere = Network::ParseNumericAddress("::1", m_host.Port());
    {
        Common::Error e;
        if (!LogonAt(elsewhere, "secret", e))
            GTEST_SKIP() << "no logon over ::1 here: " << Describe(e);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> mostThreads{0};
    std::thread sampler([&] {
        while (!stop.load()) {
            const int n = ThreadsOf(acceptor);
            if (n > mostThreads.load())
                mostThreads.store(n);
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::atomic<int> done{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 500; ++i)
        flood.emplace_back([&, i] {
            Common::Error e;
            Logon("flood-" + std::to_string(i), e);
            ++done;
        });
    // Once the flood's connections are there (the refused ones slowed, holding their
    // places), a caller from elsewhere, several times.
    std::this_thread::sleep_for(seconds(2));
    std::vector<milliseconds> took;
    while (done.load() < 500 && took.size() < 5) {
        const Clock::time_point start = Clock::now();
        Common::Error e;
        EXPECT_TRUE(LogonAt(elsewhere, "secret", e)) << Describe(e) << "\n" << LinesOf("::1");
        took.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    }
    for (auto& t : flood)
        t.join();
    stop.store(true);
    sampler.join();
    std::string times;
    for (milliseconds t : took)
        times += " " + std::to_string(t.count()) + " ms";
    std::printf("logons during the flood:%s; most acceptor threads %d\n", times.c_str(), mostThreads.load());
    ASSERT_FALSE(took.empty());
    // Each within the connect deadline; on a machine that the flood's own handshakes leave
    // any time at all, within two seconds.
    EXPECT_LT(*std::min_element(took.begin(), took.end()), seconds(2)) << times;
    EXPECT_LT(*std::max_element(took.begin(), took.end()), seconds(10)) << times;
    EXPECT_LT(mostThreads.load(), kCallerLimit + kOwnThreads) << "threads of the acceptor";
}

// A thousand refused connections in ten seconds leave a bounded number of lines, and the
// lines left out are counted.
TEST_F(AcceptorCallers, RefusedConnectionsAreLoggedAFewASecondWithTheCountLeftOut)
{
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const Clock::time_point begin = Clock::now();
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::sleep_until(begin + milliseconds(10 * i));
        answered += RefusedAtOnce(m_host.Port(), milliseconds(5000)) ? 1 : 0;
    }
    EXPECT_EQ(answered, 1000);
    const std::string line = "The connection from 127.0.0.1 was refused: ";
    const std::string cause = "refused connections";
    auto counted = [&] { return WrittenOrLeftOut(Lines(m_host.host.Errors()), line, cause); };
    EXPECT_TRUE(NetworkTest::WaitFor([&] { return counted() >= 1000; }, 10000))
        << counted() << "\n" << m_host.host.Errors().substr(0, 2000);
    EXPECT_EQ(counted(), 1000u);
    const std::vector<std::string> lines = Lines(m_host.host.Errors());
    const size_t written = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(line) != std::string::npos || l.find(cause + " were left out") != std::string::npos;
    });
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count() + 1;
    EXPECT_LE(written, static_cast<size_t>(seconds) * 6) << "over " << seconds << " s";
}

}  // namespace
