// The agent's TLS as it comes on a fresh state directory, with the real host and its acceptor
// on 127.0.0.1: a client of the test's own (the connect-time frames laid out by hand, then
// OpenSSL) that trusts the certificate the agent issued itself and nothing else, checks the
// host name, logs on with a password (pam_matrix) and finds the session still under TLS; the
// fingerprint the agent logs is openssl's; a client that offers only anonymous suites is
// served until the setting turns them off, one that offers only static-RSA suites is refused
// until a setting takes them; a certificate folder or file found damaged or open to others
// at the start is set back or set aside, said in the log, and served as openssl s_client
// verifies it; and a server that requires encryption refuses a client without it. Every
// wait is bounded.
#include "common/registry.h"
#include "common/testing/files.h"
#include "common/text.h"
#include "connectivity/computer_identifier.h"
#include "connectivity/testing/connect_peer.h"
#include "network/ssl/client_auth.h"
#include "network/ssl/openssl_test_files.h"
#include "network/stream_socket.h"
#include "network/test_helpers.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_process.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using EndToEnd::UserName;

const char kServerPolicy[] = "SOFTWARE\\Policies\\Vornite\\Encryption\\Server";

void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutText(Bytes& b, const std::string& ascii)
{
    for (char c : ascii)
        Put16(b, static_cast<uint8_t>(c));
}

