/*
 * Puts the SSL layer through real handshakes: first against the openssl command line as server and
 * as client, then with its own client and server joined by a socket pair or a local TCP
 * connection. The cases run on one fixture, which draws on a single set of certificates made at
 * first use and clears the process-wide trusted roots before and after each case. A handshake
 * blocks until the other side answers, so one side runs on a second thread or in a child process,
 * and threads are joined before their results are read. Later cases hand a live connection over
 * through its serialized state and run a session on the rebuilt stream.
 */
#include "network/ssl/ssl_stream.h"

#include "network/network_settings.h"
#include "network/session.h"
#include "network/ssl/stream_bio.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include "common/error.h"
#include "common/testing/files.h"
#include "common/testing/latch.h"
#include "common/testing/recording_sink.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"

#include <boost/make_shared.hpp>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using Network::SSLParameters;
using Network::StreamSocket;

namespace {

using CommonTesting::ReadFile;

// Gives the raw status of std::system, which is 0 only when the shell ran and the whole command
// succeeded. The set-up relies on this when it joins calls with `== 0 &&`.
int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

// Certificates made once with the openssl command line: a root, an intermediate, leaves
// signed by the intermediate, and a self-signed leaf.
class Certificates {
public:
    // The local static is built by the first caller, and other threads wait for it. The object is
    // never deleted, so references to it stay valid until the process ends.
    static Certificates& Get()
    {
        static Certificates* c = new Certificates();
        return *c;
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // The leaf has to come first in the PEM text and the intermediate after it, so that a peer
    // which knows only the root can build the path. Pass false for `withChain` with the
    // self-signed leaf, which the intermediate did not sign.
    boost::shared_ptr<Network::SSLCredentials> Credentials(const std::string& leaf, bool withChain = true) const
    {
        std::string pem = ReadFile(Path(leaf + ".pem"));
        if (withChain)
            pem += ReadFile(Path("inter.pem"));
        return Network::SSLCredentials::FromPem(pem, ReadFile(Path(leaf + ".key")));
    }
    std::vector<uint8_t> RootDer() const
    {
        std::string der = ReadFile(Path("root.der"));
        return std::vector<uint8_t>(der.begin(), der.end());
    }
    // Stays false unless every openssl command succeeded; the fixture's set-up checks it before a
    // case runs.
    bool ok = false;
    std::string dir;

private:
    Certificates()
    {
        // Removed when the process ends.
        static CommonTesting::TempDir folder("ssl-test-");
        dir = folder.Path();
        // Each Shell call starts a new shell, so the change of directory does not last and has to
        // open every command. The file names after it can then be relative.
        std::string d = "cd '" + dir + "' && ";
        std::string q = " >/dev/null 2>&1";
        // Builds one shell line that writes the extension file, makes the key and the request, and
        // has the intermediate sign it. For "client" it leaves client.ext, client.key, client.csr
        // and client.pem. The extensions go in through -extfile because they are not part of the
        // request. The doubled backslash leaves a \n for printf to turn into a line break.
        auto leaf = [&](const std::string& name, const std::string& subject, const std::string& san) {
            return d + "printf 'subjectAltName=" + san +
                   "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth,clientAuth\\n' > " + name +
                   ".ext && openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                   ".csr -subj '" + subject + "'" + q + " && openssl x509 -req -in " + name +
                   ".csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 2 -out " + name + ".pem -extfile " +
                   name + ".ext" + q;
        };
        // The order matters: the root signs the intermediate, and the intermediate's key signs the
        // leaves. The && chain stops at the first command that fails, which leaves `ok` false and
        // the later files unmade.
        ok = folder.Made() &&
             Shell(d + "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 "
                     "-subj '/CN=Test Root' -addext 'basicConstraints=critical,CA:TRUE' "
                     "-addext 'keyUsage=critical,keyCertSign,cRLSign'" + q +
                 " && openssl x509 -in root.pem -outform DER -out root.der") == 0 &&
             Shell(d + "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > "
                     "ca.ext && openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr "
                     "-subj '/CN=Test Intermediate'" + q +
                 " && openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 "
                 "-out inter.pem -extfile ca.ext" + q) == 0 &&
             Shell(leaf("server", "/O=Test/CN=server.example", "DNS:server.example,IP:127.0.0.1")) == 0 &&
             Shell(leaf("sanonly", "/CN=cn-only.example", "DNS:alt.example")) == 0 &&
             Shell(leaf("client", "/CN=client.example", "DNS:client.example")) == 0 &&
             Shell(d + "printf 'nsComment=35 agent\\nbasicConstraints=CA:FALSE\\n' > agent.ext && openssl req "
                       "-newkey rsa:2048 -nodes -keyout agent.key -out agent.csr -subj '/CN=agent'" + q +
                   " && openssl x509 -req -in agent.csr -CA inter.pem -CAkey inter.key -CAcreateserial -days 2 "
                   "-out agent.pem -extfile agent.ext" + q) == 0 &&
             Shell(d + "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 "
                     "-subj '/CN=server.example' -addext 'subjectAltName=DNS:server.example'" + q) == 0;
    }
};

// Takes over the descriptor and gives the stream type that the handshake functions expect. Adds no
// encryption of its own.
std::unique_ptr<StreamSocket> Wrap(std::unique_ptr<Network::SocketDescriptor> d)
{
    return Network::CreateInterruptibleSocket(std::move(d));
}

// The listener is given no port, so the system picks one. It closes on return, which frees the
// number for a child process that must be told its port on the command line.
uint16_t FreePort()
{
    Network::TCPListener l(Network::ParseNumericAddress("127.0.0.1"));
    return l.LocalAddress().GetPort();
}

// Connects to a server that is starting up, trying for a bounded time.
std::unique_ptr<StreamSocket> ConnectWithRetry(uint16_t port)
{
    // 500 tries with a pause of 10 ms after each failure come to about five seconds of waiting.
    // The result is null after that, so callers must test it.
    for (int i = 0; i < 500; ++i) {
        Network::TCPSocket s(Network::ParseNumericAddress("127.0.0.1", port));
        if (s.IsConnected())
            return Wrap(s.TakeDescriptor());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// The names of the suites a cipher list gives, in their order (TLS 1.2 and below).
std::vector<std::string> SuitesOf(const std::string& list, int securityLevel)
{
    // Stays empty when the library rejects the list, for example because it matches no suite.
    std::vector<std::string> out;
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    // Set before the list is parsed, because a @SECLEVEL in the list replaces the context's level.
    // The other way round this call would undo what the list asks for.
    SSL_CTX_set_security_level(ctx, securityLevel);
    if (SSL_CTX_set_cipher_list(ctx, list.c_str()) == 1) {
        STACK_OF(SSL_CIPHER)* s = SSL_CTX_get_ciphers(ctx);
        for (int i = 0; i < sk_SSL_CIPHER_num(s); ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(s, i);
            std::string name = SSL_CIPHER_get_name(c);
            if (name.rfind("TLS_", 0) != 0)  // the TLS 1.3 suites have their own list
                out.push_back(name);
        }
    }
    SSL_CTX_free(ctx);
    return out;
}

// The first suite of the client's list that the server's list also has: what a server
// that follows the client's order picks.
std::string Expected(const std::vector<std::string>& client, const std::vector<std::string>& server)
{
    // The set only answers whether the server has a suite; the order comes from walking the
    // client's vector. With a client list of X, Y and a server list of Y, X the answer is X.
    std::set<std::string> s(server.begin(), server.end());
    for (auto& c : client)
        if (s.count(c))
            return c;
    return "";
}

// Cases that need a trusted root call TrustRoot before their handshake; without it the root is
// unknown to the client and a chain under it does not verify.
class SSLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the case's body from running, so a machine without a
        // working openssl gives this one message and not a row of handshake errors.
        ASSERT_TRUE(Certificates::Get().ok) << "openssl could not make the test certificates";
        Network::SetTrustedRootsProvider(Network::TrustedRootsProvider());
    }
    void TearDown() override { Network::SetTrustedRootsProvider(Network::TrustedRootsProvider()); }
    // Installs a provider that holds its own copy of the root, so it stays usable after this
    // function has returned. It applies to handshakes that start later, and TearDown takes it out
    // again.
    void TrustRoot()
    {
        std::vector<uint8_t> root = Certificates::Get().RootDer();
        Network::SetTrustedRootsProvider([root] { return std::vector<std::vector<uint8_t>>{root}; });
    }
    // Bound when the fixture object is built, which is before SetUp. The first case to run
    // therefore pays for making the keys.
    const Certificates& certs = Certificates::Get();
};

// ---------------------------------------------------------------------------------------
// Against the openssl command line

struct ModeCase {
    // Also the test's name suffix and part of an output file's name, so it must be unique in the
    // table and hold only letters, digits or underscores.
    const char* name;
    // The number goes into SSLParameters::cipherMode. The list test below shows the effect: 1
    // starts with the ADH suites, 2 rules anonymous suites out, 3 puts DHE-RSA first and 0 gives
    // an empty list.
    uint32_t mode;
    // With 0 the AES128 suites come before the AES256 ones in modes 1 to 3, with 1 after them.
    uint32_t preference;
    bool tls12;               // the server is held to TLS 1.2
    const char* serverList;   // s_server's cipher list (with its security level)
    const char* expectPart;   // a part the negotiated suite's name must hold
};

// Names ECDHE suites beside the DHE ones, so that client and server still share a suite where DHE
// is not available. That is why the rows using it expect only "RSA" in the suite's name.
const char kRsaSha[] = "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA";

class ClientModes : public SSLTest, public ::testing::WithParamInterface<ModeCase> {};

// Starts s_server as a child, connects to it, and checks the negotiated suite in two ways: against
// the one worked out from both lists, and against the one the server reports in its page.
TEST_P(ClientModes, AgainstOpenSslServer)
{
    const ModeCase& c = GetParam();
    uint16_t port = FreePort();
    // -naccept 1 makes the server leave after a single connection, which is what lets the wait at
    // the end see an exit status of 0. -www makes it answer a request with a status page.
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-naccept", "1", "-www", "-cipher", c.serverList};
    // Without -nocert s_server would look for a default certificate file and fail to start when
    // there is none.
    if (c.mode == Network::kCipherModeAnonymous) {
        argv.push_back("-nocert");
    } else {
        argv.insert(argv.end(), {"-cert", certs.Path("server.pem"), "-key", certs.Path("server.key")});
    }
    if (c.tls12)
        argv.push_back("-tls1_2");
    NetworkTest::Child server(argv, {}, "/dev/null", certs.Path(std::string("s_server-") + c.name + ".out"));
    // The child needs some time before it listens, so a single attempt to connect could come too
    // early.
    std::unique_ptr<StreamSocket> tcp = ConnectWithRetry(port);
    ASSERT_TRUE(tcp);

    SSLParameters p;
    p.cipherMode = c.mode;
    p.cipherPreference = c.preference;
    p.peerHost = u"server.example";
    std::unique_ptr<Network::SSLClient> ssl = Network::StartSSLClient(p, std::move(tcp));
    ASSERT_TRUE(ssl);
    std::string suite = ssl->CipherName();
    EXPECT_NE(suite.find(c.expectPart), std::string::npos) << suite;
    if (c.tls12) {
        EXPECT_EQ(ssl->ProtocolVersion(), "TLSv1.2");
        // OpenSSL shuts out anonymous suites at every security level above 0, so their list has to
        // be read at level 0.
        int level = c.mode == Network::kCipherModeAnonymous ? 0 : 2;
        // s_server follows the client's order unless told otherwise, so the first shared suite
        // wins. In mode 2 with preference 0 the client puts AES128 first, and against the two GCM
        // suites that gives ECDHE-RSA-AES128-GCM-SHA256; preference 1 gives
        // ECDHE-RSA-AES256-GCM-SHA384.
        EXPECT_EQ(suite, Expected(SuitesOf(Network::CipherListFor(c.mode, c.preference), level),
                                  SuitesOf(c.serverList, 0)));
    } else {
        // TLS 1.3 suites are not governed by the cipher lists, so here there is no list to work
        // out a suite from; the part of the name checked above has to do.
        EXPECT_EQ(ssl->ProtocolVersion(), "TLSv1.3");
    }
    // The server answers over the stream: the page of -www names the suite too.
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    // One less than sizeof leaves out the string's closing zero: 18 of 19 bytes are sent.
    ASSERT_TRUE(ssl->Write(request, sizeof request - 1));
    std::string page;
    char buf[4096];
    // The page's length is not known beforehand. The server closes the connection after it, and
    // the loop ends when ReadAll gives 0.
    for (size_t n; (n = ssl->ReadAll(buf, sizeof buf, nullptr, 0, true)) > 0;)
        page.append(buf, n);
    EXPECT_NE(page.find("Cipher is " + suite), std::string::npos) << page.substr(0, 400);
    EXPECT_FALSE(ssl->KeepsEncryption()) << "a foreign server never agrees to keep the encryption";
    // Closes our end before the wait, so that the child is not kept by its one connection.
    ssl.reset();
    EXPECT_EQ(server.Wait(10000), 0);
}

// The anonymous rows are held to TLS 1.2 because TLS 1.3 has no anonymous suites. Both sides also
// need security level 0 for them, hence the @SECLEVEL=0 in the server's list.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientModes,
    ::testing::Values(
        ModeCase{"Anonymous", 1, 0, true, "aNULL:@SECLEVEL=0", "AES128"},
        ModeCase{"AnonymousAes256", 1, 1, true, "aNULL:@SECLEVEL=0", "AES256"},
        ModeCase{"Authenticated", 2, 0, true, "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", "AES128"},
        ModeCase{"AuthenticatedAes256", 2, 1, true, "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384",
                 "AES256"},
        ModeCase{"AuthenticatedTls13", 2, 0, false, "DEFAULT", "TLS_AES_128_GCM"},
        ModeCase{"AuthenticatedTls13Aes256", 2, 1, false, "DEFAULT", "TLS_AES_256_GCM"},
        // Where the library has no finite-field Diffie-Hellman, the rest of the list decides.
        ModeCase{"DheRsaFirst", 3, 0, true, kRsaSha, "RSA"},
        ModeCase{"DheRsaFirstAes256", 3, 1, true, kRsaSha, "RSA"},
        ModeCase{"Default", 0, 0, false, "DEFAULT", "TLS_"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(SSLTest, AnonymousListsNameTheSuitesOfTheMode)
{
    // rfind with a start position of 0 can match only at the very beginning, so a result of 0
    // means that the list starts with this text. What follows the prefix is left open here.
    EXPECT_EQ(Network::CipherListFor(1, 0).rfind("ADH-AES128-SHA:ADH-AES256-SHA", 0), 0u);
    EXPECT_EQ(Network::CipherListFor(1, 1).rfind("ADH-AES256-SHA:ADH-AES128-SHA", 0), 0u);
    EXPECT_EQ(Network::CipherListFor(2, 0), "AES128:AES256:!ADH:ALL:!aNULL:!eNULL");
    EXPECT_EQ(Network::CipherListFor(2, 1), "AES256:AES128:!ADH:ALL:!aNULL:!eNULL");
    EXPECT_EQ(Network::CipherListFor(3, 0), "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ALL:!aNULL:!eNULL");
    EXPECT_EQ(Network::CipherListFor(3, 1), "DHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:ALL:!aNULL:!eNULL");
    // Mode 0 ignores the preference and names no suites at all.
    EXPECT_EQ(Network::CipherListFor(0, 1), "");
    // Every suite of the anonymous mode is anonymous; the authenticated mode has none.
    for (auto& s : SuitesOf(Network::CipherListFor(1, 0), 0))
        EXPECT_TRUE(s.rfind("ADH-", 0) == 0 || s.rfind("AECDH-", 0) == 0) << s;
    // The modes that authenticate the server offer no anonymous suite, at any security level.
    for (uint32_t mode : {2u, 3u})
        for (auto& s : SuitesOf(Network::CipherListFor(mode, 0), 0)) {
            // Two searches are needed because "AECDH" does not contain "ADH".
            EXPECT_EQ(s.find("ADH"), std::string::npos) << s;
            EXPECT_EQ(s.find("AECDH"), std::string::npos) << s;
            // Catches suites that authenticate but do not encrypt, which carry NULL in their
            // names.
            EXPECT_EQ(s.find("NULL"), std::string::npos) << s;
        }
}

// Our answering side for one "openssl s_client" with `options`: the suite it agreed, the
// error it failed with, and what the client said.
struct OpenSslClientRun {
    // `suite` is filled as soon as the handshake ends and `error` when something threw. Both stay
    // empty when no client connected in time.
    std::string suite, error, said;
};

OpenSslClientRun ServeOpenSslClient(const SSLParameters& parameters, const std::vector<std::string>& options,
                                    const std::string& out)
{
    OpenSslClientRun run;
    // Listening starts before the client is launched, so the client needs no retries.
    Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
    const uint16_t port = listener.LocalAddress().GetPort();
    std::thread server([&] {
        // The wait is bounded, so a client that never comes cannot hold up the join below for
        // good.
        auto accepted = listener.Accept(15000);
        if (!accepted)
            return;
        try {
            auto ssl = Network::StartSSLServer(parameters, Wrap(std::move(accepted)));
            run.suite = ssl->CipherName();
            char buf[64];
            // Keeps the connection up until the client has sent something or closed. What is read
            // does not matter, but leaving at once would destroy the stream while s_client may
            // still be reporting its suite.
            ssl->ReadAll(buf, sizeof buf, nullptr, 0, true);
        } catch (const Common::Error& e) {
            run.error = Common::WideToUtf8(e.Text());
        }
    });
    std::string command = "timeout 15 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -brief";
    // The quotes keep the shell from interpreting options such as "aNULL:@SECLEVEL=0". An option
    // must not contain a single quote itself.
    for (auto& o : options)
        command += " '" + o + "'";
    Shell(command + " < /dev/null > '" + out + "' 2>&1");
    // Shell has returned, so the client is gone. The join comes before `run` is handed back
    // because the thread writes `suite` and `error` into it.
    server.join();
    run.said = ReadFile(out);
    return run;
}

struct ServerCase {
    const char* name;
    std::vector<std::string> clientOptions;
    bool allowAnonymous;
    // False means that the handshake must fail on both sides; the last member about the suite is
    // then not looked at.
    bool connects;
    bool anonymous;  // the suite is anonymous
    // Serves as setting and as expectation: a connected row with true here must end up on a suite
    // without forward secrecy, so its client may offer nothing better.
    bool allowStaticRsa = false;
    uint32_t cipherMode = Network::kCipherModeDefault;
};

class ServerModes : public SSLTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ServerModes, AgainstOpenSslClient)
{
    const ServerCase& c = GetParam();
    SSLParameters p;
    // The server holds a certificate in every row, so an anonymous suite is never picked for lack
    // of one.
    p.certificate = certs.Credentials("server");
    p.allowAnonymous = c.allowAnonymous;
    p.allowStaticRsa = c.allowStaticRsa;
    p.cipherMode = c.cipherMode;
    OpenSslClientRun run = ServeOpenSslClient(p, c.clientOptions, certs.Path(std::string("s_client-") + c.name + ".out"));
    const std::string &suite = run.suite, &error = run.error;
    const std::string& said = run.said;
    // A refusal has to show in three places: no suite was agreed, our side threw, and the client
    // did not print its -brief line about an established connection.
    if (!c.connects) {
        EXPECT_TRUE(suite.empty());
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(said.find("CONNECTION ESTABLISHED"), std::string::npos) << said;
        return;
    }
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_FALSE(suite.empty());
    // Both ends must name the same suite, so CipherName is checked against an independent
    // implementation.
    EXPECT_NE(said.find("Ciphersuite: " + suite), std::string::npos) << said;
    bool anonymous = suite.rfind("ADH-", 0) == 0 || suite.rfind("AECDH-", 0) == 0;
    EXPECT_EQ(anonymous, c.anonymous) << suite;
    // The names of the static-RSA suites carry no key exchange.
    const bool forwardSecret = anonymous || suite.rfind("ECDHE-", 0) == 0 || suite.rfind("DHE-", 0) == 0 ||
                               suite.rfind("TLS_", 0) == 0;
    // "AES128-SHA" has none of the prefixes above, so it counts as not forward secret and fits
    // only rows with allowStaticRsa set. "ECDHE-RSA-AES128-SHA" fits only rows without it.
    EXPECT_EQ(forwardSecret, !c.allowStaticRsa) << suite;
}

// In the row with the mixed list the client names the anonymous suites first, and yet the
// authenticated one is expected: the server may take anonymous clients but does so only when they
// have nothing better.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerModes,
    ::testing::Values(ServerCase{"SecureByDefault", {}, true, true, false},
                      ServerCase{"Tls12", {"-tls1_2"}, true, true, false},
                      ServerCase{"AnonymousOnRequest", {"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, true, true, true},
                      ServerCase{"AnonymousRefused", {"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"}, false, false, false},
                      ServerCase{"MixedListGetsTheSecureSuite", {"-tls1_2", "-cipher", "aNULL:ECDHE-RSA-AES128-SHA:@SECLEVEL=0"},
                                 true, true, false},
                      // The suites of static RSA key exchange keep no forward secrecy: a
                      // client that has nothing else is refused in every mode unless the
                      // server is told to take them.
                      ServerCase{"StaticRsaRefused", {"-tls1_2", "-cipher", "AES128-SHA"}, true, false, false},
                      ServerCase{"StaticRsaGcmRefused", {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, true, false, false},
                      ServerCase{"StaticRsaRefusedInModeTwo", {"-tls1_2", "-cipher", "AES128-SHA"}, true, false, false,
                                 false, Network::kCipherModeAuthenticated},
                      ServerCase{"StaticRsaRefusedInModeThree", {"-tls1_2", "-cipher", "AES128-SHA"}, true, false, false,
                                 false, Network::kCipherModeDheRsaFirst},
                      ServerCase{"StaticRsaOnRequest", {"-tls1_2", "-cipher", "AES128-SHA"}, true, true, false, true},
                      ServerCase{"StaticRsaOnRequestInModeTwo", {"-tls1_2", "-cipher", "AES128-SHA"}, true, true, false,
                                 true, Network::kCipherModeAuthenticated},
                      ServerCase{"ForwardSecretWhereBothAreOffered", {"-tls1_2", "-cipher", "AES128-SHA:ECDHE-RSA-AES128-SHA"},
                                 true, true, false},
                      ServerCase{"Tls13Unaffected", {"-tls1_3"}, true, true, false}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Certificate checks: our client against our server

class Recorder : public Network::CheckCertificateCallback {
public:
    // `mandatory` decides whether the callback is asked even when the library is already
    // satisfied, and `accept` is the answer it gives. Refusing while not mandatory makes a good
    // probe: if the handshake succeeds, the callback was not asked.
    explicit Recorder(bool mandatory, bool accept = true) : m_mandatory(mandatory), m_accept(accept) {}
    bool Check(Network::Certificate& c, Network::CertificateCheckContext& context) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Stores a copy of the context as it is at this moment. `seen` and `subjects` grow
        // together, so the same index in both belongs to the same certificate.
        seen.push_back(context);
        subjects.push_back(Common::WideToUtf8(c.GetSubjectName()));
        return m_accept;
    }
    bool IsMandatory() const override { return m_mandatory; }
    std::mutex lock;
    std::vector<Network::CertificateCheckContext> seen;
    std::vector<std::string> subjects;

private:
    bool m_mandatory, m_accept;
};

// `ok`, `result` and `error` describe the client's side alone. `server` is null when the answering
// side failed, and `result` stays 0 when the client's error carries no such parameter.
struct Handshake {
    bool ok = false;
    uint32_t result = 0;
    std::string error;
    std::unique_ptr<Network::SSLClient> client;
    std::unique_ptr<Network::SSLSocket> server;
};

// Runs both sides over a socket pair.
Handshake Connect(const SSLParameters& client, const SSLParameters& server)
{
    // Returned with `ok` false and an empty `error` when the socket pair cannot be made.
    Handshake h;
    Platform::Descriptor a, b;
    if (Platform::CreateSocketPair(a, b) != 0)
        return h;
    auto sa = Wrap(std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(a))));
    auto sb = Wrap(std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(b))));
    // The two handshakes wait for each other's messages, so they cannot run one after the other on
    // one thread. The server's error is dropped on purpose: an exception leaving the thread would
    // end the process, and the cases judge the client's outcome.
    std::thread t([&] {
        try {
            h.server = Network::StartSSLServer(server, std::move(sb));
        } catch (const Common::Error&) {
        }
    });
    try {
        h.client = Network::StartSSLClient(client, std::move(sa));
        h.ok = true;
    } catch (const Common::Error& e) {
        h.error = Common::WideToUtf8(e.Text());
        int64_t r = 0;
        if (e.GetIntParameter("result", r))
            h.result = static_cast<uint32_t>(r);
    }
    // The thread writes `h.server`, so `h` may be returned only after the join.
    t.join();
    return h;
}

// ---------------------------------------------------------------------------------------
// Handshake deadlines

int64_t NowMs()
{
    // The steady clock does not jump when the system time is changed. Only differences between two
    // calls mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives -1 when the error has no "timeout" parameter, a value no deadline can equal, so a failure
// for another reason does not pass for a timeout.
int64_t TimeoutOf(const Common::Error& e)
{
    int64_t ms = -1;
    e.GetIntParameter("timeout", ms);
    return ms;
}

// A client that opens a TCP connection and never sends its hello is dropped at the
// deadline, and logged at level 2; a normal client that comes meanwhile is served at once,
// on its own thread, while the silent one still waits.
TEST_F(SSLTest, ASilentClientIsDroppedAtTheDeadlineWhileANormalOneIsServed)
{
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    const uint32_t kDeadline = 1500;
    Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
    const uint16_t port = listener.LocalAddress().GetPort();
    struct Outcome {
        bool served = false;
        int64_t ms = 0;
        Common::Error error;
    };
    // Guards both `serving` and `outcomes`, which are filled by different threads.
    std::mutex lock;
    std::vector<Outcome> outcomes;
    std::vector<std::thread> serving;
    std::thread acceptor([&] {
        // Two connections are expected, the silent one first. Each is served on a thread of its
        // own, so the first cannot hold up the second.
        for (int i = 0; i < 2; ++i) {
            auto accepted = listener.Accept(15000);
            if (!accepted)
                return;
            // The descriptor can only be moved, while the lambda below captures by copy. The
            // shared pointer carries it into the thread, where it is moved out.
            auto d = std::make_shared<std::unique_ptr<Network::SocketDescriptor>>(std::move(accepted));
            std::lock_guard<std::mutex> g(lock);
            serving.emplace_back([&, d] {
                const int64_t start = NowMs();
                Outcome o;
                SSLParameters p;
                p.certificate = certs.Credentials("server");
                p.handshakeTimeoutMs = kDeadline;
                try {
                    auto ssl = Network::StartSSLServer(p, Wrap(std::move(*d)));
                    char word[4];
                    // True only when all four bytes arrived and the answer was written. After an
                    // exception it stays false and `error` tells why.
                    o.served = ssl->ReadAll(word, 4, nullptr, 0, false) == 4 && ssl->Write("pong", 4);
                } catch (const Common::Error& e) {
                    o.error = e;
                }
                o.ms = NowMs() - start;
                std::lock_guard<std::mutex> g(lock);
                outcomes.push_back(o);
            });
        }
    });

    Network::TCPSocket silent(Network::ParseNumericAddress("127.0.0.1", port));
    ASSERT_TRUE(silent.IsConnected());
    // Holding the descriptor keeps the connection open without sending a byte, which is how the
    // silent peer is played.
    std::unique_ptr<Network::SocketDescriptor> silentEnd = silent.TakeDescriptor();
    // The silent peer's handshake runs before the normal one starts.
    ASSERT_TRUE(NetworkTest::WaitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return serving.size() == 1;
    }));

