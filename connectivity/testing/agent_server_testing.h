#pragma once
// Helpers of the tests of the agent connection server and the conversation server: a fresh
// state directory with the module's resource settings, the account tests call as, a
// recording server handler, and the two kinds of peer: a sender on the socket-transfer pipe
// (what the process that accepts network connections writes) and a local client of the
// local pipe. Every wait is bounded. Tests only.
#include "common/bytes.h"
#include "common/registry.h"
#include "common/resource.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/access_rules.h"
#include "connectivity/connectivity_test_helpers.h"
#include "connectivity/identity_settings.h"
#include "connectivity/local_pipe.h"
#include "connectivity/security_token.h"
#include "connectivity/server.h"
#include "connectivity/session_manager.h"
#include "network/handle_passing.h"
#include "network/pipe.h"
#include "network/session.h"
#include "network/socket_address.h"
#include "network/stream_socket.h"
#include "platform/descriptor.h"
#include "platform/local_socket.h"
#include "platform/socket.h"
#include "platform/token.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace AgentServerTesting {

typedef std::vector<uint8_t> Bytes;

const char kTransferPipe[] = "add_qrv_pipe";
const char kLocalPipe[] = "local_add_qrv_pipe";

// The resource settings of this module, with the two rules as given (null: the rule is
// missing).
inline void LoadResource(const char* remoteUsersOnly, const char* centralizedAdminsOnly)
{
    std::string doc = "<resource><value key=\"components_behavior\">QRV</value>";
    if (remoteUsersOnly)
        doc += std::string("<value key=\"remote_access_remote_users_only\">") + remoteUsersOnly + "</value>";
    if (centralizedAdminsOnly)
        doc += std::string("<value key=\"local_access_centralized_admins_only\">") + centralizedAdminsOnly + "</value>";
    doc += "</resource>";
    ASSERT_TRUE(Common::Resource::Load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()).IsSuccess());
    Connectivity::ResetAccessRules();
}

inline void SetSetting(const std::u16string& name, const Common::RegVariant& value)
{
    ASSERT_TRUE(
        Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kIdentitySettingsKey, 0, name, value).IsSuccess());
}

// Makes the system's group stand for the Unix group.
inline void MapGroup(const std::u16string& systemGroup, const std::string& unixGroup)
{
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Connectivity::kGroupMappingKey, 0, systemGroup,
                                      Common::RegVariant(std::u16string(unixGroup.begin(), unixGroup.end())))
                    .IsSuccess());
}

// The account tests present as a caller: "nobody" when the tests run as root (the kernel
// lets root present any account), else the tests' own.
inline uint32_t CallerUid() { return ::geteuid() == 0 ? 65534u : static_cast<uint32_t>(::geteuid()); }
inline std::u16string CallerSid() { return u"S-1-22-1-" + Common::Utf8ToWide(std::to_string(CallerUid())); }
// A group the caller is a member of, and one no account is.
inline std::string CallerGroup()
{
    std::string name;
    Platform::TokenRef token = Platform::AccountToken(CallerUid());
    if (token)
        Platform::LookupGroupName(token->gid, name);
    return name;
}
const char kNoSuchGroup[] = "no-such-group-here";

inline Connectivity::SecurityTokenPtr CallerToken()
{
    return Connectivity::SecurityTokenPtr(new Connectivity::WindowsToken(Platform::AccountToken(CallerUid())));
}

// A fresh state directory holding the module's resource settings (both rules as shipped).
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_state.Make("agent-server-"));
        LoadResource("1", "0");
    }
    void TearDown() override
    {
        Connectivity::ResetAccessRules();
        m_state.Remove();
    }
    CommonTesting::StateDir m_state;
};

// Records what the server tells its handler.
class RecordingHandler : public Connectivity::ServerHandler {
public:
    void OnConnection(std::unique_ptr<Connectivity::Connection> connection) override
    {
        Connectivity::ConnectionInfo info = connection->GetConnectionInfo();
        const uint64_t session = connection->GetSessionId();
        rec.Change([&] {
            infos.push_back(info);
            sessionOfConnection.push_back(session);
            if (keepConnections)
                connections.push_back(std::move(connection));
        });
    }
    void OnError(const Common::Error& error) override
    {
        rec.Change([&] { errors.push_back(error); });
    }
    void OnSessionOpened(uint64_t id) override
    {
        rec.Change([&] { opened.push_back(id); });
    }
    void OnSessionClosed(uint64_t id) override
    {
        rec.Change([&] { closed.push_back(id); });
    }

    bool WaitInfos(size_t n, int ms = 10000)
    {
        return rec.WaitUntil([&] { return infos.size() >= n; }, ms);
    }
    bool WaitErrors(size_t n, int ms = 10000)
    {
        return rec.WaitUntil([&] { return errors.size() >= n; }, ms);
    }
    bool WaitOpened(size_t n, int ms = 10000)
    {
        return rec.WaitUntil([&] { return opened.size() >= n; }, ms);
    }
    size_t ErrorCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return errors.size();
    }
    size_t OpenedCount()
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return opened.size();
    }
    Connectivity::ConnectionInfo Info(size_t i)
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return infos.at(i);
    }
    Common::Error Error(size_t i)
    {
        std::lock_guard<std::mutex> g(rec.lock);
        return errors.at(i);
    }
    void DropConnections()
    {
        std::vector<std::unique_ptr<Connectivity::Connection>> gone;
        {
            std::lock_guard<std::mutex> g(rec.lock);
            gone.swap(connections);
        }
    }

    ConnectivityTest::Recorder rec;
    bool keepConnections = false;
    std::vector<Connectivity::ConnectionInfo> infos;
    std::vector<uint64_t> sessionOfConnection;
    std::vector<std::unique_ptr<Connectivity::Connection>> connections;
    std::vector<Common::Error> errors;
    std::vector<uint64_t> opened, closed;
};