// One connect-time message in its frame (docs/formats.md, "Connect-time exchange").
Bytes Message(uint16_t code, const Bytes& body)
{
    Bytes m;
    const uint32_t n = static_cast<uint32_t>(body.size() + 4);
    for (int i = 0; i < 4; ++i)
        m.push_back(static_cast<uint8_t>(n >> (8 * i)));
    Put16(m, code);
    Put16(m, static_cast<uint16_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// A TCP client of the agent's port that speaks the connect-time frames in the clear and then
// TLS through OpenSSL over memory buffers, reading the socket one TLS record at a time so
// that it takes no byte beyond the record OpenSSL asks for, and keeping what came.
class HandClient {
public:
    explicit HandClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~HandClient()
    {
        m_ssl.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    bool WriteRaw(const Bytes& b)
    {
        for (size_t done = 0; done < b.size();) {
            const ssize_t n = ::write(m_fd, b.data() + done, b.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Exactly `n` bytes within 15 s, or false.
    bool ReadRaw(uint8_t* out, size_t n)
    {
        for (size_t done = 0; done < n;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 15000) != 1)
                return false;
            const ssize_t got = ::read(m_fd, out + done, n - done);
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    // One plain connect-time message: the whole frame as it came.
    bool ReadFrame(Bytes& frame)
    {
        frame.assign(8, 0);
        if (!ReadRaw(frame.data(), 8))
            return false;
        const uint32_t n = frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24;
        if (n < 4 || n > 4096)
            return false;
        frame.resize(4 + n);
        return n == 4 || ReadRaw(frame.data() + 8, n - 4);
    }

    // Starts TLS over the socket with the context; false, with OpenSSL's reasons in
    // `Failure()`, when the handshake fails.
    bool Handshake(SSL_CTX* ctx, const char* host)
    {
        m_ssl.reset(SSL_new(ctx));
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl.get(), m_in, m_out);
        SSL_set_connect_state(m_ssl.get());
        if (host) {
            SSL_set1_host(m_ssl.get(), host);
            SSL_set_tlsext_host_name(m_ssl.get(), host);
        }
        return Drive([this] { return SSL_do_handshake(m_ssl.get()); });
    }
    bool WriteTls(const Bytes& b)
    {
        return Drive([&] { return SSL_write(m_ssl.get(), b.data(), static_cast<int>(b.size())); });
    }
    bool ReadTls(Bytes& out, size_t n)
    {
        out.assign(n, 0);
        for (size_t done = 0; done < n;) {
            int got = 0;
            if (!Drive([&] { return got = SSL_read(m_ssl.get(), out.data() + done, static_cast<int>(n - done)); }))
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    // A connect-time message inside TLS.
    bool ReadTlsFrame(Bytes& frame)
    {
        if (!ReadTls(frame, 8))
            return false;
        const uint32_t n = frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24;
        Bytes rest;
        if (n < 4 || n > 4096 || (n > 4 && !ReadTls(rest, n - 4)))
            return false;
        frame.insert(frame.end(), rest.begin(), rest.end());
        return true;
    }
    // Lets the TLS state go without a word to the peer, as both ends do for a restart.
    void DropTls() { m_ssl.reset(); }

    SSL* Ssl() const { return m_ssl.get(); }
    // The type byte of every TLS record read since the last call, in order.
    std::vector<uint8_t> TakeRecordTypes()
    {
        std::vector<uint8_t> types;
        types.swap(m_recordTypes);
        return types;
    }
    std::string Failure() const { return m_failure; }

private:
    // Runs the call until it succeeds, feeding records and flushing what OpenSSL wrote.
    template <class Call>
    bool Drive(Call call)
    {
        for (;;) {
            const int rc = call();
            const int err = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl.get(), rc);
            if (!Flush())
                return Fail("the socket cannot be written");
            if (err == SSL_ERROR_NONE)
                return true;
            if (err != SSL_ERROR_WANT_READ)
                return Fail("TLS failed");
            if (!FeedRecord())
                return Fail("no TLS record came");
        }
    }
    bool Flush()
    {
        char buf[4096];
        for (int n; (n = BIO_read(m_out, buf, sizeof buf)) > 0;)
            if (!WriteRaw(Bytes(buf, buf + n)))
                return false;
        return true;
    }
    // One whole record from the socket: its five-byte header says how long it is. A record
    // whose header is no TLS header (a plain frame) fails.
    bool FeedRecord()
    {
        uint8_t head[5];
        if (!ReadRaw(head, 5))
            return false;
        m_recordTypes.push_back(head[0]);
        if (head[0] < 20 || head[0] > 23 || head[1] != 3)
            return false;
        Bytes body(static_cast<size_t>(head[3] << 8 | head[4]));
        if (!ReadRaw(body.data(), body.size()))
            return false;
        BIO_write(m_in, head, 5);
        return body.empty() || BIO_write(m_in, body.data(), static_cast<int>(body.size())) > 0;
    }
    bool Fail(const std::string& what)
    {
        m_failure = what;
        for (unsigned long e; (e = ERR_get_error()) != 0;) {
            char text[256];
            ERR_error_string_n(e, text, sizeof text);
            m_failure += std::string("; ") + text;
        }
        if (m_ssl && SSL_get_verify_result(m_ssl.get()) != X509_V_OK)
            m_failure += std::string("; verify: ") +
                         X509_verify_cert_error_string(SSL_get_verify_result(m_ssl.get()));
        return false;
    }

    int m_fd = -1;
    std::unique_ptr<SSL, SslFree> m_ssl;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    std::vector<uint8_t> m_recordTypes;
    std::string m_failure;
};

// A client context that trusts the certificate file alone and verifies the peer.
std::unique_ptr<SSL_CTX, SslCtxFree> VerifyingContext(const std::string& trusted)
{
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(ctx.get(), trusted.c_str(), nullptr);
    return ctx;
}

// A client context that offers nothing but the anonymous suites.
std::unique_ptr<SSL_CTX, SslCtxFree> AnonymousContext()
{
    std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx.get(), "aNULL:@SECLEVEL=0");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    return ctx;
}

// The capability word of a client of ours in mode 1 that checks certificates (mode 2), then
// the SSL query that asks for them.
const Bytes kOptions = Message(4, {0x51, 0x00});
const Bytes kSslQuery = Message(2, {0x01});
// What the agent answers with its default modes and its own certificate.
const Bytes kOptionsAnswer = Message(4, {0x35, 0x00});
const Bytes kSslAnswer = Message(2, {0x00, 0x01});

class OwnCertificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        m_user = UserName(static_cast<uint32_t>(::geteuid()));
    }
    void TearDown() override
    {
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
            EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
        }
    }
    void StartHost()
    {
        std::map<std::string, std::string> env = NetworkTest::PamWrapperService(m_host.State(), m_user + ":secret:agent\n");
        ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        ASSERT_TRUE(m_host.Start(env)) << m_host.host.Output() << m_host.host.Errors();
        m_started = true;
        ASSERT_TRUE(m_host.WaitForAcceptor()) << m_host.host.Errors();
        // The certificate is issued beside the start: its file is there once its
        // fingerprint is logged.
        ASSERT_TRUE(m_host.host.WaitForError("SHA-256 fingerprint ")) << m_host.host.Errors();
    }
    void SetServerPolicy(const char16_t* name, uint32_t value)
    {
        ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, Common::Utf8ToWide(kServerPolicy), 0, name,
                                          Common::RegVariant(value))
                        .IsSuccess());
    }
    std::string CertificateFile() const { return m_host.State() + "/certificate/agent.pem"; }
    // The options exchange and the SSL query, with the agent's answers checked.
    void Negotiate(HandClient& client, const Bytes& options = kOptions, const Bytes& query = kSslQuery)
    {
        ASSERT_TRUE(client.Connected());
        Bytes frame;
        ASSERT_TRUE(client.WriteRaw(options));
        ASSERT_TRUE(client.ReadFrame(frame));
        EXPECT_EQ(ConnectTesting::Hex(frame), ConnectTesting::Hex(kOptionsAnswer));
        ASSERT_TRUE(client.WriteRaw(query));
        ASSERT_TRUE(client.ReadFrame(frame));
        EXPECT_EQ(ConnectTesting::Hex(frame), ConnectTesting::Hex(kSslAnswer)) << "the agent has a certificate";
    }
    // The connect request for service 35 at version 2 with the password logon's token
    // (docs/formats.md, "Password logon tokens"), bound to this TLS connection.
    Bytes PasswordRequest(SSL* ssl, const std::string& password) const
    {
        uint8_t binding[32];
        const char label[] = "EXPORTER-agent-password-logon";
        EXPECT_EQ(SSL_export_keying_material(ssl, binding, sizeof binding, label, sizeof label - 1, nullptr, 0, 0), 1);
        Bytes token = {1, 1};
        Put16(token, static_cast<uint16_t>(m_user.size()));
        Put16(token, static_cast<uint16_t>(password.size()));
        token.insert(token.end(), binding, binding + sizeof binding);
        PutText(token, m_user);
        PutText(token, password);
        Bytes body = {0};
        Put16(body, 4);
        Put16(body, 0x08);
        Put16(body, static_cast<uint16_t>(token.size()));
        body.insert(body.end(), {0x23, 0x00, 0x02, 0x00});
        body.insert(body.end(), token.begin(), token.end());
        return Message(0, body);
    }

    EndToEnd::CallHost m_host;
    bool m_started = false;
    std::string m_user;
};

