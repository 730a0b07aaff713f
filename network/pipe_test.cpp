/*
 * Runs pipes and their listener over real local sockets, checking framing, the opening value,
 * timeouts, names, file modes, thread identity and gather writes. Most tests make a StateDir
 * first, because the socket files lie beneath it, then start a listener with a handler and open
 * client pipes by name. Handlers run on other threads than the test, so what a test reads from
 * them is under a lock or atomic. With default options a client must send the 32-bit value 2
 * before its first message, and a message is a little-endian 32-bit length followed by its bytes.
 * Each handler is declared before its listener, so the listener is destroyed first.
 */
#include "network/pipe.h"
#include "network/pipe_listener.h"
#include "network/test_helpers.h"

#include "common/bytes.h"
#include "common/test_account.h"
#include "common/text.h"
#include "common/testing/files.h"
#include "common/testing/recording_sink.h"
#include "common/thread_identity.h"
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>

namespace {

using CommonTesting::ReadBytes;
using CommonTesting::WriteFile;
using Network::Pipe;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Sends the value as four little-endian bytes, so 2 goes out as 02 00 00 00. The assertion returns
// from this helper only: a failed write is recorded, and the calling test goes on.
void WriteOpening(Pipe& p, uint32_t value)
{
    uint8_t w[4];
    Common::SetU32(w, value);
    ASSERT_TRUE(p.Write(w, 4));
}

// Answers each message with the message reversed, until the client goes or says "quit".
class EchoHandler : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Pipe> pipe) override
    {
        {
            // The lock is let go before the reading loop. Held across a blocking ReadMessage, it
            // would block WaitQuit, ErrorCount and the tests that read the fields.
            std::lock_guard<std::mutex> g(lock);
            ++connections;
        }
        changed.notify_all();
        std::vector<uint8_t> m;
        for (;;) {
            pipe->ReadMessage(m);  // throws when the client goes or breaks the framing
            // Compared before the reversal, and left without a reply. Returning destroys the pipe,
            // which closes this end.
            if (m == Bytes("quit")) {
                std::lock_guard<std::mutex> g(lock);
                quit = true;
                changed.notify_all();
                return;
            }
            std::reverse(m.begin(), m.end());
            pipe->WriteMessage(m);
        }
    }
    void OnError(const Common::Error& e) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Keeps a copy, since tests look at the code and text after this call has returned.
        errors.push_back(e);
        changed.notify_all();
    }
    bool WaitQuit(int ms)
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate is tested under the lock before sleeping, so a quit that came earlier is
        // not missed. The result is false when the time runs out first.
        return changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return quit; });
    }
    size_t ErrorCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return errors.size();
    }

    // Guards connections, quit and errors; a test that reads these fields directly takes it too.
    std::mutex lock;
    std::condition_variable changed;
    int connections = 0;
    bool quit = false;
    std::vector<Common::Error> errors;
};

// The server of another process: serves "echo" until a client says "quit".
int EchoServerRole()
{
    EchoHandler handler;
    auto listener = Network::CreatePipeListener("echo", handler);
    listener->Start();
    // The bound ends this process even when no client ever says "quit", for instance because the
    // parent test failed early.
    bool quit = handler.WaitQuit(20000);
    listener->Stop();
    // The parent test expects 0 from its wait for this process, so a timeout shows there as a
    // failure.
    return quit ? 0 : 3;
}

// The initializer runs before main, so the roles are registered by the time the tests run. The
// test framework owns the environment and deletes it.
static auto* const g_roles =
    ::testing::AddGlobalTestEnvironment(new NetworkTest::Roles({{"pipe-echo-server", &EchoServerRole}}));

// Tries again until the server listens, since a server in another process may need a moment. The
// assignment inside the condition keeps the pipe of the successful try; the result is null when
// the wait gives up.
std::unique_ptr<Pipe> OpenWhenThere(const std::string& name)
{
    std::unique_ptr<Pipe> p;
    NetworkTest::WaitFor([&] { return (p = Pipe::Open(name)) != nullptr; });
    return p;
}

