#pragma once
// Helpers of the connector tests: certificates made with the openssl command line, and a
// scripted peer that accepts TCP connections and runs a test's script on each, reading and
// writing the connect-time frames by hand. Tests only.
#include "common/bytes.h"
#include "common/error.h"
#include "common/registry.h"
#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "common/text.h"
#include "connectivity/computer_identifier.h"
#include "network/socket_address.h"
#include "network/ssl/certificate.h"
#include "network/ssl/ssl_stream.h"
#include "network/session.h"
#include "network/stream_socket.h"

#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ConnectTesting {

typedef std::vector<uint8_t> Bytes;

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// Made once per test program with the openssl command line:
//   root      a test authority; inter, an intermediate one it signed
//   server    for "agent.test" (SAN DNS:agent.test, IP:127.0.0.1, IP:127.0.0.2), by root
//   other     for "other.test", by root
//   sanonly   CN "cn.test", SAN DNS:agent.test, by root
//   spoof     subject "/O=CN=agent.test/CN=evil.test", no SAN, by root
//   nocn      subject "/O=Nameless", no SAN, by root
//   chained   for "agent.test", by inter (sent with inter and root: a chain that ends in
//             a self-signed root)
//   self      self-signed for "agent.test"; selfother, self-signed for "other.test"
class Certificates {
public:
    static Certificates& Get()
    {
        static Certificates* c = new Certificates();
        return *c;
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string Pem(const std::string& name) const { return CommonTesting::ReadFile(Path(name + ".pem")); }
    Bytes Der(const std::string& name) const { return CommonTesting::ReadBytes(Path(name + ".der")); }
    // The certificate with its key, and the chain certificates named.
    boost::shared_ptr<Network::SSLCredentials> Credentials(const std::string& name,
                                                           const std::vector<std::string>& chain = {}) const
    {
        std::string pem = Pem(name);
        for (const std::string& c : chain)
            pem += Pem(c);
        return Network::SSLCredentials::FromPem(pem, CommonTesting::ReadFile(Path(name + ".key")));
    }
    bool ok = false;
    std::string dir;

private:
    Certificates()
    {
        static CommonTesting::TempDir folder("connect-test-");
        dir = folder.Path();
        const std::string d = "cd '" + dir + "' && ";
        const std::string q = " >/dev/null 2>&1";
        auto der = [&](const std::string& name) {
            return " && openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der" + q;
        };
        auto signedBy = [&](const std::string& name, const std::string& ca, const std::string& subject,
                            const std::string& san) {
            std::string ext = "basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth,clientAuth\\n";
            if (!san.empty())
                ext += "subjectAltName=" + san + "\\n";
            return Shell(d + "printf '" + ext + "' > " + name + ".ext && openssl req -newkey rsa:2048 -nodes -keyout " +
                         name + ".key -out " + name + ".csr -subj '" + subject + "'" + q + " && openssl x509 -req -in " +
                         name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -days 2 -out " + name +
                         ".pem -extfile " + name + ".ext" + q + der(name)) == 0;
        };
        auto selfSigned = [&](const std::string& name, const std::string& subject, const std::string& san) {
            return Shell(d + "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
                         ".pem -days 2 -subj '" + subject + "' -addext 'subjectAltName=" + san + "'" + q + der(name)) ==
                   0;
        };
        ok = folder.Made() &&
             Shell(d + "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 "
                       "-subj '/CN=Connect Test Root' -addext 'basicConstraints=critical,CA:TRUE' "
                       "-addext 'keyUsage=critical,keyCertSign,cRLSign'" + q + der("root")) == 0 &&
             Shell(d + "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n' > "
                       "ca.ext && openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr "
                       "-subj '/CN=Connect Test Intermediate'" + q +
                   " && openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 "
                   "-out inter.pem -extfile ca.ext" + q + der("inter")) == 0 &&
             signedBy("server", "root", "/O=Test/CN=agent.test", "DNS:agent.test,IP:127.0.0.1,IP:127.0.0.2") &&
             signedBy("other", "root", "/CN=other.test", "DNS:other.test") &&
             signedBy("sanonly", "root", "/CN=cn.test", "DNS:agent.test") &&
             signedBy("spoof", "root", "/O=CN=agent.test/CN=evil.test", "") &&
             signedBy("nocn", "root", "/O=Nameless", "") &&
             signedBy("chained", "inter", "/CN=agent.test", "DNS:agent.test") &&
             selfSigned("self", "/CN=agent.test", "DNS:agent.test") &&
             selfSigned("selfother", "/CN=other.test", "DNS:other.test");
    }
};

// Makes the test certificate `name` with its key (one PEM file of mode 0600 in `folder`)
// the agent's server certificate, named by "UseCertificate" of the process's registry.
inline bool UseServerCertificate(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/server-certificate.pem";
    CommonTesting::WriteFile(path, CommonTesting::ReadFile(Certificates::Get().Path(name + ".key")) +
                                       Certificates::Get().Pem(name));
    return ::chmod(path.c_str(), 0600) == 0 &&
           Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"Software\\Vornite\\Encryption\\Server", 0,
                                 u"UseCertificate", Common::RegVariant(Common::Utf8ToWide("file://" + path)))
               .IsSuccess();
}