    const int64_t start = NowMs();
    std::unique_ptr<StreamSocket> tcp = ConnectWithRetry(port);
    ASSERT_TRUE(tcp);
    SSLParameters client;
    auto ssl = Network::StartSSLClient(client, std::move(tcp));
    ASSERT_TRUE(ssl->Write("ping", 4));
    char reply[4] = {};
    ASSERT_EQ(ssl->ReadAll(reply, 4, nullptr, 0, false), 4u);
    EXPECT_EQ(std::string(reply, 4), "pong");
    EXPECT_LT(NowMs() - start, static_cast<int64_t>(kDeadline)) << "served while the silent peer waited";

    // The silent peer's connection ends at the deadline: its end of the stream closes.
    Platform::WaitResult w = Platform::WaitDescriptor(silentEnd->Get(), false, nullptr, 10000);
    EXPECT_EQ(w, Platform::WaitResult::kReady);
    char byte;
    // A result of 0 is an orderly end of stream. With MSG_DONTWAIT a connection that is still open
    // would give -1 and not block the case.
    EXPECT_EQ(::recv(silentEnd->Get(), &byte, 1, MSG_DONTWAIT), 0) << "closed by the server";
    silentEnd.reset();  // ends the server's wait too, should the deadline not work

    // The acceptor adds to `serving`, so it has to end before the vector is walked.
    acceptor.join();
    for (std::thread& t : serving)
        t.join();
    ASSERT_EQ(outcomes.size(), 2u);
    // Outcomes are stored in the order in which the threads finish, not in which the clients
    // connected, so the two are told apart by `served`.
    const Outcome& normal = outcomes[0].served ? outcomes[0] : outcomes[1];
    const Outcome& dropped = outcomes[0].served ? outcomes[1] : outcomes[0];
    EXPECT_TRUE(normal.served);
    EXPECT_FALSE(dropped.served);
    EXPECT_EQ(dropped.error.Code(), 0x30002u);
    EXPECT_EQ(TimeoutOf(dropped.error), kDeadline);
    // The drop must fall between 1450 and 6500 ms: a little early is allowed for timer rounding,
    // and much later for a busy machine.
    EXPECT_GE(dropped.ms, kDeadline - 50);
    EXPECT_LT(dropped.ms, kDeadline + 5000);
    EXPECT_EQ(log->Count(Common::Trace::kInformation, 0x30002), 1u) << "the drop is logged at level 2";
}

// The client side runs under the same deadline: its own, or the process's.
TEST_F(SSLTest, AClientHandshakeWithASilentServerEndsAtTheDeadline)
{
    struct Case {
        const char* what;
        uint32_t own;      // the parameters' deadline (0: none)
        uint32_t process;  // the process's setting (0: the default)
        uint32_t expected;
    } cases[] = {
        {"its own deadline", 400, 0, 400},
        {"the process's setting", 0, 700, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This setting belongs to the whole process, so it is put back to 0 at the end of each
        // round. Otherwise 700 ms would stay in force for the cases that follow.
        Network::SetSSLHandshakeTimeout(c.process);
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
        // Accepts and says nothing; closes after a while, should the deadline not work.
        CommonTesting::Latch done;
        // `held` keeps the accepted connection open until the latch is set. If it were destroyed
        // at once, the client would fail on a closed connection and not on its deadline.
        std::thread server([&] {
            std::unique_ptr<Network::SocketDescriptor> held = listener.Accept(15000);
            done.Wait(std::chrono::seconds(10));
        });
        std::unique_ptr<StreamSocket> tcp = ConnectWithRetry(listener.LocalAddress().GetPort());
        ASSERT_TRUE(tcp);
        SSLParameters p;
        p.handshakeTimeoutMs = c.own;
        const int64_t start = NowMs();
        try {
            Network::StartSSLClient(p, std::move(tcp));
            ADD_FAILURE() << "the handshake ended";
        } catch (const Common::Error& e) {
            EXPECT_EQ(TimeoutOf(e), c.expected);
        }
        const int64_t ms = NowMs() - start;
        EXPECT_GE(ms, static_cast<int64_t>(c.expected) - 50);
        EXPECT_LT(ms, static_cast<int64_t>(c.expected) + 5000);
        // Releases the server's thread first; the join would otherwise last until the latch's own
        // limit of ten seconds.
        done.Set();
        server.join();
        Network::SetSSLHandshakeTimeout(0);
    }
}

// One pair of parameter sets goes through four handshakes, with `c` changed step by step, so each
// part depends on what the parts before it left in `c`.
TEST_F(SSLTest, SelfSignedCertificate)
{
    SSLParameters s;
    s.certificate = certs.Credentials("self", false);
    SSLParameters c;
    c.verification = 2;
    c.peerHost = u"server.example";
    c.cipherMode = 2;

    // Not verified, and no callback to accept it.
    Handshake h = Connect(c, s);
    EXPECT_FALSE(h.ok);
    EXPECT_NE(h.error.find("self-signed"), std::string::npos) << h.error;

    // A callback judges it, knowing what the library found.
    auto r = boost::make_shared<Recorder>(false);
    c.callback = r;
    h = Connect(c, s);
    EXPECT_TRUE(h.ok) << h.error;
    ASSERT_FALSE(r->seen.empty());
    // The callback is told the reason the library found and not just that verification failed, so
    // it can decide to let this one problem pass.
    EXPECT_EQ(r->seen[0].verifyError, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    EXPECT_EQ(r->seen[0].depth, 0);
    EXPECT_EQ(r->seen[0].result, Network::kCertificateNotVerified);
    EXPECT_EQ(r->seen[0].peerHost, u"server.example");
    EXPECT_EQ(r->seen[0].service, 0u);
    EXPECT_EQ(r->subjects[0], "/CN=server.example");

    // Verification 0 accepts any certificate: a non-mandatory callback is not asked.
    auto skipped = boost::make_shared<Recorder>(false, false);
    c.verification = 0;
    c.callback = skipped;
    h = Connect(c, s);
    EXPECT_TRUE(h.ok) << h.error;
    // This recorder would have refused, so the successful handshake and the empty list both show
    // that it was not called.
    EXPECT_TRUE(skipped->seen.empty());

    // A mandatory one is, and its refusal ends the handshake.
    auto refusing = boost::make_shared<Recorder>(true, false);
    c.callback = refusing;
    h = Connect(c, s);
    EXPECT_FALSE(h.ok);
    EXPECT_FALSE(refusing->seen.empty());
}

// The client knows at most the root, so the path can be completed only with the intermediate that
// the server sends along.
TEST_F(SSLTest, ChainWithIntermediate)
{
    SSLParameters s;
    s.certificate = certs.Credentials("server");  // the leaf and the intermediate
    SSLParameters c;
    c.verification = 2;
    c.peerHost = u"server.example";

    // The root is not trusted: the chain does not verify.
    Handshake h = Connect(c, s);
    EXPECT_FALSE(h.ok);

    // The parameters of both sides stay as they were; the trusted root alone turns the failure
    // above into a success.
    TrustRoot();
    // Verified: a callback that is not mandatory is skipped.
    auto skipped = boost::make_shared<Recorder>(false, false);
    c.callback = skipped;
    h = Connect(c, s);
    EXPECT_TRUE(h.ok) << h.error;
    EXPECT_TRUE(skipped->seen.empty());

    // A mandatory callback sees each certificate, the root first, as verified.
    auto all = boost::make_shared<Recorder>(true);
    c.callback = all;
    h = Connect(c, s);
    EXPECT_TRUE(h.ok) << h.error;
    ASSERT_EQ(all->seen.size(), 3u);
    EXPECT_EQ(all->subjects, (std::vector<std::string>{"/CN=Test Root", "/CN=Test Intermediate",
                                                       "/O=Test/CN=server.example"}));
    for (size_t i = 0; i < 3; ++i) {
        // For a verified certificate the context holds -1 here, not OpenSSL's own code 0 for
        // success.
        EXPECT_EQ(all->seen[i].verifyError, -1);
        EXPECT_EQ(all->seen[i].result, Network::kCertificateVerified);
        // Only the peer's own certificate has depth 0; the root and the intermediate are marked
        // with -1. Callbacks that care about the peer alone tell it apart this way.
        EXPECT_EQ(all->seen[i].depth, i == 2 ? 0 : -1);
    }
    ASSERT_TRUE(h.client);
    auto peer = h.client->PeerCertificate();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->GetSubjectName(), u"/O=Test/CN=server.example");
    EXPECT_EQ(peer->GetIssuerName(), u"/CN=Test Intermediate");
    EXPECT_TRUE(peer->IsVerified());
}

struct HostCase {
    const char* name;
    const char* leaf;
    const char16_t* host;
    // Whether the test root is installed as trusted before the handshake.
    bool trusted;
    bool ok;
};

class HostNames : public SSLTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostNames, Table)
{
    const HostCase& hc = GetParam();
    if (hc.trusted)
        TrustRoot();
    SSLParameters s;
    // The self-signed leaf goes without the intermediate, which has no part in its chain.
    s.certificate = certs.Credentials(hc.leaf, std::string(hc.leaf) != "self");
    SSLParameters c;
    c.verification = 2;
    c.peerHost = hc.host;
    c.callback = boost::make_shared<Network::CheckCertificateAgainstHostname>();
    Handshake h = Connect(c, s);
    EXPECT_EQ(h.ok, hc.ok) << h.error;
    if (!hc.ok) {
        // A refusal must give the host name as the reason, also in the row where the certificate
        // is not verified either.
        EXPECT_EQ(h.result, Network::kCertificateWrongHost) << h.error;
    }
}

// The last row connects although nothing vouches for the certificate: with this callback
// installed, a matching name is enough for a self-signed one. The "sanonly" rows show that the
// common name does not count once alternative names are present.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostNames,
    ::testing::Values(HostCase{"VerifiedAndNamed", "server", u"server.example", true, true},
                      HostCase{"LetterCaseIgnored", "server", u"SERVER.Example", true, true},
                      HostCase{"WrongHostOfAVerifiedCertificate", "server", u"wrong.example", true, false},
                      HostCase{"WrongHostOfAnUnverifiedOne", "server", u"wrong.example", false, false},
                      HostCase{"NameOnlyInTheAlternativeNames", "sanonly", u"alt.example", true, true},
                      HostCase{"CommonNameIgnoredBesideAlternativeNames", "sanonly", u"cn-only.example", true, false},
                      HostCase{"IpAddress", "server", u"127.0.0.1", true, true},
                      HostCase{"OtherIpAddress", "server", u"127.0.0.2", true, false},
                      HostCase{"SelfSignedWithTheRightName", "self", u"server.example", false, true}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// What a check of the answering side reads of the client's certificate.
class ClientCertificateReader : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate& c, Network::CertificateCheckContext& context) override
    {
        std::lock_guard<std::mutex> g(lock);
        // Issuers are let through unread, so the fields below describe the client's own
        // certificate alone.
        if (context.depth != 0)
            return true;
        auto* object = dynamic_cast<Network::CertificateObject*>(&c);
        // Refusing here ends the handshake, so an unexpected certificate type shows up as an error
        // of the run.
        if (!object)
            return false;
        isObject = true;
        Network::ExtensionList list;
        object->GetExtensions(list);
        for (auto& e : list)
            if (e.first == "nsComment")
                comment = e.second;
        std::vector<uint8_t> hash;
        object->GetHash(hash);
        thumbprint = Network::ToHexText(hash);
        auto chain = object->GetChain();
        // Counts the certificates by walking the chain to its end; a leaf with one intermediate
        // gives 2.
        for (; chain->IsValid(); chain->Next())
            ++chainLength;
        return true;
    }
    // Makes sure that the check is called whatever the library's own verification says.
    bool IsMandatory() const override { return true; }
    std::mutex lock;
    bool isObject = false;
    std::string comment, thumbprint;
    int chainLength = 0;
};