// What a child started in a role runs when its role is unknown: it fails, so that a role
// that never ran cannot pass for one that succeeded.
TEST(NetworkRoles, Child)
{
    // In an ordinary run the variable is unset and this test passes trivially.
    const char* role = std::getenv("AGENT_NET_ROLE");
    EXPECT_EQ(role, nullptr) << "unknown role " << role;
}

TEST(PipeAcrossProcesses, MessagesWithAServerInAnotherProcess)
{
    NetworkTest::StateDir state;
    NetworkTest::Child server = NetworkTest::StartRole("pipe-echo-server");
    ASSERT_GT(server.Pid(), 0);
    std::unique_ptr<Pipe> p = OpenWhenThere("\\\\.\\pipe\\echo");
    ASSERT_TRUE(p);
    Platform::TokenRef who = p->GetPeerToken();
    ASSERT_TRUE(who);
    // The peer's pid must be the child's, which shows that the other end really is another
    // process.
    EXPECT_EQ(who->pid, static_cast<int32_t>(server.Pid()));

    WriteOpening(*p, 2);
    std::vector<uint8_t> reply;
    p->WriteMessage(Bytes("hello"));
    p->ReadMessage(reply);
    EXPECT_EQ(reply, Bytes("olleh"));
    // An empty message is a length of 0 with nothing behind it, and its answer is a message too.
    // The reply buffer still holds "olleh" here, so the check below also shows that ReadMessage
    // discards old content.
    p->WriteMessage(std::vector<uint8_t>());
    p->ReadMessage(reply);
    EXPECT_TRUE(reply.empty());
    // The pattern repeats every 251 bytes, which does not line up with power-of-two block sizes. A
    // block misplaced by 4096 bytes would differ by 80 (4096 mod 251) and be noticed.
    std::vector<uint8_t> big(300000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i % 251);
    p->WriteMessage(big);
    p->ReadMessage(reply);
    std::reverse(big.begin(), big.end());
    EXPECT_EQ(reply, big);
    p->WriteMessage(Bytes("quit"));
    EXPECT_EQ(server.Wait(), 0);
}