// A connected TCP pair on a loopback address: the caller's end and the accepted end.
struct TcpPair {
    explicit TcpPair(const std::string& address)
    {
        Network::TCPListener listener(Network::ParseNumericAddress(address));
        Network::TCPSocket connect(listener.LocalAddress(), 10000);
        EXPECT_TRUE(connect.IsConnected()) << address;
        accepted = listener.Accept(10000);
        EXPECT_TRUE(accepted) << address;
        caller = Network::CreateInterruptibleSocket(connect.TakeDescriptor());
    }
    std::unique_ptr<Network::StreamSocket> caller;
    std::unique_ptr<Network::SocketDescriptor> accepted;
};

// What the process that accepts network connections writes on the socket-transfer pipe (or
// a client on the local pipe), piece by piece.
class TransferSender {
public:
    explicit TransferSender(const char* pipeName = kTransferPipe)
    {
        Platform::Descriptor fd;
        for (int i = 0; i < 500 && Platform::ConnectPipe(pipeName, fd) != 0; ++i)
            ::usleep(10000);
        EXPECT_TRUE(fd.Valid()) << pipeName << " cannot be opened";
        if (!fd.Valid())
            return;
        m_fd = fd.Get();
        m_pipe.reset(new Network::PipeImpl(std::move(fd)));
    }
    bool Opened() const { return m_pipe != nullptr; }
    Network::Pipe& Pipe() { return *m_pipe; }

    bool Raw(const Bytes& bytes) { return m_pipe && m_pipe->Write(bytes.data(), bytes.size()); }
    bool OpeningValue() { return Raw({2, 0, 0, 0}); }
    void Message(const Bytes& bytes) { m_pipe->WriteMessage(bytes); }
    // The opening value and the version 2.
    bool Version()
    {
        if (!OpeningValue())
            return false;
        Message({2, 0});
        return true;
    }
    void Kind(uint8_t kind) { Raw({kind}); }
    void Identity(uint32_t uid) { Network::SendIdentity(*m_pipe, *Platform::AccountToken(uid)); }
    void Socket(const Bytes& state, int descriptor) { Network::WriteTransferredSocket(*m_pipe, state, descriptor); }

    // The whole exchange for a socket with the caller's identity: a plain one, or in the
    // serialized state given.
    void HandOver(Network::SocketDescriptor& socket, uint32_t uid = CallerUid(), const Bytes& state = {1})
    {
        ASSERT_TRUE(Version());
        Kind(1);
        Identity(uid);
        Socket(state, socket.Get());
    }

    // Nothing more comes: a server that waits for more sees the end.
    void EndWriting() { Platform::ShutdownSend(m_fd); }

    // True when the server closes the pipe within `ms` (and sends nothing).
    bool SeesEnd(int ms = 10000)
    {
        Network::PipeImpl* impl = dynamic_cast<Network::PipeImpl*>(m_pipe.get());
        if (!impl)
            return false;
        const int64_t start = Platform::MonotonicMs();
        uint8_t b;
        return impl->ReadWithTimeout(&b, 1, ms) == 0 && Platform::MonotonicMs() - start < ms;
    }

private:
    std::unique_ptr<Network::Pipe> m_pipe;
    int m_fd = -1;
};

// The connection information of the first session the handler was told of, once the
// sessions list it (the opening is told before the session is listed).
inline Connectivity::ConnectionInfo FirstSessionInfo(Connectivity::SessionManager& sessions, RecordingHandler& handler)
{
    const uint64_t id = handler.opened.at(0);
    for (int i = 0; i < 1000 && sessions.SessionCount() == 0; ++i)
        ::usleep(2000);
    return sessions.GetConnectionInfo(id);
}

// A session over a caller's stream, and one channel of it.
struct ClientSession {
    explicit ClientSession(std::unique_ptr<Network::StreamSocket> stream)
    {
        if (!stream)
            return;
        session = Network::CreateSession(std::move(stream), nullptr, 0, nullptr);
        channel = session->OpenChannel(nullptr, 0, 1);
    }
    boost::shared_ptr<Network::Session> session;
    std::unique_ptr<Network::StreamSocket> channel;
};

// A local client: the opening with `token`, then a session with one channel.
inline ClientSession OpenLocal(Connectivity::SecurityTokenPtr token = CallerToken())
{
    Common::Error result;
    std::unique_ptr<Network::StreamSocket> socket;
    for (int i = 0; i < 500; ++i) {
        Connectivity::ConnectLocalPipe(result, kLocalPipe, token ? token->Clone() : nullptr, socket);
        if (result.IsSuccess())
            break;
        ::usleep(10000);
    }
    EXPECT_TRUE(result.IsSuccess()) << result.NarrowText();
    return ClientSession(std::move(socket));
}

}  // namespace AgentServerTesting