// The values that the callback reads during the handshake are compared with what the openssl
// command line prints for the same certificate file.
TEST_F(SSLTest, ChecksReadExtensionsAndThumbprintOfAnOpenSslClientsCertificate)
{
    auto reader = boost::make_shared<ClientCertificateReader>();
    SSLParameters p;
    p.certificate = certs.Credentials("server");
    p.callback = reader;
    std::string out = certs.Path("s_client-agent.out");
    OpenSslClientRun run = ServeOpenSslClient(
        p, {"-cert", certs.Path("agent.pem"), "-key", certs.Path("agent.key"), "-cert_chain", certs.Path("inter.pem")},
        out);
    EXPECT_TRUE(run.error.empty()) << run.error;
    Shell("openssl x509 -in '" + certs.Path("agent.pem") + "' -noout -fingerprint -sha1 > '" + out + ".fp'");
    std::string fingerprint = ReadFile(out + ".fp");
    // The tool prints a label, an equals sign and byte pairs joined by colons. "Fingerprint=AB:CD"
    // becomes "ABCD", the plain form that ToHexText gives.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), '\n'), fingerprint.end());
    Shell("openssl x509 -in '" + certs.Path("agent.pem") + "' -noout -text > '" + out + ".txt'");
    std::string text = ReadFile(out + ".txt");

    std::lock_guard<std::mutex> g(reader->lock);
    EXPECT_TRUE(reader->isObject) << "the check is handed a certificate object";
    EXPECT_EQ(reader->comment, "35 agent");
    EXPECT_NE(text.find("Netscape Comment: \n                35 agent"), std::string::npos) << text;
    EXPECT_EQ(reader->thumbprint, fingerprint);
    EXPECT_EQ(reader->chainLength, 2) << "the client's certificate and the intermediate it sent";
}