TEST(PipeWithSocat, ServerBytesOnTheWire)
{
    NetworkTest::StateDir state;
    EchoHandler handler;
    auto listener = Network::CreatePipeListener("wire", handler);
    listener->Start();
    // The opening value 2, then the message "hello", laid out by hand.
    const std::vector<uint8_t> request = {0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'};
    WriteFile(state.Path() + "/in", request);
    // The child's input is the 13-byte request file, which ends at once. The option -t 5 leaves up
    // to five seconds after that end for the reply to arrive, and -T 10 ends a connection on which
    // nothing moves.
    NetworkTest::Child socat({"socat", "-t", "5", "-T", "10", "UNIX-CONNECT:" + state.Path() + "/pipe/wire", "STDIO"},
                             {}, state.Path() + "/in", state.Path() + "/out");
    EXPECT_EQ(socat.Wait(), 0);
    // Replies carry no opening value: four bytes of length, then the five reversed bytes. The
    // output file is read only after the child has ended, when it is complete.
    EXPECT_EQ(ReadBytes(state.Path() + "/out"),
              (std::vector<uint8_t>{0x05, 0x00, 0x00, 0x00, 'o', 'l', 'l', 'e', 'h'}));
}

TEST(PipeWithSocat, ClientMessageOnTheWire)
{
    NetworkTest::StateDir state;
    std::string path = state.Path() + "/pipe/listen";
    Platform::StatePath("pipe/x");  // makes the folder
    // With -u data flows only from the socket to the file, so the file holds exactly what the
    // client sent.
    NetworkTest::Child socat({"socat", "-u", "UNIX-LISTEN:" + path, "CREATE:" + state.Path() + "/got"});
    // The prefix is in capitals here and still has to be recognized.
    std::unique_ptr<Pipe> p = OpenWhenThere("\\\\.\\PIPE\\listen");
    ASSERT_TRUE(p);
    // No opening value is sent, and the expected bytes start with the length 3: the client pipe
    // adds nothing of its own in front of a message.
    p->WriteMessage(Bytes("abc"));
    // Write puts the bytes on the stream as they are, without a length, so 01 02 follows the
    // message directly.
    ASSERT_TRUE(p->Write("\x01\x02", 2));
    // Closing the client is what ends the stream for the other side; the wait below depends on it.
    p.reset();
    EXPECT_EQ(socat.Wait(), 0);
    EXPECT_EQ(ReadBytes(state.Path() + "/got"), (std::vector<uint8_t>{0x03, 0, 0, 0, 'a', 'b', 'c', 0x01, 0x02}));
}

TEST(PipeListener, OpeningValueGateOn)
{
    NetworkTest::StateDir state;
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    EchoHandler handler;
    auto listener = Network::CreatePipeListener("gate", handler);
    listener->Start();

    // The last value is 2 with its bytes reversed: it goes out as 00 00 00 02, so a listener that
    // read the wrong byte order would let it in.
    for (uint32_t wrong : {0u, 1u, 3u, 0x02000000u}) {
        std::unique_ptr<Pipe> bad = OpenWhenThere("gate");
        ASSERT_TRUE(bad);
        WriteOpening(*bad, wrong);
        char c;
        // Read blocks until the listener closes the connection, and 0 then means the end of the
        // stream.
        EXPECT_EQ(bad->Read(&c, 1), 0u) << "the listener closes a client with the value " << wrong;
    }
    EXPECT_TRUE(log->LoggedText("wrong opening value"));

    std::unique_ptr<Pipe> good = OpenWhenThere("gate");
    WriteOpening(*good, 2);
    good->WriteMessage(Bytes("ab"));
    std::vector<uint8_t> reply;
    good->ReadMessage(reply);
    EXPECT_EQ(reply, Bytes("ba"));
    // Five clients connected, but the four refused ones must not count. The reply has been read
    // already, so the good client's count is surely in.
    std::lock_guard<std::mutex> g(handler.lock);
    EXPECT_EQ(handler.connections, 1) << "only the client with the value 2 reached the handler";
}

// A server that speaks first (the logging pipe's handshake).
class SpeakFirst : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Pipe> pipe) override
    {
        const uint8_t hello[4] = {0xC3, 0x4E, 0x01, 0x00};
        pipe->Write(hello, 4);
        uint8_t answer[4];
        // Fewer than four bytes means that the client went away, and then nothing is echoed.
        if (pipe->Read(answer, 4) == 4)
            pipe->Write(answer, 4);
    }
    void OnError(const Common::Error&) override {}
};