TEST_F(OwnCertificate, AVerifyingClientReachesTheAgentAndItsSessionStaysEncrypted)
{
    StartHost();
    ASSERT_TRUE(std::filesystem::exists(CertificateFile())) << m_host.host.Errors();

    // The fingerprint an operator pins is the one openssl computes of the stored certificate.
    NetworkTest::OpenSslFiles files("own-certificate-");
    const std::string printed =
        files.Output("openssl x509 -noout -fingerprint -sha256 -in '" + CertificateFile() + "'");
    ASSERT_EQ(printed.rfind("sha256 Fingerprint=", 0), 0u) << printed;
    const std::string fingerprint = printed.substr(19, 95);
    EXPECT_NE(m_host.host.Errors().find("SHA-256 fingerprint " + fingerprint), std::string::npos)
        << m_host.host.Errors();

    HandClient client(m_host.Port());
    Negotiate(client);
    auto ctx = VerifyingContext(CertificateFile());
    ASSERT_TRUE(client.Handshake(ctx.get(), "localhost")) << client.Failure();
    EXPECT_EQ(SSL_get_verify_result(client.Ssl()), X509_V_OK);
    ASSERT_TRUE(client.WriteTls(PasswordRequest(client.Ssl(), "secret"))) << client.Failure();
    Bytes answer;
    ASSERT_TRUE(client.ReadTlsFrame(answer)) << client.Failure();
    // Accepted, and TLS goes on: status 3, a new handshake before anything else; the verdict
    // says logged on.
    EXPECT_EQ(ConnectTesting::Hex(answer), ConnectTesting::Hex(Message(0, {3, 6, 0, 1, 2, 0, 0, 0, 0})));
    client.DropTls();
    client.TakeRecordTypes();

    // After the logon: a new handshake that verifies again, then the session's hellos, and
    // every byte the agent sent is a TLS record.
    ASSERT_TRUE(client.Handshake(ctx.get(), "localhost")) << client.Failure();
    EXPECT_EQ(SSL_get_verify_result(client.Ssl()), X509_V_OK);
    const Bytes hello = {0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0};
    ASSERT_TRUE(client.WriteTls(hello)) << client.Failure();
    Bytes agentHello;
    ASSERT_TRUE(client.ReadTls(agentHello, hello.size())) << client.Failure();
    EXPECT_EQ(ConnectTesting::Hex(Bytes(agentHello.begin(), agentHello.begin() + 13)),
              ConnectTesting::Hex({0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0}))
        << "the agent's session hello";
    const std::vector<uint8_t> records = client.TakeRecordTypes();
    ASSERT_FALSE(records.empty());
    for (uint8_t type : records)
        EXPECT_TRUE(type >= 20 && type <= 23) << "a plain frame after the logon: " << int(type);
}