// Drives OpenSSL's client directly through the socket BIO, without StartSSLClient, so that reading
// and writing through the BIO are tested on their own.
TEST_F(SSLTest, SocketBioCarriesAHandshake)
{
    Platform::Descriptor a, b;
    ASSERT_EQ(Platform::CreateSocketPair(a, b), 0u);
    auto ours = Wrap(std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(a))));
    auto theirs = Wrap(std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(b))));
    std::string received, error;
    std::thread server([&] {
        SSLParameters p;
        p.certificate = certs.Credentials("server");
        try {
            auto ssl = Network::StartSSLServer(p, std::move(theirs));
            char buf[16] = {};
            size_t n = ssl->ReadAll(buf, 4, nullptr, 0, false);
            received.assign(buf, n);
            ssl->Write("pong", 4);
        } catch (const Common::Error& e) {
            error = Common::WideToUtf8(e.Text());
        }
    });
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    // The BIO is made from a reference to the socket and does not take it over, so `ours` has to
    // outlive the SSL object that uses it.
    Network::BioPtr bio = Network::CreateSocketBio(*ours);
    ASSERT_TRUE(bio);
    BIO* raw = bio.release();
    // SSL_set_bio takes over the BIO, and passing it for both directions uses up just one
    // reference. Hence the release above: SSL_free frees the BIO, and a BioPtr still holding it
    // would free it a second time.
    SSL_set_bio(ssl, raw, raw);
    EXPECT_EQ(SSL_connect(ssl), 1);
    EXPECT_EQ(SSL_write(ssl, "ping", 4), 4);
    char reply[4] = {};
    EXPECT_EQ(SSL_read(ssl, reply, sizeof reply), 4);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    server.join();
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(received, "ping");
    EXPECT_EQ(std::string(reply, 4), "pong");
}