TEST(PipeListener, OpeningValueGateOff)
{
    NetworkTest::StateDir state;
    SpeakFirst handler;
    Network::PipeListenerOptions options;
    // With the gate on, the listener would wait for the client's value while this client waits for
    // the server's greeting.
    options.requireOpeningValue = false;
    // The listener gets the prefixed name and the client opens the bare one; both have to mean the
    // same pipe.
    auto listener = Network::CreatePipeListener("\\\\.\\pipe\\logging", handler, options);
    listener->Start();
    std::unique_ptr<Pipe> p = OpenWhenThere("logging");
    ASSERT_TRUE(p);
    uint8_t hello[4];
    ASSERT_EQ(p->Read(hello, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(hello, hello + 4), (std::vector<uint8_t>{0xC3, 0x4E, 0x01, 0x00}));
    // A first u32 of any value is the handler's to read.
    WriteOpening(*p, 7);
    uint8_t echo[4];
    ASSERT_EQ(p->Read(echo, 4), 4u);
    // The gate would have refused a 7, so its return shows that the listener took no bytes for
    // itself.
    EXPECT_EQ(Common::GetU32(echo), 7u);
}

TEST(PipeListener, SlowClientDoesNotHoldUpTheNext)
{
    NetworkTest::StateDir state;
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    EchoHandler handler;
    Network::PipeListenerOptions options;
    // Short, so that the two stuck clients are dropped soon enough for the reads at the end of the
    // test.
    options.openingTimeoutMs = 300;
    auto listener = Network::CreatePipeListener("slow", handler, options);
    listener->Start();
    std::unique_ptr<Pipe> silent = OpenWhenThere("slow");
    ASSERT_TRUE(silent);
    // A client that stopped half-way through its opening value.
    std::unique_ptr<Pipe> half = OpenWhenThere("slow");
    ASSERT_TRUE(half->Write("\x02", 1));

    std::unique_ptr<Pipe> next = OpenWhenThere("slow");
    WriteOpening(*next, 2);
    next->WriteMessage(Bytes("xyz"));
    std::vector<uint8_t> reply;
    next->ReadMessage(reply);
    EXPECT_EQ(reply, Bytes("zyx"));

    // The silent ones are dropped once their time is up.
    char c;
    // Blocks until the listener gives the client up; neither client closes its own end.
    EXPECT_EQ(silent->Read(&c, 1), 0u);
    EXPECT_EQ(half->Read(&c, 1), 0u);
    EXPECT_TRUE(log->LoggedText("sent nothing in time"));
}

TEST(PipeListener, GarbageLengthIsRefusedAndOthersAreServed)
{
    NetworkTest::StateDir state;
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    EchoHandler handler;
    auto listener = Network::CreatePipeListener("garbage", handler);
    listener->Start();
    {
        std::unique_ptr<Pipe> bad = OpenWhenThere("garbage");
        WriteOpening(*bad, 2);
        // A length of 4 GiB - 1 with nothing behind it.
        ASSERT_TRUE(bad->Write("\xFF\xFF\xFF\xFF", 4));
        char c;
        EXPECT_EQ(bad->Read(&c, 1), 0u);
    }
    // The client can see its connection close before the handler has heard of the error, so the
    // count is waited for.
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return handler.ErrorCount() == 1; }));
    {
        // This block has to end before the next client connects: the handler takes the same lock
        // in OnConnection, and that client would otherwise never get its reply.
        std::lock_guard<std::mutex> g(handler.lock);
        EXPECT_EQ(handler.errors[0].Code(), 0x30002u);
        EXPECT_NE(Common::WideToUtf8(handler.errors[0].Text()).find("longer than allowed"), std::string::npos);
    }
    EXPECT_TRUE(log->LoggedText("longer than allowed"));

    std::unique_ptr<Pipe> good = OpenWhenThere("garbage");
    WriteOpening(*good, 2);
    good->WriteMessage(Bytes("ok"));
    std::vector<uint8_t> reply;
    good->ReadMessage(reply);
    EXPECT_EQ(reply, Bytes("ko"));
}

TEST(PipeListener, StopInterruptsClientsAndFreesTheName)
{
    NetworkTest::StateDir state;
    EchoHandler handler;
    auto listener = Network::CreatePipeListener("stop", handler);
    listener->Start();
    std::unique_ptr<Pipe> waiting = OpenWhenThere("stop");
    WriteOpening(*waiting, 2);
    // Only once the handler has been given the connection does Stop meet a handler that is busy
    // with a client.
    ASSERT_TRUE(NetworkTest::WaitFor([&] {
        std::lock_guard<std::mutex> g(handler.lock);
        return handler.connections == 1;
    }));
    // The handler now waits for a message that never comes; Stop must not wait for it.
    auto stopped = std::async(std::launch::async, [&] { listener->Stop(); });
    // Stop runs on another thread so that a hang becomes a failed assertion here. Being ready also
    // means that Stop has returned before the name is tried again.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(Pipe::Open("stop"), nullptr);

    // The same name can be served again, by another listener too.
    EchoHandler second;
    auto other = Network::CreatePipeListener("stop", second);
    other->Start();
    EXPECT_NE(OpenWhenThere("stop"), nullptr);
}

