// The connect-time negotiation against a scripted peer over TCP on 127.0.0.1: what the
// client sends for each combination of the two ends' options, how it judges the answers,
// and the SSL it starts; then the same client against the openssl command line's server.
#include "connectivity/encryption_negotiation.h"
#include "connectivity/connect_messages.h"
#include "connectivity/connector_error.h"
#include "connectivity/testing/connect_peer.h"

#include "common/testing/recording_sink.h"
#include "network/test_helpers.h"
#include "platform/local_socket.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <thread>

using ConnectTesting::Bytes;
using ConnectTesting::Certificates;
using ConnectTesting::FromHex;
using ConnectTesting::Hex;
using ConnectTesting::PeerLink;
using ConnectTesting::ScriptedPeer;
using Connectivity::MessageConnection;
using Connectivity::NegotiationInput;
using Connectivity::NegotiationOutcome;

namespace {

// Returns null when the connect fails, which ConnectWithRetry takes as a reason to try again.
// TakeDescriptor moves the descriptor out of the local TCPSocket, so the new stream owns it and
// goes on working after that object is destroyed.
std::unique_ptr<Network::StreamSocket> ConnectTo(const Network::SocketAddress& address)
{
    Network::TCPSocket tcp(address, 5000);
    if (!tcp.IsConnected())
        return nullptr;
    return Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
}

// The scripted peer uses this in the rows where the client presents a certificate, so that the
// peer never refuses it and the row's result depends on the client alone.
class AcceptAll : public Network::CheckCertificateCallback {
public:
    bool Check(Network::Certificate&, Network::CertificateCheckContext&) override { return true; }
};

// The capability word of a peer, laid out by hand: bits 0-1 its encryption mode, bit 2 its
// flag, bit 4 valid, bits 5-6 its certificate authentication.
uint16_t PeerWord(uint32_t encryption, uint32_t authentication)
{
    // The base 0x14 is the flag plus the valid bit, and the modes are added to it: PeerWord(1, 1)
    // is 0x14 | 0x01 | 0x20 = 0x35 and PeerWord(2, 2) is 0x14 | 0x02 | 0x40 = 0x56. The result
    // fits in the low byte, so callers send that byte followed by a 0.
    uint16_t w = 0x04 | 0x10;
    w |= encryption == 1 ? 0x01 : encryption == 2 ? 0x02 : 0;
    // The mode sits in bits 5-6, so mode 1 is 0x20 and mode 2 is 0x40. Mode 0, like a mode out of
    // range, leaves both bits clear.
    w |= authentication == 1 ? 0x20 : authentication == 2 ? 0x40 : 0;
    return w;
}

// One case of the table: the two ends' options, then what must come out. The members from
// optionsAnswer on have defaults, and the rows are filled by position, so a row that needs a logon
// must first give both answers (nullptr for the proper ones) and then set.
struct Row {
    const char* name;
    // Becomes the input's peerMask: 0x24 offers both the options exchange and encryption, while
    // 0x20 and 0x04 offer one of them alone.
    uint32_t f;
    uint32_t cE, cA, tss;
    // The peer's modes, used to build its proper answers. They do not reach the options answer of
    // a row that gives its own bytes.
    uint32_t pE, pA;
    // Whether the peer has a certificate. It is both the second byte of the proper SSL answer and
    // the condition for loading a certificate into the peer's SSL server, so the announcement and
    // the handshake agree.
    bool h;
    bool cert;
    const char* sent;  // every byte the peer received before SSL
    uint32_t code;     // 0: success
    // The catalogue number of the error's text; 0 leaves it unchecked, as for a failure that comes
    // out of the SSL handshake.
    uint32_t text;
    bool ssl;
    // Compared only when SSL is expected. In the table a client without certificate checks gets 0
    // and 1, mode 2 gets 2 and 2, mode 1 with a peer that has a certificate gets 2 and 3, and a
    // client that presents a certificate gets 3 and 0.
    uint32_t verification, cipherMode;
    // Among the rows that start SSL, this is true where the peer has no certificate and where the
    // peer's encryption mode is 0.
    bool authenticationOnly;
    // Answers as they go on the wire; null: the peer's proper answer.
    const char* optionsAnswer = nullptr;
    const char* sslAnswer = nullptr;
    // The client's certificate-authentication mode given by the settings (not left unset),
    // a logon on the connection, the peer on this machine.
    bool set = false;
    bool logon = false;
    bool thisMachine = false;
    // The peer's certificate, and whether the peer starts SSL that the client then refuses.
    const char* peerCertificate = "server";
    bool refusedHandshake = false;
};

// A frame is a little-endian u32 length, a u16 code, a u16 body length and the body; the length
// counts what follows it. Here 6 = 2 + 2 + 2, the code is 4 and the body is the client's word
// 0x0011: encryption mode 1 in bits 0-1 and the valid bit 0x10.
const char kOpt11[] = "06 00 00 00 04 00 02 00 11 00";
// The SSL query has code 2 and a body of one byte, so its length is 2 + 2 + 1 = 5. The digit in
// the name is that byte.
const char kSsl0[] = "05 00 00 00 02 00 01 00 00";
const char kSsl1[] = "05 00 00 00 02 00 01 00 01";

std::string Cat(const char* a, const char* b) { return std::string(a) + " " + b; }

// A fatal assertion in SetUp keeps the test body from running, so missing certificates show up as
// one clear failure and not as a handshake error in each row.
class Negotiation : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ASSERT_TRUE(Certificates::Get().ok) << "openssl could not make the certificates"; }
};