// Calls the callback directly, without a handshake, so that the depth and the host can be set
// freely.
TEST_F(SSLTest, HostNameCheckLooksOnlyAtThePeersOwnCertificate)
{
    Network::CertificateObjectImpl leaf(Network::ShareX509(certs.Credentials("server")->Leaf()), nullptr, nullptr, 0);
    Network::CheckCertificateAgainstHostname check;
    Network::CertificateCheckContext context;
    context.peerHost = u"wrong.example";
    // Depth -1 stands for a certificate other than the peer's own. The wrong host must then be let
    // through and `result` left as it was; the same call with depth 0 fails and overwrites it.
    context.depth = -1;
    context.result = 1;
    EXPECT_TRUE(check.Check(leaf, context));
    EXPECT_EQ(context.result, 1u);
    context.depth = 0;
    EXPECT_FALSE(check.Check(leaf, context));
    EXPECT_EQ(context.result, Network::kCertificateWrongHost);
    // With no host to compare with, the check refuses the certificate and does not let it pass.
    context.peerHost.clear();
    EXPECT_FALSE(check.Check(leaf, context));
    EXPECT_TRUE(check.IsMandatory());
}

// ---------------------------------------------------------------------------------------
// Restart, transfer and keeping the encryption

class OneCheck : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate& c, Network::CertificateCheckContext&) override
    {
        // Each call overwrites the name, so it ends as that of the last certificate checked. It is
        // written before `invoked` is set, so whoever sees the flag also sees a name.
        subject = Common::WideToUtf8(c.GetSubjectName());
        invoked = true;
        return true;
    }
    bool IsMandatory() const override { return true; }
    std::atomic<bool> invoked{false};
    std::string subject;
};