TEST(PipeListener, NamesAndBusyPipes)
{
    NetworkTest::StateDir state;
    EchoHandler handler;
    // The last name is the prefix with nothing behind it, which comes down to an empty name.
    for (const char* bad : {"", "a/b", "..", "\\\\.\\pipe\\"}) {
        auto l = Network::CreatePipeListener(bad, handler);
        try {
            l->Start();
            ADD_FAILURE() << "started on '" << bad << "'";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x30002u);
        }
        // For the same names the client side returns null, where the listener throws.
        EXPECT_EQ(Pipe::Open(bad), nullptr);
    }
    EXPECT_EQ(Pipe::Open("nobody"), nullptr);

    auto first = Network::CreatePipeListener("busy", handler);
    first->Start();
    auto second = Network::CreatePipeListener("busy", handler);
    EXPECT_THROW(second->Start(), Common::Error);
    first->Stop();
    // The same listener object that failed while the name was taken can be started once the name
    // is free.
    EXPECT_NO_THROW(second->Start());

    // A socket file left behind by a listener that died is taken over.
    Platform::Descriptor stale;
    Platform::PipeFileId id;
    // Listens below the listener class, so closing the descriptor leaves the socket file in place
    // with nobody behind it.
    ASSERT_EQ(Platform::ListenPipe("stale", 1, stale, id), 0u);
    stale.Reset();
    auto third = Network::CreatePipeListener("stale", handler);
    EXPECT_NO_THROW(third->Start());
}

// ---- who may reach a pipe ----------------------------------------------------------------

class DroppingHandler : public Network::PipeHandler {
public:
    // The pipe is destroyed on return, which closes it at once; the access test asks only whether
    // a connect succeeds.
    void OnConnection(std::unique_ptr<Pipe>) override {}
    void OnError(const Common::Error&) override {}
};