TEST_F(OwnCertificate, AnAnonymousOnlyClientIsServedUntilTheSettingTurnsItOff)
{
    StartHost();
    {
        HandClient client(m_host.Port());
        Negotiate(client, Message(4, {0x11, 0x00}), Message(2, {0x00}));
        auto ctx = AnonymousContext();
        ASSERT_TRUE(client.Handshake(ctx.get(), nullptr)) << client.Failure();
        EXPECT_EQ(SSL_CIPHER_get_auth_nid(SSL_get_current_cipher(client.Ssl())), NID_auth_null)
            << SSL_get_cipher_name(client.Ssl());
        EXPECT_EQ(SSL_get0_peer_certificate(client.Ssl()), nullptr);
    }
    SetServerPolicy(u"AllowAnonymousSuites", 0);
    HandClient client(m_host.Port());
    Negotiate(client, Message(4, {0x11, 0x00}), Message(2, {0x00}));
    auto ctx = AnonymousContext();
    EXPECT_FALSE(client.Handshake(ctx.get(), nullptr)) << "an anonymous handshake with the setting at 0";
}

// The openssl command line as a client of the agent's TLS: the connect-time frames that
// come before TLS are this test's, then the bytes of a local port that `openssl s_client`
// connects to are relayed to the agent and back until either end closes (at most 30 s).
struct SClientRun {
    int status = -1;
    std::string said;
};