// The threads of this process now.
size_t ThreadsOfThisProcess()
{
    // Linux keeps one entry for each thread in this directory; names starting with a dot are not
    // threads. The count stays 0 when the directory cannot be opened.
    size_t count = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

// Waits until the threads that the sessions of a case started have ended: until no thread
// has ended for longer than an idle pool thread lingers (2 s), 6 s at most. A thread that
// used TLS and ends after the process began to exit finds OpenSSL's thread clean-up gone,
// and the leak checker then reports the thread's error state as lost.
void WaitForSessionThreads()
{
    // `start` limits the whole wait and `changed` marks the last change in the count. If a thread
    // ends after 2 s, the wait goes on until about 4.5 s; with no change at all it ends after 2.5
    // s.
    const auto start = std::chrono::steady_clock::now();
    auto changed = start;
    size_t last = ThreadsOfThisProcess();
    while (std::chrono::steady_clock::now() - changed < std::chrono::milliseconds(2500) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = ThreadsOfThisProcess();
        if (now != last) {
            last = now;
            changed = std::chrono::steady_clock::now();
        }
    }
}

// Takes one connection through its whole life: first handshake, hand-over as bytes and a
// descriptor, second handshake with a new owner, and then a session with several channels.
TEST_F(SSLTest, TransferredServerSocketRunsANewHandshakeWithTheRestartingClient)
{
    TrustRoot();
    auto serverCredentials = certs.Credentials("server");
    // The serialized state holds no certificate or key, so the new owner's side has to get its
    // credentials from this provider. It is process-wide and taken out again at the end.
    Network::SetServerCredentialsProvider([serverCredentials] { return serverCredentials; });
    Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1"));
    Network::TCPSocket connect(listener.LocalAddress());
    ASSERT_TRUE(connect.IsConnected());
    auto accepted = listener.Accept(10000);
    ASSERT_TRUE(accepted);

    SSLParameters s;
    s.certificate = serverCredentials;
    // Its choice to take the static-RSA suites goes with the socket: the new owner's
    // handshake must take the client the first one took.
    s.allowStaticRsa = true;
    SSLParameters c;
    c.verification = 3;
    c.peerHost = u"server.example";
    c.certificate = certs.Credentials("client");
    c.callback = boost::make_shared<Network::CheckCertificateAgainstHostname>();

    std::unique_ptr<Network::SSLSocket> first;
    std::thread acceptor([&] { first = Network::StartSSLServer(s, Wrap(std::move(accepted))); });
    auto client = Network::StartSSLClient(c, Wrap(connect.TakeDescriptor()));
    acceptor.join();
    ASSERT_TRUE(first);
    EXPECT_TRUE(client->KeepsEncryption());
    EXPECT_TRUE(first->KeepsEncryption());
    ASSERT_TRUE(client->Write("hello", 5));
    char buf[16] = {};
    // The data is read completely before the hand-over, since Serialize passes on nothing but the
    // short state and the descriptor.
    ASSERT_EQ(first->ReadAll(buf, 5, nullptr, 0, false), 5u);

    // The acceptor hands the socket over; the new owner answers the client's new handshake
    // and checks the client's certificate with its checklist while it rebuilds the socket.
    std::vector<uint8_t> state;
    std::unique_ptr<Network::SocketDescriptor> descriptor;
    first->Serialize(state, descriptor);
    ASSERT_TRUE(descriptor);
    // Nine bytes are the fixed part with a host length of zero, as the answering side set no peer
    // host. A host name would follow them.
    ASSERT_EQ(state.size(), 9u);
    EXPECT_EQ(state[0], Network::kSocketKindSSL);
    EXPECT_EQ(state[1], 1);  // version
    EXPECT_EQ(state[2], 2);  // the answering side
    // 7 is 1 + 2 + 4, so all three known flags are set; the next bit, 8, is refused as unknown in
    // the test of malformed states.
    EXPECT_EQ(state[6], 7);  // keep the encryption, answer anonymous clients, take static RSA
    first.reset();

    auto checklist = boost::make_shared<OneCheck>();
    std::unique_ptr<StreamSocket> rebuilt;
    std::string error;
    // DeserializeSocket answers the handshake that Restart begins, and each blocks until the other
    // has done its part. So the owner gets a thread while the client restarts here.
    std::thread owner([&] {
        try {
            rebuilt = Network::DeserializeSocket(state, std::move(descriptor), checklist);
        } catch (const Common::Error& e) {
            error = Common::WideToUtf8(e.Text());
        }
    });
    client->Restart();
    owner.join();
    ASSERT_TRUE(rebuilt) << error;
    EXPECT_TRUE(checklist->invoked);
    EXPECT_EQ(checklist->subject, "/CN=client.example");

    // A session runs over the rebuilt stream: channels both ways at once.
    struct Echo : Network::ChannelListener {
        void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<StreamSocket> ch, const uint8_t*,
                       size_t) override
        {
            std::shared_ptr<StreamSocket> c(std::move(ch));
            // Every channel is echoed on its own thread, so OnChannel returns at once and the
            // channels can run side by side. The shared pointer is there because the lambda
            // captures by copy.
            threads.emplace_back([c] {
                char b[1000];
                for (size_t n; (n = c->ReadAll(b, sizeof b, nullptr, 0, true)) > 0;)
                    if (!c->Write(b, n))
                        break;
                c->ShutdownSend();
            });
        }
        // A std::thread must not be destroyed while it can still be joined. The echo loops end
        // once their channel has nothing more to read, so these joins do not wait for anything
        // else.
        ~Echo() override
        {
            for (auto& t : threads)
                t.join();
        }
        std::vector<std::thread> threads;
    };
    auto echo = boost::make_shared<Echo>();
    {
        // Both sessions live in this block, so they are gone before the provider is reset and the
        // wait for their threads begins.
        auto serverSession = Network::CreateSession(std::move(rebuilt), echo, 0, nullptr);
        auto clientSession = Network::CreateSession(std::move(client), nullptr, 0, nullptr);
        std::vector<std::thread> users;
        std::atomic<int> good{0};
        for (int i = 0; i < 4; ++i) {
            users.emplace_back([&, i] {
                auto ch = clientSession->OpenChannel(nullptr, 0, 0);
                if (!ch)
                    return;
                // Every channel sends a byte value of its own, 1 to 4, so data that strayed into
                // another channel would be noticed.
                std::vector<uint8_t> data(100000, static_cast<uint8_t>(i + 1));
                // Writing and reading have to go on at once. The echo sends back while it
                // receives, so with nobody reading the buffers could fill up and stop both sides.
                std::thread w([&] {
                    ch->Write(data.data(), data.size());
                    ch->ShutdownSend();
                });
                // One byte more than was sent: the read then goes on to the end of the stream, and
                // a surplus byte makes the comparison fail. The vector is cut to what really came.
                std::vector<uint8_t> got(data.size() + 1);
                got.resize(ch->ReadAll(got.data(), got.size(), nullptr, 0, false));
                w.join();
                if (got == data)
                    ++good;
            });
        }
        for (auto& u : users)
            u.join();
        EXPECT_EQ(good.load(), 4);
    }
    Network::SetServerCredentialsProvider(Network::ServerCredentialsProvider());
    WaitForSessionThreads();
}