struct UmaskScope {
    // The umask belongs to the whole process, so the destructor puts the old one back before the
    // next case runs.
    explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

// Files and folders made meanwhile get this group, as those of a service running with it.
struct GroupScope {
    // When the group cannot be taken, `active` stays false and the destructor changes nothing.
    explicit GroupScope(gid_t gid) : old(::getegid()) { active = ::setegid(gid) == 0; }
    ~GroupScope()
    {
        if (active) {
            EXPECT_EQ(::setegid(old), 0);
        }
    }
    gid_t old;
    bool active = false;
};

// Whether the user `uid` (primary group `gid`, no others) can connect to the socket at
// `path`: tried in a child process that becomes that user. Bounded.
bool ConnectsAs(const std::string& path, uid_t uid, gid_t gid)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // The groups go first and the user last, because after setuid the process no longer has
        // the right to change its groups. Exit status 2 is kept for a failure here, apart from 1
        // for a refused connect.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        // At most one byte less than the field is copied, so the zeroed structure always leaves a
        // terminator.
        std::memcpy(sun.sun_path, path.c_str(), std::min(path.size(), sizeof sun.sun_path - 1));
        ::_exit(::connect(s, reinterpret_cast<sockaddr*>(&sun), sizeof sun) == 0 ? 0 : 1);
    }
    if (pid < 0)
        return false;
    int status = -1;
    // WNOHANG makes each try return at once, so the wait has a bound; the successful try also
    // stores the exit status.
    bool ended = NetworkTest::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the connecting child did not end";
    }
    // A child that never became the user says nothing about access, so status 2 is reported as a
    // failure of its own and not read as a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not become the user";
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Octal(unsigned mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// Gives the permission bits without the file type, and 0 when the path does not exist, which the
// test uses to show that no socket was made. lstat looks at a link itself, not at its target.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Under each umask and with each state of the pipe folder, a pipe's socket file has the mode
// its listener asks for, a folder that others may change or that another user owns is
// refused by name, and (as root) a test user of the pipe's group and a user of no group of
// it can connect only where the mode lets them in.
TEST(PipeAccess, SocketModesFoldersAndWhoCanConnect)
{
    // Only root can give a folder to another user or become one, so other runs skip those checks
    // and still check the modes.
    const bool root = ::geteuid() == 0;
    std::unique_ptr<TestSupport::TestAccount> member;
    gid_t group = ::getegid();
    uid_t memberUid = 0, nobodyUid = 0;
    gid_t nobodyGid = 0;
    if (root) {
        member.reset(new TestSupport::TestAccount("pipe"));
        ASSERT_TRUE(member->made);
        struct passwd* pw = ::getpwnam(member->user.c_str());
        ASSERT_TRUE(pw);
        // Copied out before the next lookup, because getpwnam may reuse the same storage for its
        // result.
        memberUid = pw->pw_uid;
        group = pw->pw_gid;
        pw = ::getpwnam("nobody");
        ASSERT_TRUE(pw);
        nobodyUid = pw->pw_uid;
        nobodyGid = pw->pw_gid;
    }
    enum Folder { kMissing, kOwn0700, kOwn0755, kOwn0777, kOwn0770, kOtherOwner };
    struct FolderCase {
        Folder folder;
        const char* what;
        bool safe;
    } folders[] = {
        {kMissing, "no folder", true},
        {kOwn0700, "own folder 0700", true},
        {kOwn0755, "own folder 0755", true},
        {kOwn0777, "own folder 0777", false},
        {kOwn0770, "own folder 0770", false},
        {kOtherOwner, "folder of another user", false},
    };
    // Under 022 a file asked for as 0660 would ordinarily come out as 0640, and under 0 nothing is
    // taken away. The listener has to reach the exact mode in both cases.
    for (mode_t mask : {mode_t(022), mode_t(0)}) {
        for (const FolderCase& f : folders) {
            for (uint32_t mode : {0600u, 0660u, 0666u}) {
                if (f.folder == kOtherOwner && !root)
                    continue;
                SCOPED_TRACE(std::string(f.what) + ", umask " + Octal(mask) + ", socket mode " + Octal(mode));
                // A new state directory for each combination, so no folder or socket is carried
                // over from the last one.
                NetworkTest::StateDir state;
                // The state directory lets others reach what is inside by name, as the host
                // makes it.
                ASSERT_EQ(::chmod(state.Path().c_str(), 0711), 0);
                UmaskScope umaskScope(mask);
                GroupScope groupScope(group);
                const std::string folder = Platform::PipeFolder();
                // Indexed by Folder, so the order must match the enum. The entry for kMissing is
                // not used, and kOtherOwner gets 0700 so that its owner is the only reason to
                // refuse it.
                const mode_t made[] = {0, 0700, 0755, 0777, 0770, 0700};
                if (f.folder != kMissing) {
                    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                    // mkdir is subject to the umask and chmod is not; without this step the 0777
                    // folder could not be made under 022.
                    ASSERT_EQ(::chmod(folder.c_str(), made[f.folder]), 0);
                }
                if (f.folder == kOtherOwner) {
                    ASSERT_EQ(::chown(folder.c_str(), memberUid, group), 0);
                }

                DroppingHandler handler;
                Network::PipeListenerOptions options;
                options.requireOpeningValue = false;
                options.socketMode = mode;
                auto listener = Network::CreatePipeListener("modes", handler, options);
                const std::string socket = Platform::PipePath("modes");
                if (!f.safe) {
                    try {
                        listener->Start();
                        ADD_FAILURE() << "the listener started";
                    } catch (const Common::Error& e) {
                        EXPECT_EQ(e.Code(), 0x30002u);
                        std::u16string path;
                        EXPECT_TRUE(e.GetStringParameter("path", path));
                        // The error has to name the folder, not the socket, as the thing that was
                        // refused.
                        EXPECT_EQ(path, Common::Utf8ToWide(folder));
                    }
                    EXPECT_EQ(ModeOf(socket), 0u) << "no socket is made";
                    continue;
                }
                ASSERT_NO_THROW(listener->Start());
                EXPECT_EQ(ModeOf(socket), mode);
                // Whoever may use the socket must also be able to pass through its folder. Mode
                // 0600 adds nothing, 0660 adds 0010 and 0666 adds 0011, so a 0700 folder becomes
                // 0700, 0710 or 0711.
                const mode_t search = (mode & 0070 ? 0010 : 0) | (mode & 0007 ? 0001 : 0);
                // A missing folder is expected to be made as 0700 whatever the umask; a 0755
                // folder has both search bits already and stays as it is.
                const mode_t before = f.folder == kOwn0755 ? 0755 : 0700;
                EXPECT_EQ(ModeOf(folder), before | search);
                if (root) {
                    EXPECT_EQ(ConnectsAs(socket, memberUid, group), mode != 0600) << "a user of the pipe's group";
                    EXPECT_EQ(ConnectsAs(socket, nobodyUid, nobodyGid), mode == 0666) << "a user of no group of it";
                }
                listener->Stop();
            }
        }
    }
}

TEST(PipeNames, Prefix)
{
    EXPECT_EQ(Network::StripPipePrefix("\\\\.\\pipe\\a"), "a");
    // The prefix matches in any mix of case, and backslashes after it belong to the name.
    EXPECT_EQ(Network::StripPipePrefix("\\\\.\\PiPe\\a\\b"), "a\\b");
    EXPECT_EQ(Network::StripPipePrefix("a"), "a");
    // An incomplete prefix is no prefix, and the text comes back unchanged.
    EXPECT_EQ(Network::StripPipePrefix("\\\\.\\pip"), "\\\\.\\pip");
}

TEST(PipeMessages, ReaderBoundsAndShortMessages)
{
    struct Case {
        std::vector<uint8_t> bytes;
        size_t max;
        bool ok;
        // Empty for the failing cases too: the output must not keep half a message.
        std::vector<uint8_t> message;
    } cases[] = {
        {{3, 0, 0, 0, 'a', 'b', 'c'}, 16, true, Bytes("abc")},
        {{0, 0, 0, 0}, 16, true, {}},
        {{3, 0, 0, 0, 'a', 'b'}, 16, false, {}},
        {{3, 0, 0}, 16, false, {}},
        {{17, 0, 0, 0}, 16, false, {}},
        {{16, 0, 0, 0}, 16, false, {}},  // within the bound but cut short
    };
    for (const Case& c : cases) {
        size_t at = 0;
        // Plays a stream that ends with the case's bytes. For a length of 3 followed by "ab", the
        // request for three bytes gets two, which the reader must take as a message cut short.
        auto read = [&](void* p, size_t n) {
            size_t take = std::min(n, c.bytes.size() - at);
            std::memcpy(p, c.bytes.data() + at, take);
            at += take;
            return take;
        };
        // Starts with a byte in it, so a reader that left the output untouched would be caught.
        std::vector<uint8_t> out = {9};
        bool ok = true;
        try {
            Network::ReadPipeMessage(read, out, c.max);
        } catch (const Common::Error& e) {
            ok = false;
            EXPECT_EQ(e.Code(), 0x30002u);
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, c.message);
    }
}

}  // namespace