SClientRun RunSClient(HandClient& agent, const std::string& options, const std::string& folder)
{
    SClientRun run;
    Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
    const uint16_t port = listener.LocalAddress().GetPort();
    const std::string out = folder + "/s_client.out";
    std::thread client([&] {
        const std::string command = "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                    " -brief " + options + " < /dev/null > '" + out + "' 2>&1";
        const int rc = std::system(command.c_str());
        run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    });
    std::unique_ptr<Network::SocketDescriptor> accepted = listener.Accept(30000);
    if (accepted) {
        const int ends[2] = {accepted->Get(), agent.Fd()};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool open = true;
        while (open && std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
            if (::poll(p, 2, 1000) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(ends[i], buf, sizeof buf);
                open = n > 0 && ::write(ends[1 - i], buf, static_cast<size_t>(n)) == n;
            }
        }
        accepted.reset();
    }
    client.join();
    run.said = CommonTesting::ReadFile(out);
    return run;
}

// A certificate file of the agent's form (key, then certificate) made by openssl, for
// "localhost".
bool MakeCertificateFile(const NetworkTest::OpenSslFiles& files, const std::string& path)
{
    return files.SelfSigned("made", "/CN=localhost", {"subjectAltName=DNS:localhost"}) &&
           std::system(("cat '" + files.Path("made.key") + "' '" + files.Path("made.pem") + "' > '" + path + "'").c_str()) ==
               0;
}

std::string FingerprintOf(const NetworkTest::OpenSslFiles& files, const std::string& pem)
{
    const std::string printed = files.Output("openssl x509 -noout -fingerprint -sha256 -in '" + pem + "'");
    return printed.rfind("sha256 Fingerprint=", 0) == 0 ? printed.substr(19, 95) : printed;
}