TEST_F(SSLTest, DroppingTheSslStateLeavesTheStreamInTheClear)
{
    SSLParameters s;
    s.certificate = certs.Credentials("server");
    s.keepEncryption = false;  // as a foreign peer: it drops SSL after the authentication
    SSLParameters c;
    Handshake h = Connect(c, s);
    ASSERT_TRUE(h.ok) << h.error;
    // The client left its setting alone and still reports false: keeping the encryption takes both
    // sides, and one that declines settles it.
    EXPECT_FALSE(h.client->KeepsEncryption());
    ASSERT_TRUE(h.server->Write("answer", 6));
    char buf[16] = {};
    // The encrypted bytes are taken in before the state is dropped; left on the socket, they would
    // turn up in the plain stream.
    ASSERT_EQ(h.client->ReadAll(buf, 6, nullptr, 0, false), 6u);

    std::vector<uint8_t> cs, ss;
    std::unique_ptr<Network::SocketDescriptor> cd, sd;
    h.client->Serialize(cs, cd);
    h.server->Serialize(ss, sd);
    // From here on the same connection is used through plain sockets, with no SSL object in
    // between.
    auto plainClient = Wrap(std::move(cd));
    auto plainServer = Wrap(std::move(sd));
    ASSERT_TRUE(plainClient && plainServer);
    ASSERT_TRUE(plainServer->Write("clear", 5));
    ASSERT_EQ(plainClient->ReadAll(buf, 5, nullptr, 0, false), 5u);
    EXPECT_EQ(std::string(buf, 5), "clear");
    // After the drop the SSL streams are spent.
    EXPECT_FALSE(h.client->Write("x", 1));
    std::vector<uint8_t> again;
    std::unique_ptr<Network::SocketDescriptor> none;
    EXPECT_THROW(h.client->Serialize(again, none), Common::Error);
}