// Runs the real client against a peer that answers from the row, then compares three things: the
// error, the outcome and the exact bytes the peer received before SSL.
TEST_P(Negotiation, AgreesWithThePeer)
{
    const Row& r = GetParam();
    ConnectTesting::TrustTestRoot trust;
    const Bytes optionsAnswer =
        r.optionsAnswer ? FromHex(r.optionsAnswer)
                        : PeerLink::Message(Connectivity::kMessageOptions,
                                            {static_cast<uint8_t>(PeerWord(r.pE, r.pA)), 0});
    // The first byte says that the peer requires encryption, which is its mode 2; the second says
    // that it has a certificate.
    const Bytes sslAnswer = r.sslAnswer ? FromHex(r.sslAnswer)
                                        : PeerLink::Message(Connectivity::kMessageSslQuery,
                                                            {static_cast<uint8_t>(r.pE == 2), static_cast<uint8_t>(r.h)});
    std::string peerSuite;
    ScriptedPeer peer([&](PeerLink& link) {
        uint16_t code;
        Bytes body;
        // The loop ends when a read fails, which is how the peer notices that the client has
        // closed its end.
        while (link.ReadMessage(code, body)) {
            if (code == Connectivity::kMessageOptions) {
                link.WriteRaw(optionsAnswer);
            } else if (code == Connectivity::kMessageSslQuery) {
                link.WriteRaw(sslAnswer);
                // Where no handshake is due, the peer goes on reading plain frames. Starting an
                // SSL server here would leave it waiting for a client hello that the client never
                // sends.
                if (!r.ssl && !r.refusedHandshake)
                    continue;
                Network::SSLParameters p;
                // Without a certificate the server can agree on an anonymous suite only, which is
                // what the rows with a peer that has none rely on.
                if (r.h)
                    p.certificate = Certificates::Get().Credentials(r.peerCertificate);
                if (r.cert)
                    p.callback = boost::make_shared<AcceptAll>();
                auto server = Network::StartSSLServer(p, link.Borrow());
                peerSuite = server->CipherName();
                char c;
                // Holds the SSL server open until the client sends something or closes. Returning
                // at once would destroy the server while the client's outcome is still being
                // checked.
                server->ReadAll(&c, 1, nullptr, 0, false);
                return;
            }
        }
    });

    MessageConnection connection(ConnectTo(peer.Address()));
    ASSERT_TRUE(connection.Socket());
    NegotiationInput in;
    in.peerMask = r.f;
    in.options.ClientEncryption = r.cE;
    in.options.ClientCertificateAuthentication = r.cA;
    in.options.TrustSelfSigned = r.tss;
    // When this is false and the connection carries no logon, the client still runs under the mode
    // in cA: CertificatesWhenPossible leaves it false and sends 0x31, which holds mode 1 in bits
    // 5-6. The flag makes a difference once there is a logon to another machine.
    in.options.ClientCertificateAuthenticationSet = r.set;
    in.logon = r.logon;
    in.thisMachine = r.thisMachine;
    // The name the peer's certificate is judged against. The certificate called "server" passes
    // for it under mode 2 and the one called "other" does not, while under mode 0 "other" is
    // accepted too.
    in.hostName = u"agent.test";
    in.serviceId = 35;
    in.certificateMode = r.cert;
    if (r.cert)
        in.clientCertificate = Certificates::Get().Credentials("other");
    // Must exist before the negotiation starts, because the check at the end looks for a message
    // logged during it.
    CommonTesting::ScopedSink log(Common::Trace::kDebug);
    NegotiationOutcome out;
    Common::Error e = Connectivity::NegotiateEncryption(in, connection, out);

    EXPECT_EQ(e.Code(), r.code) << Common::WideToUtf8(Common::ErrorLongText(e));
    uint32_t text = 0;
    if (r.text != 0) {
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(text, r.text);
    }
    // This also covers the failures: a refused negotiation must leave no SSL stream in the
    // outcome, even where the handshake had begun.
    EXPECT_EQ(out.ssl != nullptr, r.ssl);
    if (r.ssl) {
        EXPECT_EQ(connection.Socket(), out.ssl) << "the connection now speaks through SSL";
        EXPECT_EQ(out.verification, r.verification);
        EXPECT_EQ(out.cipherMode, r.cipherMode);
        EXPECT_EQ(out.authenticationOnlySsl, r.authenticationOnly);
        EXPECT_FALSE(out.ssl->CipherName().empty());
    }
    // What the computer keeps is the mode as the settings gave it, or left it unset.
    EXPECT_EQ(out.options.ClientCertificateAuthentication, r.cA);
    EXPECT_EQ(out.options.ClientCertificateAuthenticationSet, r.set);
    // Closes the client's end, without which the peer would stay in its read and WaitDone could
    // not succeed. The connection owns the SSL stream, so out.ssl must not be used after this
    // line.
    connection.SetSocket(nullptr);
    ASSERT_TRUE(peer.WaitDone(1));
    std::vector<Bytes> received = peer.Received();
    // A row that expects nothing to be sent may leave no record at all, so an empty list counts as
    // no bytes.
    Bytes sent = received.empty() ? Bytes() : received.front();
    EXPECT_EQ(Hex(sent), Hex(FromHex(r.sent)));
    // Of the refusals in the table, this is the one of a client that requires encryption from a
    // peer whose mask lacks 0x04 (PeerCannotEncryptClientRequires).
    if (r.code == 0x30412 && r.text == 1429) {
        bool logged = false;
        for (auto& m : log->Messages())
            logged |= m.level == 4 && m.code == 0x30002 && m.source == 3;
        EXPECT_TRUE(logged) << "the refusal is logged at level 4";
    }
}