// The agent's own certificate as an SSH server keeps its host keys: what the state
// directory holds before the start is set back or set aside, the start says so, and TLS is
// served with the certificate the file holds then, as openssl's own client verifies it.
TEST(OwnCertificateAtStart, ADamagedOrExposedCertificateIsSetRightAndServed)
{
    NetworkTest::OpenSslFiles files("own-damage-");
    struct Case {
        const char* what;
        std::function<bool(const std::string& folder, const std::string& file)> damage;
        bool kept;
        // What the start says, with FOLDER and FILE for the paths.
        std::string said;
    } cases[] = {
        {"the certificate path a folder",
         [](const std::string& folder, const std::string& file) {
             return std::filesystem::create_directories(file + "/inner") && ::chmod(folder.c_str(), 0700) == 0;
         },
         false, "The agent's certificate FILE is a folder, not a file; it is kept as FILE.broken"},
        {"a key readable by others",
         [&](const std::string& folder, const std::string& file) {
             return std::filesystem::create_directories(folder) && ::chmod(folder.c_str(), 0700) == 0 &&
                    MakeCertificateFile(files, file) && ::chmod(file.c_str(), 0644) == 0;
         },
         true, "The agent's certificate FILE, which holds its private key, had mode 0644; it is set back to 0600."},
        {"a folder open to all",
         [&](const std::string& folder, const std::string& file) {
             return std::filesystem::create_directories(folder) && MakeCertificateFile(files, file) &&
                    ::chmod(file.c_str(), 0600) == 0 && ::chmod(folder.c_str(), 0777) == 0;
         },
         true, "The agent's certificate folder FOLDER had mode 0777; it is set back to 0700."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndToEnd::CallHost host;
        ASSERT_TRUE(host.Prepare());
        const std::string folder = host.State() + "/certificate";
        const std::string file = folder + "/agent.pem";
        ASSERT_TRUE(c.damage(folder, file));
        const std::string before = c.kept ? FingerprintOf(files, file) : std::string();
        ASSERT_TRUE(host.Start()) << host.host.Output() << host.host.Errors();
        ASSERT_TRUE(host.WaitForAcceptor()) << host.host.Errors();
        ASSERT_TRUE(host.host.WaitForError("SHA-256 fingerprint ")) << host.host.Errors();

        std::string said = c.said;
        for (const auto& name : {std::make_pair(std::string("FOLDER"), folder), std::make_pair(std::string("FILE"), file)})
            for (size_t at; (at = said.find(name.first)) != std::string::npos;)
                said.replace(at, name.first.size(), name.second);
        const std::string errors = host.host.Errors();
        const size_t at = errors.find(said);
        ASSERT_NE(at, std::string::npos) << said << "\n" << errors;
        const size_t begin = errors.rfind('\n', at) + 1;
        EXPECT_NE(errors.substr(begin, at - begin).find(" L3 "), std::string::npos) << errors.substr(begin, at - begin);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        const std::string served = FingerprintOf(files, file);
        EXPECT_EQ(served.size(), 95u) << served;
        if (c.kept) {
            EXPECT_EQ(served, before);
        }
        EXPECT_NE(host.host.Errors().find("SHA-256 fingerprint " + served), std::string::npos) << host.host.Errors();

        HandClient client(host.Port());
        ASSERT_TRUE(client.Connected());
        Bytes frame;
        ASSERT_TRUE(client.WriteRaw(kOptions) && client.ReadFrame(frame));
        ASSERT_TRUE(client.WriteRaw(kSslQuery) && client.ReadFrame(frame));
        EXPECT_EQ(ConnectTesting::Hex(frame), ConnectTesting::Hex(kSslAnswer)) << "the agent has a certificate";
        const SClientRun run =
            RunSClient(client, "-CAfile '" + file + "' -verify_return_error -verify_hostname localhost", files.Dir());
        EXPECT_EQ(run.status, 0) << run.said;
        EXPECT_NE(run.said.find("Verification: OK"), std::string::npos) << run.said;
        EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
        EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
    }
}

// A first start issues the agent's certificate beside its start: the acceptor listens
// before the certificate exists, and a caller that asks for TLS then waits for it, is
// answered "has a certificate" once it is there, verifies it and logs on; the fingerprint is
// logged once the certificate exists. A start so quick that the certificate is there before
// the caller asks is tried again on a fresh state directory.
TEST_F(OwnCertificate, ACallerDuringTheFirstStartsIssuingLogsOnOnceTheCertificateIsThere)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        EndToEnd::CallHost host;
        ASSERT_TRUE(host.Prepare());
        std::map<std::string, std::string> env = NetworkTest::PamWrapperService(host.State(), m_user + ":secret:agent\n");
        ASSERT_FALSE(env.empty()) << "pam_wrapper's pam_matrix.so is missing";
        EndToEnd::HostOptions options;
        options.module = host.Module();
        options.stateOption = host.State();
        options.environment = env;
        ASSERT_TRUE(host.host.Start(options));
        ASSERT_TRUE(host.WaitForAcceptor()) << host.host.Errors();
        const std::string file = host.State() + "/certificate/agent.pem";

        HandClient client(host.Port());
        ASSERT_TRUE(client.Connected());
        Bytes frame;
        ASSERT_TRUE(client.WriteRaw(kOptions) && client.ReadFrame(frame));
        const bool early = !std::filesystem::exists(file);
        ASSERT_TRUE(client.WriteRaw(kSslQuery) && client.ReadFrame(frame)) << host.host.Errors();
        EXPECT_EQ(ConnectTesting::Hex(frame), ConnectTesting::Hex(kSslAnswer)) << "the agent has a certificate";
        ASSERT_TRUE(std::filesystem::exists(file));
        auto ctx = VerifyingContext(file);
        ASSERT_TRUE(client.Handshake(ctx.get(), "localhost")) << client.Failure();
        ASSERT_TRUE(client.WriteTls(PasswordRequest(client.Ssl(), "secret"))) << client.Failure();
        Bytes answer;
        ASSERT_TRUE(client.ReadTlsFrame(answer)) << client.Failure();
        EXPECT_EQ(ConnectTesting::Hex(answer), ConnectTesting::Hex(Message(0, {3, 6, 0, 1, 2, 0, 0, 0, 0})))
            << "logged on";

        NetworkTest::OpenSslFiles files("own-first-start-");
        const std::string printed = files.Output("openssl x509 -noout -fingerprint -sha256 -in '" + file + "'");
        ASSERT_EQ(printed.rfind("sha256 Fingerprint=", 0), 0u) << printed;
        EXPECT_TRUE(host.host.WaitForError("SHA-256 fingerprint " + printed.substr(19, 95))) << host.host.Errors();
        EXPECT_TRUE(host.host.WaitForLine("QRV Bundle started."));
        EXPECT_EQ(host.Stop(), 0) << host.host.Errors();
        EXPECT_EQ(EndToEnd::SanitizerReport(host.host.Errors()), "");
        if (early || HasFailure())
            return;
    }
    GTEST_SKIP() << "each of five first starts had its certificate before the caller asked";
}