TEST_F(SSLTest, MalformedSslStatesAreRefused)
{
    // Makes the kind byte 2 known to DeserializeSocket, whichever cases ran before this one.
    Network::RegisterSSLSocketKind();
    // Bytes in order: kind, version, role, verification, cipher mode, one byte no row varies,
    // flags, then the host's length with the low byte first, and the host. Each row after the
    // first breaks one field. The host row announces a length of 5, with only two bytes behind it.
    const std::vector<std::vector<uint8_t>> states = {
        {2},
        {2, 9, 1, 0, 0, 0, 0, 0, 0},                 // another version
        {2, 1, 3, 0, 0, 0, 0, 0, 0},                 // no such role
        {2, 1, 1, 1, 0, 0, 0, 0, 0},                 // no such verification
        {2, 1, 1, 0, 9, 0, 0, 0, 0},                 // no such cipher mode
        {2, 1, 1, 0, 0, 0, 0, 5, 0, 'a', 0},         // host longer than what follows
        {2, 1, 1, 0, 0, 0, 0, 0, 0, 7},              // bytes left over
        {2, 1, 2, 0, 0, 0, 8, 0, 0},                 // an unknown flag
    };
    for (auto& st : states) {
        // A new pair for each state, since the call takes over the descriptor it is given.
        Platform::Descriptor a, b;
        ASSERT_EQ(Platform::CreateSocketPair(a, b), 0u);
        try {
            Network::DeserializeSocket(st, std::unique_ptr<Network::SocketDescriptor>(
                                               new Network::SocketDescriptor(std::move(a))),
                                       nullptr);
            ADD_FAILURE() << "accepted a malformed state of " << st.size() << " bytes";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.Code(), 0x30002u);
        }
    }
    // Here the bytes are well formed and the missing descriptor alone is the reason for the
    // refusal.
    EXPECT_THROW(Network::DeserializeSocket({2, 1, 1, 0, 0, 0, 1, 0, 0}, nullptr, nullptr), Common::Error);
}

TEST_F(SSLTest, AStreamWithoutSslRefusesAHandshake)
{
    // The peer closes at once: the handshake fails with an error, not a hang.
    Platform::Descriptor a, b;
    ASSERT_EQ(Platform::CreateSocketPair(a, b), 0u);
    // Closes the far end, so the client meets the end of the stream where it expects the server's
    // answer.
    b.Reset();
    SSLParameters c;
    EXPECT_THROW(Network::StartSSLClient(c, Wrap(std::unique_ptr<Network::SocketDescriptor>(
                                                   new Network::SocketDescriptor(std::move(a))))),
                 Common::Error);
    // A missing stream is reported in the same way, as an error the caller can catch.
    EXPECT_THROW(Network::StartSSLClient(c, nullptr), Common::Error);
    EXPECT_THROW(Network::SSLCredentials::FromPem("not a certificate", "nor a key"), Common::Error);
    // Both files are valid by themselves, but the key belongs to another certificate; FromPem has
    // to notice that the two do not match.
    EXPECT_THROW(Network::SSLCredentials::FromPem(ReadFile(certs.Path("server.pem")),
                                                  ReadFile(certs.Path("client.key"))),
                 Common::Error);
}

}  // namespace