namespace {

// Each thread starts with 0, so another number on a client's thread can only have come through the
// hook.
thread_local int t_identity = 0;

// Hands the creating thread's number on to every thread started through the foundation.
class NumberHook : public Common::ThreadIdentityHook {
public:
    // The number is copied to the heap, so it outlives the capturing thread's later changes and
    // can be adopted on another thread.
    boost::shared_ptr<void> Capture() override { return boost::make_shared<int>(t_identity); }
    void Adopt(const boost::shared_ptr<void>& identity) override
    {
        t_identity = identity ? *static_cast<int*>(identity.get()) : 0;
    }
    void Leave() override { t_identity = 0; }
};

class IdentityHandler : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Pipe>) override { seen = t_identity; }
    void OnError(const Common::Error&) override {}
    // The -1 stands for a handler that was not called yet, apart from 0, which is a thread without
    // an identity. Atomic, since the test polls it while the client's thread writes it.
    std::atomic<int> seen{-1};
};

TEST(PipeListener, ClientThreadsTakeOverTheStartersIdentity)
{
    NetworkTest::StateDir state;
    NumberHook hook;
    Common::ThreadIdentityHook* old = Common::SetThreadIdentityHook(&hook);
    {
        // The handler and listener live in this block so that they are gone before the hook, a
        // local object, is taken out.
        IdentityHandler handler;
        auto listener = Network::CreatePipeListener("identity", handler);
        t_identity = 42;
        listener->Start();
        // Reset before any client connects: a 42 seen by the handler was therefore captured during
        // Start, not taken from the opening thread.
        t_identity = 0;
        std::unique_ptr<Pipe> p = OpenWhenThere("identity");
        WriteOpening(*p, 2);
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return handler.seen != -1; }));
        EXPECT_EQ(handler.seen, 42);
        listener->Stop();
    }
    Common::SetThreadIdentityHook(old);
}

}  // namespace