// The rows keep the pointer from c_str(), so this has to be a string that lives as long as the
// program. A temporary from Cat inside a row would leave the pointer dangling.
const std::string kDefaults = Cat(kOpt11, kSsl0);
// A client in mode 1 that checks certificates as mode 2 does.
const std::string kChecked = Cat("06 00 00 00 04 00 02 00 51 00", kSsl1);

// The sent column shows how the client's word is built: AllRequired sends 0x56 = 0x02 (encryption
// 2) | 0x04 (TrustSelfSigned) | 0x10 (valid) | 0x40 (certificate authentication 2), and
// CertificateMode adds 0x08 to 0x11 and sends 0x19. A refusal found in the options exchange shows
// as a row without the SSL query, such as PeerRequiresCertificates, while one found in the SSL
// answer has both frames. The query byte is also 1 when encryption is required and no options were
// exchanged (NoExchangeClientRequires).
INSTANTIATE_TEST_SUITE_P(
    Table, Negotiation,
    ::testing::Values(
        Row{"Defaults", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1, false},
        Row{"DefaultsPeerWithoutCertificate", 0x24, 1, 0, 0, 1, 1, false, false, kDefaults.c_str(), 0, 0, true, 0, 1,
            true},
        Row{"ClientOffPeerOn", 0x24, 0, 0, 0, 1, 1, true, false, "06 00 00 00 04 00 02 00 10 00", 0, 0, false, 0, 0,
            false},
        Row{"ClientOffPeerRequires", 0x24, 0, 0, 0, 2, 1, true, false, "06 00 00 00 04 00 02 00 10 00", 0x30412, 1447,
            false, 0, 0, false},
        Row{"ClientRequiresPeerOff", 0x24, 2, 0, 0, 0, 1, true, false, "06 00 00 00 04 00 02 00 12 00", 0x30412, 1428,
            false, 0, 0, false},
        Row{"PeerRequiresCertificates", 0x24, 1, 0, 0, 1, 2, true, false, kOpt11, 0x30412, 1444, false, 0, 0, false},
        Row{"ClientRequiresCertificatesPeerOff", 0x24, 1, 2, 0, 1, 0, true, false, "06 00 00 00 04 00 02 00 51 00",
            0x30412, 1427, false, 0, 0, false},
        Row{"AllRequired", 0x24, 2, 2, 1, 1, 1, true, false,
            "06 00 00 00 04 00 02 00 56 00  05 00 00 00 02 00 01 00 01", 0, 0, true, 2, 2, false},
        Row{"CertificatesWhenPossible", 0x24, 1, 1, 0, 1, 1, true, false,
            "06 00 00 00 04 00 02 00 31 00  05 00 00 00 02 00 01 00 00", 0, 0, true, 2, 3, false},
        Row{"CertificatesWhenPossiblePeerWithoutCertificate", 0x24, 1, 1, 0, 1, 1, false, false,
            "06 00 00 00 04 00 02 00 31 00  05 00 00 00 02 00 01 00 00", 0, 0, true, 0, 1, true},
        Row{"CertificatesRequiredPeerWithoutCertificate", 0x24, 1, 2, 0, 1, 1, false, false,
            "06 00 00 00 04 00 02 00 51 00  05 00 00 00 02 00 01 00 01", 0x30412, 1430, false, 0, 0, false},
        Row{"CertificateMode", 0x24, 1, 0, 0, 1, 1, true, true,
            "06 00 00 00 04 00 02 00 19 00  05 00 00 00 02 00 01 00 00", 0, 0, true, 3, 0, false},
        Row{"CertificateModePeerWithoutCertificate", 0x24, 1, 0, 0, 1, 1, false, true,
            "06 00 00 00 04 00 02 00 19 00  05 00 00 00 02 00 01 00 00", 0x30412, 1428, false, 0, 0, false},
        Row{"CertificateModeWithoutOptionsExchange", 0x04, 1, 0, 0, 1, 1, true, true, "", 0x30412, 1428, false, 0, 0,
            false},
        Row{"PeerCannotEncryptClientRequires", 0x20, 2, 0, 0, 1, 1, true, false, "", 0x30412, 1429, false, 0, 0,
            false},
        Row{"NoExchangeClientOff", 0x04, 0, 0, 0, 1, 1, true, false, "", 0, 0, false, 0, 0, false},
        Row{"NoExchangeQueryOnly", 0x04, 1, 0, 0, 1, 1, true, false, kSsl0, 0, 0, true, 0, 1, false},
        Row{"NoExchangeQueryOnlyPeerWithoutCertificate", 0x04, 1, 0, 0, 1, 1, false, false, kSsl0, 0, 0, true, 0, 1,
            true},
        Row{"NoExchangeClientRequires", 0x04, 2, 0, 0, 1, 1, true, false, kSsl1, 0, 0, true, 0, 1, false},
        Row{"NoExchangeClientRequiresPeerWithoutCertificate", 0x04, 2, 0, 0, 1, 1, false, false, kSsl1, 0x30412, 1428,
            false, 0, 0, false},
        Row{"NoExchangeCertificatesRequired", 0x04, 1, 2, 0, 1, 1, true, false, kSsl1, 0, 0, true, 2, 2, false},
        Row{"ExchangeWithoutEncryptBit", 0x20, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1,
            false},
        Row{"BothOff", 0x24, 0, 0, 0, 0, 1, true, false,
            "06 00 00 00 04 00 02 00 10 00  05 00 00 00 02 00 01 00 00", 0, 0, true, 0, 1, true},
        Row{"PeerOff", 0x24, 1, 0, 0, 0, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1, true},
        // Malformed answers.
        Row{"OptionsAnswerOfThreeBytesIsIgnored", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0,
            1, false, "07 00 00 00 04 00 03 00 50 00 00"},
        Row{"OptionsAnswerOfAnotherCodeIsIgnored", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0,
            1, false, "06 00 00 00 03 00 02 00 50 00"},
        Row{"OptionsAnswerInALongerFrame", 0x24, 1, 0, 0, 1, 1, true, false, kOpt11, 0x30412, 1444, false,
            0, 0, false, "09 00 00 00 04 00 02 00 54 00 ff ff ff"},
        Row{"OptionsAnswerOfZeroLength", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1, false,
            "00 00 00 00"},
        Row{"SslAnswerOfOneByteGivesPlain", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, false, 0, 0,
            false, nullptr, "05 00 00 00 02 00 01 00 01"},
        Row{"SslAnswerOfThreeBytesGivesPlain", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, false, 0, 0,
            false, nullptr, "07 00 00 00 02 00 03 00 00 01 00"},
        Row{"SslAnswerOfThreeBytesWhenRequired", 0x24, 2, 0, 0, 1, 1, true, false,
            "06 00 00 00 04 00 02 00 12 00  05 00 00 00 02 00 01 00 00", 0x30412, 1428, false, 0, 0, false, nullptr,
            "07 00 00 00 02 00 03 00 00 01 00"},
        // A client "CertificateAuthentication" left unset checks the certificate of a peer
        // on another machine that a logon goes to, as mode 2 does; given, or for any other
        // connection, the mode is what it says.
        Row{"UnsetLogonToAnotherMachine", 0x24, 1, 0, 0, 1, 1, true, false, kChecked.c_str(), 0, 0, true, 2, 2, false,
            nullptr, nullptr, false, true, false},
        Row{"UnsetLogonToAPeerForAnotherHost", 0x24, 1, 0, 0, 1, 1, true, false, kChecked.c_str(), 0x30002, 0, false, 0,
            0, false, nullptr, nullptr, false, true, false, "other", true},
        Row{"UnsetLogonToThisMachine", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1, false,
            nullptr, nullptr, false, true, true},
        Row{"UnsetWithoutLogon", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1, false, nullptr,
            nullptr, false, false, false},
        Row{"OffGivenLogonToAPeerForAnotherHost", 0x24, 1, 0, 0, 1, 1, true, false, kDefaults.c_str(), 0, 0, true, 0, 1,
            false, nullptr, nullptr, true, true, false, "other"},
        Row{"WhenPossibleGivenLogonToAnotherMachine", 0x24, 1, 1, 0, 1, 1, true, false,
            "06 00 00 00 04 00 02 00 31 00  05 00 00 00 02 00 01 00 00", 0, 0, true, 2, 3, false, nullptr, nullptr, true,
            true, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(NegotiationOptions, PeerHalfKeepsWhatAMalformedOrPartialWordLeaves)
{
    struct Case {
        const char* name;
        const char* answer;
        uint32_t encryption, authentication, flag;
    };
    // The expected 1 for encryption and for the flag in the first case are the options' own
    // defaults, since the test sets neither. In the last case 0x12 has mode 2 in bits 0-1, bit 2
    // clear, bit 4 set and bits 5-6 clear, which gives 2, 0 and 0.
    const Case cases[] = {
        // Three bytes: nothing changes (the peer half is the local server options at first).
        {"ThreeBytes", "07 00 00 00 04 00 03 00 42 00 00", 1, 2, 1},
        // Bit 4 clear: the certificate-authentication mode stays; the rest is read.
        {"Bit4Clear", "06 00 00 00 04 00 02 00 42 00", 2, 2, 0},
        {"Whole", "06 00 00 00 04 00 02 00 12 00", 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer reads exactly two messages, the options word and the SSL query, so a client
        // that skipped or repeated one would not match the script.
        ScriptedPeer peer([&](PeerLink& link) {
            uint16_t code;
            Bytes body;
            if (link.ReadMessage(code, body))
                link.WriteRaw(FromHex(c.answer));
            // No answer to the SSL query: the client goes on plain.
            if (link.ReadMessage(code, body))
                link.WriteMessage(7, {});
        });
        MessageConnection connection(ConnectTo(peer.Address()));
        NegotiationInput in;
        in.peerMask = 0x24;
        // Differs from the 0 that the whole word carries, so the result tells a mode that was kept
        // from one that was read.
        in.options.ServerCertificateAuthentication = 2;
        in.options.ClientCertificateAuthentication = 1;  // so that 2 at the peer is no refusal
        NegotiationOutcome out;
        Common::Error e = Connectivity::NegotiateEncryption(in, connection, out);
        EXPECT_TRUE(e.IsSuccess()) << std::hex << e.Code();
        EXPECT_EQ(out.options.ServerEncryption, c.encryption);
        EXPECT_EQ(out.options.ServerCertificateAuthentication, c.authentication);
        EXPECT_EQ(out.options.ServerFlag, c.flag);
        EXPECT_EQ(out.ssl, nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// The message connection's reading

TEST(MessageConnection, ReadsFramesWithinTheirBounds)
{
    struct Case {
        const char* name;
        const char* wire;
        std::vector<int> codes;  // the code of each message read, -1 for a failed read
        size_t limit;
    };
    // A bad frame within the limit is consumed by its outer length, so the next read starts at the
    // next frame: a length of 3 is below the 4 bytes of code and body length, yet the message
    // after it is read as code 1. A body of 5 in a frame of 6 fails because only 6 - 4 = 2 bytes
    // are left for it, and a frame of 9 with a body of 2 has 3 bytes to skip. 0x11 is 17, one
    // above that case's limit of 16.
    const Case cases[] = {
        {"TwoMessages", "06 00 00 00 04 00 02 00 11 00  05 00 00 00 02 00 01 00 07", {4, 2}, 65536},
        {"ZeroLengthFails", "00 00 00 00  05 00 00 00 02 00 01 00 07", {-1, 2}, 65536},
        {"LeftoverOfALongerFrameIsSkipped", "09 00 00 00 04 00 02 00 11 00 aa bb cc  04 00 00 00 01 00 00 00",
         {4, 1}, 65536},
        {"FrameShorterThanAHeader", "03 00 00 00 04 00 02  04 00 00 00 01 00 00 00", {-1, 1}, 65536},
        {"BodyBeyondItsFrame", "06 00 00 00 04 00 05 00 11 00  04 00 00 00 01 00 00 00", {-1, 1}, 65536},
        {"FrameAboveTheLimit", "11 00 00 00 04 00 0d 00 00 00 00 00 00 00 00 00 00 00 00 00 00", {-1}, 16},
        {"HugeLengthRefusedBeforeAnyAllocation", "ff ff ff 7f 00 00", {-1}, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::Descriptor a, b;
        ASSERT_EQ(Platform::CreateSocketPair(a, b), 0);
        Bytes wire = FromHex(c.wire);
        ASSERT_EQ(::write(b.Get(), wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
        // The bytes already written stay readable after the close. A read that wants more than the
        // case supplies then meets the end of the stream and does not block the test.
        b.Reset();
        MessageConnection connection(Network::CreateInterruptibleSocket(
                                         std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(a)))),
                                     c.limit);
        for (int expected : c.codes) {
            // A value that no case sends, so the check below can see that a failed read sets the
            // code to 0 and does not just leave it alone.
            uint16_t code = 99;
            Connectivity::NegotiationBuffer buffer;
            bool ok = connection.ReceiveMessage(code, buffer);
            EXPECT_EQ(ok ? code : -1, expected);
            if (!ok) {
                EXPECT_EQ(buffer.status, Connectivity::NegotiationBuffer::kIncomplete);
                EXPECT_EQ(buffer.size, 0u);
                EXPECT_EQ(code, 0);
            }
        }
    }
}

// The two pieces of a body must travel as one message: code 0 with 2 + 1 bytes gives a body length
// of 3 and a frame length of 2 + 2 + 3 = 7.
TEST(MessageConnection, SendsOneFrameAndRefusesBodiesAboveItsField)
{
    Platform::Descriptor a, b;
    ASSERT_EQ(Platform::CreateSocketPair(a, b), 0);
    MessageConnection connection(Network::CreateInterruptibleSocket(
        std::unique_ptr<Network::SocketDescriptor>(new Network::SocketDescriptor(std::move(a)))));
    const uint8_t body[] = {1, 2};
    const uint8_t extra[] = {3};
    ASSERT_TRUE(connection.SendCoded(0, body, sizeof body, extra, sizeof extra));
    // One byte more than a u16 can count. 0xFFFF bytes would fit by themselves, which is why the
    // second refusal needs the extra piece to reach 0x10000.
    Bytes big(0x10000, 0);
    EXPECT_FALSE(connection.SendCoded(0, big.data(), big.size())) << "the body length is a u16";
    EXPECT_FALSE(connection.SendCoded(0, big.data(), 0xFFFF, extra, 1)) << "the two pieces add up past it";
    // Closing the sender lets the read below return even if nothing was sent.
    connection.SetSocket(nullptr);
    uint8_t got[64];
    // The buffer is larger than the 11 bytes expected, so anything that a refused send had put on
    // the stream would show up in the comparison.
    ssize_t n = ::read(b.Get(), got, sizeof got);
    // A failed read returns -1; the lower bound of 0 turns that into an empty range and a plain
    // mismatch.
    EXPECT_EQ(Hex(Bytes(got, got + std::max<ssize_t>(n, 0))), Hex(FromHex("07 00 00 00 00 00 03 00 01 02 03")));
}

TEST(ComputerQuery, TakesTheDescriptionOnlyWhenItsLengthMatches)
{
    struct Case {
        const char* name;
        const char* answer;
        bool taken;
    };
    // The body is a flag byte, a u16 length and the text. In the first case 1 + 2 + 3 makes the
    // body length 6 and the frame length 10 (0x0a). The next two announce 4 and 2 while three
    // bytes follow, and both are refused: the length must match exactly, not merely fit.
    const Case cases[] = {
        {"Matches", "0a 00 00 00 03 00 06 00 01 03 00 61 62 63", true},
        {"LengthTooLong", "0a 00 00 00 03 00 06 00 01 04 00 61 62 63", false},
        {"LengthTooShort", "0a 00 00 00 03 00 06 00 01 02 00 61 62 63", false},
        {"FlagZero", "0a 00 00 00 03 00 06 00 00 03 00 61 62 63", false},
        {"OtherCode", "0a 00 00 00 04 00 06 00 01 03 00 61 62 63", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes query;
        ScriptedPeer peer([&](PeerLink& link) {
            uint16_t code;
            Bytes body;
            if (link.ReadMessage(code, body))
                link.WriteRaw(FromHex(c.answer));
        });
        MessageConnection connection(ConnectTo(peer.Address()));
        std::vector<uint8_t> description;
        EXPECT_EQ(Connectivity::QueryComputer(connection, 0x23, description), c.taken);
        if (c.taken) {
            EXPECT_EQ(std::string(description.begin(), description.end()), "abc");
        }
        connection.SetSocket(nullptr);
        ASSERT_TRUE(peer.WaitDone(1));
        // The last two bytes of the query are the service filter 0x23 as a little-endian u16.
        EXPECT_EQ(Hex(peer.Received().front()), Hex(FromHex("0c 00 00 00 03 00 08 00 06 00 37 e5 02 00 23 00")));
    }
}

// ---------------------------------------------------------------------------------------
// Against the openssl command line's server: after the SSL answer the peer splices the
// client's stream to "openssl s_server".

uint16_t FreePort()
{
    // No port is given, so the system picks one. The listener is closed on return, which leaves
    // the port for openssl to bind.
    Network::TCPListener l(Network::ParseNumericAddress("127.0.0.1"));
    return l.LocalAddress().GetPort();
}

std::unique_ptr<Network::StreamSocket> ConnectWithRetry(uint16_t port)
{
    // The child process needs a moment before it listens, so refused connects are repeated for up
    // to 500 rounds with 10 ms between them, about 5 seconds of waiting. A refused try does not
    // use up the single connection that the server accepts.
    for (int i = 0; i < 500; ++i) {
        auto s = ConnectTo(Network::ParseNumericAddress("127.0.0.1", port));
        if (s)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// Copies each direction until it ends, then ends the other one too.
void Relay(Network::StreamSocket& a, Network::StreamSocket& b)
{
    auto pump = [](Network::StreamSocket& from, Network::StreamSocket& to) {
        char buf[4096];
        for (size_t n; (n = from.ReadAll(buf, sizeof buf, nullptr, 0, true)) > 0;)
            if (!to.Write(buf, n))
                break;
        // Passes the end of one direction on, so that the reader on the far side sees it and can
        // close in turn, which ends the opposite copy.
        to.ShutdownSend();
        from.Interrupt();
    };
    // Both directions have to run at once, because a handshake needs answers while the client's
    // side is still open. The thread works on references to the caller's streams, so it is joined
    // before the function returns.
    std::thread t([&] { pump(a, b); });
    pump(b, a);
    t.join();
}

// One run against openssl: the client's mode and cipher preference, the certificate and suites of
// the server, and the pieces that the agreed suite's name must contain.
struct ServerCase {
    const char* name;
    uint32_t cA;
    uint32_t preference;
    bool anonymousServer;
    const char* serverCertificate;
    const char* serverList;
    std::vector<std::string> suiteParts;  // empty: the handshake must fail
};

class AgainstOpenSsl : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override { ASSERT_TRUE(Certificates::Get().ok); }
};

TEST_P(AgainstOpenSsl, NegotiatedSuiteFollowsTheMode)
{
    const ServerCase& c = GetParam();
    ConnectTesting::TrustTestRoot trust;
    const uint16_t port = FreePort();
    // The -cipher list governs suites up to TLS 1.2, so the version is pinned with -tls1_2 for the
    // list to decide the outcome. With -naccept 1 the server ends by itself after the one relayed
    // connection.
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-naccept", "1", "-www", "-tls1_2", "-cipher", c.serverList};
    if (c.anonymousServer) {
        argv.push_back("-nocert");
    } else {
        const std::string name = c.serverCertificate;
        argv.insert(argv.end(), {"-cert", Certificates::Get().Path(name + ".pem"), "-key",
                                 Certificates::Get().Path(name + ".key")});
    }
    NetworkTest::Child server(argv, {}, "/dev/null", Certificates::Get().Path(std::string("s_server-") + c.name + ".out"));

    ScriptedPeer peer([&](PeerLink& link) {
        uint16_t code;
        Bytes body;
        while (link.ReadMessage(code, body)) {
            if (code == Connectivity::kMessageOptions) {
                link.WriteMessage(code, {static_cast<uint8_t>(PeerWord(1, 1)), 0});
            } else if (code == Connectivity::kMessageSslQuery) {
                // The peer claims a certificate even when the openssl server runs with -nocert.
                // The client therefore gets past the SSL answer, and the refusal of an anonymous
                // server has to come from the handshake.
                link.WriteMessage(code, {0, 1});
                auto upstream = ConnectWithRetry(port);
                if (upstream)
                    Relay(*link.Stream(), *upstream);
                return;
            }
        }
    });
    MessageConnection connection(ConnectTo(peer.Address()));
    NegotiationInput in;
    in.peerMask = 0x24;
    in.options.ClientCertificateAuthentication = c.cA;
    in.options.EncryptionCipherPreference = c.preference;
    in.hostName = u"agent.test";
    NegotiationOutcome out;
    Common::Error e = Connectivity::NegotiateEncryption(in, connection, out);
    if (c.suiteParts.empty()) {
        EXPECT_TRUE(e.IsFailure()) << "a server without what the mode needs is refused";
        EXPECT_EQ(out.ssl, nullptr);
    } else {
        ASSERT_TRUE(e.IsSuccess()) << Common::WideToUtf8(Common::ErrorLongText(e));
        ASSERT_TRUE(out.ssl);
        const std::string suite = out.ssl->CipherName();
        // Parts are matched, not whole names, because the library's suites can differ:
        // "DH-AES128-SHA" is found in both ADH-AES128-SHA and AECDH-AES128-SHA.
        for (const std::string& part : c.suiteParts)
            EXPECT_NE(suite.find(part), std::string::npos) << suite;
        EXPECT_EQ(out.ssl->ProtocolVersion(), "TLSv1.2");
        EXPECT_FALSE(out.ssl->KeepsEncryption()) << "a foreign server never keeps the encryption";
    }
    // Ends the client's side of the relay; until then the peer is still copying and WaitDone would
    // have nothing to wait for.
    connection.SetSocket(nullptr);
    EXPECT_TRUE(peer.WaitDone(1));
}

// The two Authenticated cases offer the same server list and differ in the preference alone, so
// AES128 or AES256 in the result shows the client's order at work: s_server follows the client's
// order by default. @SECLEVEL=0 is needed because OpenSSL's higher security levels rule out
// anonymous suites.
INSTANTIATE_TEST_SUITE_P(
    Table, AgainstOpenSsl,
    ::testing::Values(
        // The elliptic-curve form stands in where the library has no finite-field suite.
        ServerCase{"Anonymous", 0, 0, true, "", "ADH-AES128-SHA:AECDH-AES128-SHA:@SECLEVEL=0", {"DH-AES128-SHA"}},
        ServerCase{"Authenticated", 2, 0, false, "server",
                   "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", {"RSA", "AES128"}},
        ServerCase{"AuthenticatedAes256First", 2, 1, false, "server",
                   "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", {"RSA", "AES256"}},
        ServerCase{"RsaFirst", 1, 0, false, "server", "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA",
                   {"RSA", "AES128"}},
        ServerCase{"RsaFirstAes256First", 1, 1, false, "server",
                   "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA",
                   {"RSA", "AES256"}},
        ServerCase{"AuthenticatedRefusesAnonymousServer", 2, 0, true, "", "aNULL:@SECLEVEL=0", {}},
        ServerCase{"RsaFirstRefusesAnonymousServer", 1, 0, true, "", "aNULL:@SECLEVEL=0", {}},
        ServerCase{"AuthenticatedRefusesCertificateForAnotherHost", 2, 0, false, "other",
                   "ECDHE-RSA-AES128-GCM-SHA256", {}}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

}  // namespace