// Makes the test root the one authority that verifies peers, for the life of the object.
class TrustTestRoot {
public:
    TrustTestRoot()
    {
        std::vector<uint8_t> root = Certificates::Get().Der("root");
        Network::SetTrustedRootsProvider([root] { return std::vector<std::vector<uint8_t>>{root}; });
    }
    ~TrustTestRoot() { Network::SetTrustedRootsProvider(Network::TrustedRootsProvider()); }
};

// A stream that forwards to one it does not own: lets a script run SSL or a session over
// the link's stream while the link keeps it (and can interrupt it) to the end.
class BorrowedStream : public Network::ForwardingStreamSocket {
public:
    explicit BorrowedStream(Network::StreamSocket* inner) : m_inner(inner) {}

protected:
    Network::StreamSocket& Target() override { return *m_inner; }

private:
    Network::StreamSocket* m_inner;
};

// One message on any stream: the frame, the code, the body length, the body.
inline bool ReadMessageOn(Network::StreamSocket& s, uint16_t& code, Bytes& body)
{
    uint8_t head[8];
    if (s.ReadAll(head, 4, nullptr, 0, false) != 4)
        return false;
    const uint32_t n = Common::GetU32(head);
    if (n < 4 || n > (1u << 20) || s.ReadAll(head + 4, 4, nullptr, 0, false) != 4)
        return false;
    code = Common::GetU16(head + 4);
    body.assign(n - 4, 0);
    if (!body.empty() && s.ReadAll(body.data(), body.size(), nullptr, 0, false) != body.size())
        return false;
    return Common::GetU16(head + 6) == body.size();
}

// The peer's end of one connection: frames read and written by hand.
class PeerLink {
public:
    explicit PeerLink(std::unique_ptr<Network::StreamSocket> stream) : m_stream(std::move(stream)) {}

    // One frame: its u32 length and payload; false at the end of the stream.
    bool ReadFrame(Bytes& payload)
    {
        uint8_t length[4];
        if (!ReadExactly(length, 4))
            return false;
        const uint32_t n = Common::GetU32(length);
        if (n > (1u << 20))
            return false;
        payload.assign(n, 0);
        return n == 0 || ReadExactly(payload.data(), n);
    }
    // One message of a frame.
    bool ReadMessage(uint16_t& code, Bytes& body)
    {
        Bytes payload;
        if (!ReadFrame(payload) || payload.size() < 4)
            return false;
        code = Common::GetU16(payload.data());
        body.assign(payload.begin() + 4, payload.end());
        return Common::GetU16(payload.data() + 2) == body.size();
    }
    bool WriteRaw(const Bytes& bytes) { return m_stream && m_stream->Write(bytes.data(), bytes.size()); }
    bool WriteMessage(uint16_t code, const Bytes& body) { return WriteRaw(Message(code, body)); }

    // A whole frame of one message, laid out by hand.
    static Bytes Message(uint16_t code, const Bytes& body)
    {
        Bytes out;
        Common::PutU32(out, static_cast<uint32_t>(body.size() + 4));
        Common::PutU16(out, code);
        Common::PutU16(out, static_cast<uint16_t>(body.size()));
        Common::PutBytes(out, body.data(), body.size());
        return out;
    }

    // Everything read from the client so far (through the link itself).
    const Bytes& Received() const { return m_received; }
    // The link's stream for SSL or a session that must not own it.
    std::unique_ptr<Network::StreamSocket> Borrow()
    {
        return std::unique_ptr<Network::StreamSocket>(new BorrowedStream(m_stream.get()));
    }
    std::unique_ptr<Network::StreamSocket>& Stream() { return m_stream; }

private:
    bool ReadExactly(void* p, size_t n)
    {
        if (!m_stream || m_stream->ReadAll(p, n, nullptr, 0, false) != n)
            return false;
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_received.insert(m_received.end(), b, b + n);
        return true;
    }

    std::unique_ptr<Network::StreamSocket> m_stream;
    Bytes m_received;
};

// Accepts TCP connections on a loopback address and runs the script on each, one thread
// per connection. Destroying it interrupts what still runs and waits for it.
class ScriptedPeer {
public:
    typedef std::function<void(PeerLink&)> Script;

    explicit ScriptedPeer(Script script, const std::string& address = "127.0.0.1")
        : m_script(std::move(script)), m_listener(Network::ParseNumericAddress(address))
    {
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_listener.Interrupt();
        m_acceptor.join();
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (Network::StreamSocket* s : m_live)
                s->Interrupt();
        }
        for (std::thread& t : m_threads)
            t.join();
    }

    Network::SocketAddress Address() const { return m_listener.LocalAddress(); }
    uint16_t Port() const { return Address().GetPort(); }
    int Accepts() const { return m_accepts; }
    // Waits until `n` scripts have ended.
    bool WaitDone(int n, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= n; });
    }
    // What each connection received, in the order the scripts ended.
    std::vector<Bytes> Received()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_received;
    }