// A client that offers nothing but TLS 1.2 suites of static RSA key exchange, whose
// sessions anyone who later has the key can read, is refused unless the setting takes them.
TEST_F(OwnCertificate, AStaticRsaOnlyClientIsRefusedUntilTheSettingTakesIt)
{
    StartHost();
    NetworkTest::OpenSslFiles files("own-static-rsa-");
    const std::string options = "-tls1_2 -cipher AES128-SHA -CAfile '" + CertificateFile() + "' -verify_return_error";
    {
        HandClient client(m_host.Port());
        Negotiate(client);
        const SClientRun run = RunSClient(client, options, files.Dir());
        EXPECT_NE(run.status, 0) << run.said;
        EXPECT_EQ(run.said.find("CONNECTION ESTABLISHED"), std::string::npos) << run.said;
    }
    SetServerPolicy(u"AllowStaticRsaSuites", 1);
    HandClient client(m_host.Port());
    Negotiate(client);
    const SClientRun run = RunSClient(client, options, files.Dir());
    EXPECT_EQ(run.status, 0) << run.said;
    EXPECT_NE(run.said.find("Ciphersuite: AES128-SHA"), std::string::npos) << run.said;
}

// A client that will not encrypt meets a server that requires it: the options exchange tells
// the client, which refuses with the text for it; a request sent in the clear all the same
// is refused by the server.
TEST_F(OwnCertificate, AServerThatRequiresEncryptionRefusesAClientWithout)
{
    SetServerPolicy(u"ServerEncryption", 2);
    StartHost();
    Connectivity::ComputerDataPtr computer = ConnectTesting::AgentComputer(
        Network::ParseNumericAddress("127.0.0.1", m_host.Port()), 0x24 | 0x18);
    computer->userName = Common::Utf8ToWide(m_user);
    computer->password = u"secret";
    computer->options.ClientEncryption = 0;
    std::unique_ptr<Network::StreamSocket> stream;
    uint16_t version = 0;
    Common::Error e = computer->Connect(Connectivity::kConnectOpen, {Connectivity::ServiceTriple{35, 1, 2}},
                                        Network::GetDefaultClientAuthHandler(), &stream, &version, nullptr);
    EXPECT_FALSE(stream);
    const Common::Error refused = e.FindCause(0x30412);
    ASSERT_EQ(refused.Code(), 0x30412u) << Common::WideToUtf8(Common::ErrorLongText(e));
    uint32_t text = 0;
    EXPECT_TRUE(refused.CatalogueNumber(text));
    EXPECT_EQ(text, 1447u);

    HandClient client(m_host.Port());
    ASSERT_TRUE(client.Connected());
    Bytes body = {0};
    Put16(body, 4);
    Put16(body, 0x10);
    Put16(body, 0);
    body.insert(body.end(), {0x23, 0x00, 0x02, 0x00});
    ASSERT_TRUE(client.WriteRaw(Message(0, body)));
    Bytes frame;
    ASSERT_TRUE(client.ReadFrame(frame));
    EXPECT_EQ(ConnectTesting::Hex(frame), ConnectTesting::Hex(Message(0, {2, 0, 0})));
}

}  // namespace