namespace {

// A gather write sends its pieces in order and whole where the kernel takes them in parts:
// large pieces that fill the socket buffer many times, empty and missing pieces between
// them, more pieces than one gather takes.
TEST(PipeGatherWrite, PiecesArriveInOrderAcrossPartialWrites)
{
    struct Case {
        const char* what;
        std::vector<size_t> sizes;  // 0: an empty piece; SIZE_MAX: a missing one
    } cases[] = {
        {"frame pieces", {9, 32768, 20}},
        {"large pieces", {700000, 1, 300000}},
        {"empty and missing pieces", {0, 5, SIZE_MAX, 0, 400000, 0}},
        {"more than one gather", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 200000}},
        {"nothing", {0, SIZE_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::Descriptor a, b;
        ASSERT_EQ(Platform::CreateSocketPair(a, b), 0u);
        Network::PipeImpl writer(std::move(a));
        Network::PipeImpl reader(std::move(b));
        std::vector<std::vector<uint8_t>> storage;
        std::vector<Platform::IoPiece> pieces;
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // A missing piece counts as no bytes, so it adds nothing to what the reader should
            // get.
            const size_t n = c.sizes[i] == SIZE_MAX ? 0 : c.sizes[i];
            // The contents depend on the piece as well as the position: piece 0 starts 0, 31, 62
            // and piece 1 starts 1, 32, 63, so swapped pieces would show.
            std::vector<uint8_t> bytes(n);
            for (size_t k = 0; k < n; ++k)
                bytes[k] = static_cast<uint8_t>(k * 31 + i);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            storage.push_back(std::move(bytes));
        }
        // A second loop, so the pointers are taken once the storage is complete and no longer
        // changes.
        for (size_t i = 0; i < c.sizes.size(); ++i)
            pieces.push_back({c.sizes[i] == SIZE_MAX ? nullptr : storage[i].data(), storage[i].size()});
        std::vector<uint8_t> got(expected.size());
        // The reading has to run beside the write: about a million bytes do not fit into the
        // socket buffer, and the writer would wait forever for room.
        std::future<size_t> read = std::async(std::launch::async, [&] {
            return got.empty() ? 0 : reader.Read(got.data(), got.size());
        });
        EXPECT_TRUE(writer.WriteGather(pieces.data(), pieces.size()));
        // The end of the stream ends the read also when bytes are missing.
        writer.Close();
        EXPECT_EQ(read.get(), expected.size());
        // Compared as a plain condition, so a failure does not print the whole buffers.
        EXPECT_TRUE(got == expected);
    }
}

}  // namespace