private:
    void AcceptLoop()
    {
        while (!m_stop) {
            std::unique_ptr<Network::SocketDescriptor> d = m_listener.Accept(200);
            if (!d)
                continue;
            ++m_accepts;
            std::unique_ptr<Network::StreamSocket> s = Network::CreateInterruptibleSocket(std::move(d));
            if (!s)
                continue;
            auto* link = new PeerLink(std::move(s));
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_live.insert(link->Stream().get());
            }
            m_threads.emplace_back([this, link] { Serve(link); });
        }
    }
    void Serve(PeerLink* raw)
    {
        std::unique_ptr<PeerLink> link(raw);
        Network::StreamSocket* watched = link->Stream().get();
        try {
            m_script(*link);
        } catch (...) {
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_live.erase(watched);
        m_received.push_back(link->Received());
        ++m_done;
        m_cv.notify_all();
        // The stream closes when the link goes, after the lock is left.
        link.reset();
    }

    Script m_script;
    Network::TCPListener m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepts{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::set<Network::StreamSocket*> m_live;
    std::vector<Bytes> m_received;
    int m_done = 0;
};

// The far end of sessions: takes every channel, records what it was opened with and echoes
// what arrives until the channel ends.
class EchoListener : public Network::ChannelListener {
public:
    ~EchoListener() override
    {
        for (std::thread& t : m_threads)
            t.join();
    }
    void OnChannel(const boost::shared_ptr<Network::Session>&, std::unique_ptr<Network::StreamSocket> channel,
                   const uint8_t* data, size_t size) override
    {
        std::lock_guard<std::mutex> g(lock);
        opened.push_back(Bytes(data, data + size));
        auto* c = channel.release();
        m_threads.emplace_back([c] {
            std::unique_ptr<Network::StreamSocket> held(c);
            char buf[256];
            for (size_t n; (n = held->ReadAll(buf, sizeof buf, nullptr, 0, true)) > 0;)
                held->Write(buf, n);
        });
    }
    size_t Opened()
    {
        std::lock_guard<std::mutex> g(lock);
        return opened.size();
    }
    std::mutex lock;
    std::vector<Bytes> opened;

private:
    std::vector<std::thread> m_threads;
};

// Serves a session over the stream until it ends, or until it has had channels and then
// none for a while (as the agent's session manager closes idle sessions); at most 20 s.
inline void ServeSession(std::unique_ptr<Network::StreamSocket> stream, const boost::shared_ptr<EchoListener>& listener)
{
    boost::shared_ptr<Network::Session> session = Network::CreateSession(std::move(stream), listener, 0, nullptr);
    int idle = 0;
    bool had = false;
    for (int i = 0; i < 400 && !session->WaitClosed(50); ++i) {
        const size_t n = session->ChannelCount();
        had |= n > 0 || listener->Opened() > 0;
        idle = (had && n == 0) ? idle + 1 : 0;
        if (idle >= 4)
            break;
    }
    session->Close();
}

// A computer at `address` offering service 35 (versions 1 and 2, sharing group 1), with
// the host name of the test certificates.
inline Connectivity::ComputerDataPtr AgentComputer(const Network::SocketAddress& address, uint32_t mask)
{
    auto d = boost::make_shared<Connectivity::ComputerIdentifierPrivateData>();
    d->addresses = {address};
    d->peerMask = mask;
    d->services[35] = Connectivity::ServiceEntry{1, 2, 1};
    d->hostName = u"agent.test";
    return d;
}

// Opens service 35 at versions 1 to 2.
inline std::unique_ptr<Network::StreamSocket> OpenAgentService(const Connectivity::ComputerDataPtr& d, Common::Error& e,
                                                               const boost::shared_ptr<Network::ClientAuthHandler>& auth,
                                                               uint16_t service = 35)
{
    std::unique_ptr<Network::StreamSocket> stream;
    uint16_t version = 0;
    e = d->Connect(Connectivity::kConnectOpen, {Connectivity::ServiceTriple{service, 1, 2}}, auth, &stream, &version,
                   nullptr);
    return stream;
}

// A round trip through a channel whose far end echoes.
inline bool Echoes(Network::StreamSocket& s)
{
    char buf[4];
    return s.Write("ping", 4) && s.ReadAll(buf, 4, nullptr, 0, false) == 4 && std::string(buf, 4) == "ping";
}

// Hexadecimal text of bytes, for messages.
inline std::string Hex(const Bytes& b)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
        out += ' ';
    }
    return out;
}

// Bytes from hexadecimal text ("06 00 00 00 ...").
inline Bytes FromHex(const std::string& text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

}  // namespace ConnectTesting
