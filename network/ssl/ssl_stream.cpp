/*
 * Runs TLS over another StreamSocket. OpenSSL does not touch the socket: it works on two memory
 * BIOs, and SSLEngine carries records between these and the stream. SSLStream is the outer face;
 * its Handshake builds a fresh SSL object, runs it under a deadline and must succeed before data
 * flows. One reader and one writer may work at the same time, with locks taken in the order
 * readLock, writeLock, sslLock. Serialize takes a stream apart, and ReadSSLState sets it up again
 * from its settings with a new handshake.
 */
#include "network/ssl/ssl_stream.h"

#include "network/network_error.h"
#include "network/network_settings.h"
#include "network/ssl/ssl_detail.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/timeout_monitor.h"
#include "common/trace.h"

#include <openssl/bio.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Network {

namespace {

// The ALPN protocol by which two ends of ours agree to stay encrypted.
const unsigned char kKeepEncryptionAlpn[] = "x-keep-encryption";
// The literal's closing zero is not part of the protocol name, which leaves 17 bytes.
const size_t kKeepEncryptionAlpnSize = sizeof kKeepEncryptionAlpn - 1;

// The largest TLS record: 2^14 bytes of data plus what a cipher may add.
const size_t kMaxRecord = 16384 + 2048;

// State of a transferred SSL socket.
const uint8_t kStateVersion = 1;
const uint8_t kRoleClient = 1;
const uint8_t kRoleServer = 2;
const size_t kMaxHostUnits = 255;

// Guards the two providers below. Users copy a provider under the lock and call the copy after
// releasing it, so a provider's own code does not run with the lock held.
std::mutex g_providerLock;
TrustedRootsProvider g_trustedRoots;
ServerCredentialsProvider g_serverCredentials;

// The slot in which Build stores the engine on its SSL object, so that Verify, which gets no
// argument of ours, can find it again. The static makes the slot once per process.
int EngineIndex()
{
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool IsNumericHost(const std::u16string& host)
{
    for (char16_t c : host)
        if (c == ':')
            return true;
    if (host.empty())
        return false;
    for (char16_t c : host)
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    return true;
}

}  // namespace

// The preference changes only the order of the AES sizes: 1 puts 256 bits first, other values 128.
// A mode without a case here gives an empty text, with which ConfigureContext keeps the library's
// own list.
std::string CipherListFor(uint32_t cipherMode, uint32_t cipherPreference)
{
    const bool aes256 = cipherPreference == 1;
    switch (cipherMode) {
    case kCipherModeAnonymous:
        // Where the library has no finite-field anonymous suites, the elliptic-curve ones
        // keep the mode working; a peer that has both gets the first it knows.
        return aes256 ? "ADH-AES256-SHA:ADH-AES128-SHA:AECDH-AES256-SHA:AECDH-AES128-SHA"
                      : "ADH-AES128-SHA:ADH-AES256-SHA:AECDH-AES128-SHA:AECDH-AES256-SHA";
    // The modes that authenticate the server never take an anonymous or unencrypted suite.
    case kCipherModeAuthenticated:
        return aes256 ? "AES256:AES128:!ADH:ALL:!aNULL:!eNULL" : "AES128:AES256:!ADH:ALL:!aNULL:!eNULL";
    case kCipherModeDheRsaFirst:
        return aes256 ? "DHE-RSA-AES256-SHA:DHE-RSA-AES128-SHA:ALL:!aNULL:!eNULL"
                      : "DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA:ALL:!aNULL:!eNULL";
    default:
        return std::string();
    }
}

namespace Detail {

// The TLS state behind one SSLStream. readLock and writeLock may be held while the stream blocks;
// sslLock is not held while the stream reads or writes, so a reader waiting for the peer does not
// stop a writer. `broken` ends both directions until the next Build, while `peerClosed` ends
// reading alone.
class SSLEngine {
public:
    SSLEngine(const SSLParameters& p, std::unique_ptr<StreamSocket> s, bool server)
        : parameters(p), stream(std::move(s)), server(server)
    {
    }
    ~SSLEngine() { Free(); }

    void Build();
    // Runs before each build, when the stream is handed on and at destruction. The pointers are
    // set to null because Read, Write and Shutdown test ssl, and because a second call must find
    // nothing to free.
    void Free()
    {
        SSL_free(ssl);  // frees the BIOs too
        SSL_CTX_free(ctx);
        ssl = nullptr;
        ctx = nullptr;
        rbio = wbio = nullptr;
    }
    void Handshake();
    bool Write(const void* p, size_t n);
    size_t Read(void* a1, size_t n1, void* a2, size_t n2, bool partial);
    bool Shutdown();

    // The verification callback of OpenSSL.
    static int Verify(int preverifyOk, X509_STORE_CTX* store);
    static int ClientHello(SSL* s, int* alert, void* arg);
    static int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
                          unsigned int inLen, void* arg);

    SSLParameters parameters;
    std::unique_ptr<StreamSocket> stream;
    const bool server;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* rbio = nullptr;
    BIO* wbio = nullptr;
    std::atomic<uint32_t> lastCheckResult{0};
    std::atomic<bool> broken{false};
    std::atomic<bool> peerClosed{false};
    std::atomic<bool> pendingFlush{false};

    mutable std::mutex sslLock;  // the SSL object and its BIOs
    std::mutex readLock;         // one reader of the underlying stream
    std::mutex writeLock;        // one writer of the underlying stream

private:
    // What OpenSSL wrote into its output BIO. Under sslLock.
    std::vector<uint8_t> TakeOutputLocked();
    // Writes the pending output; writeLock held.
    bool FlushAsWriter();
    // Flushes output that a read produced, unless a writer is busy (it then does it).
    void FlushFromReader();
    // Reads exactly one TLS record into the input BIO, so that nothing behind it is taken
    // from the stream; false at the end of the stream or for a record that cannot be one.
    bool FeedRecord();
    void ConfigureContext();
};

std::vector<uint8_t> SSLEngine::TakeOutputLocked()
{
    std::vector<uint8_t> out;
    if (!wbio)
        return out;
    size_t pending = BIO_ctrl_pending(wbio);
    if (pending == 0)
        return out;
    out.resize(pending);
    int n = BIO_read(wbio, out.data(), static_cast<int>(pending));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool SSLEngine::FlushAsWriter()
{
    // The flag goes down before the output is taken. Output that a reader adds after the take
    // raises it again; if the flag were cleared afterwards, that request would be lost.
    pendingFlush = false;
    std::vector<uint8_t> out;
    {
        std::lock_guard<std::mutex> g(sslLock);
        out = TakeOutputLocked();
    }
    if (out.empty())
        return true;
    if (!stream || !stream->Write(out.data(), out.size())) {
        broken = true;
        return false;
    }
    return true;
}

void SSLEngine::FlushFromReader()
{
    // The flag is raised before the lock is tried. A Write that holds the lock looks at the flag
    // again after letting go, so one of the two sends the output. The reader does not wait,
    // because the writer may be blocked until the peer reads, and the peer may itself be waiting
    // for this reader.
    pendingFlush = true;
    if (writeLock.try_lock()) {
        FlushAsWriter();
        writeLock.unlock();
    }
}

bool SSLEngine::FeedRecord()
{
    uint8_t record[5 + kMaxRecord];
    if (!stream || stream->ReadAll(record, 5, nullptr, 0, false) != 5)
        return false;
    // The record header is five bytes: the type, two of version, then the length, high byte first.
    // 01 2C means 300 bytes, so 305 go into the BIO in one piece.
    size_t length = (static_cast<size_t>(record[3]) << 8) | record[4];
    // Checked before the body is read, because `record` has room for just kMaxRecord bytes behind
    // the header.
    if (length > kMaxRecord)
        return false;
    if (length > 0 && stream->ReadAll(record + 5, length, nullptr, 0, false) != length)
        return false;
    std::lock_guard<std::mutex> g(sslLock);
    return BIO_write(rbio, record, static_cast<int>(5 + length)) == static_cast<int>(5 + length);
}

// OpenSSL calls this while it checks the peer's chain, inside SSL_do_handshake and so under
// sslLock. DecideCertificate makes the decision, and returning 0 ends the handshake. A certificate
// callback must not call methods of the same stream that take sslLock, such as PeerCertificate,
// since the mutex would be locked twice.
int SSLEngine::Verify(int preverifyOk, X509_STORE_CTX* store)
{
    SSL* s = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SSLEngine* self = s ? static_cast<SSLEngine*>(SSL_get_ex_data(s, EngineIndex())) : nullptr;
    X509* x = X509_STORE_CTX_get_current_cert(store);
    if (!self || !x)
        return preverifyOk;
    try {
        // A failed verification always carries a code, so that IsVerified tells the same.
        int status = preverifyOk == 1 ? X509_V_OK : X509_STORE_CTX_get_error(store);
        if (preverifyOk != 1 && status == X509_V_OK)
            status = X509_V_ERR_UNSPECIFIED;
        CertificateObjectImpl certificate(X509_STORE_CTX_get0_untrusted(store), ShareX509(x), nullptr, nullptr, status);
        uint32_t result = preverifyOk == 1 ? kCertificateVerified : kCertificateNotVerified;
        bool accepted = DecideCertificate(preverifyOk == 1, self->parameters.verification == 0,
                                          self->parameters.callback.get(), certificate, self->parameters.peerHost,
                                          X509_STORE_CTX_get_error(store), X509_STORE_CTX_get_error_depth(store),
                                          &result);
        self->lastCheckResult = result;
        if (!accepted) {
            // A refusal must leave an error code, or the verify result read in Handshake would
            // still be X509_V_OK and the message would not mention the certificate.
            if (X509_STORE_CTX_get_error(store) == X509_V_OK)
                X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
        return 1;
    } catch (const Common::Error& e) {
        Common::Trace::LogError(Common::Trace::kWarning, e);
    } catch (const std::exception&) {
    }
    // An exception must not pass through OpenSSL's C frames, so it ends here, and a check that
    // broke down counts as a refusal.
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Runs before OpenSSL picks the version and the suite, so changes made here still apply to this
// handshake. A client that offers anonymous suites and also one that authenticates keeps the
// context's settings; only a purely anonymous offer, with allowAnonymous set, switches this one
// SSL object.
int SSLEngine::ClientHello(SSL* s, int*, void* arg)
{
    SSLEngine* self = static_cast<SSLEngine*>(arg);
    const unsigned char* suites = nullptr;
    size_t size = SSL_client_hello_get0_ciphers(s, &suites);
    bool anonymous = false, authenticated = false;
    for (size_t i = 0; i + 1 < size; i += 2) {
        // The signalling values (renegotiation info, fallback) are no suites.
        if ((suites[i] == 0x00 && suites[i + 1] == 0xFF) || (suites[i] == 0x56 && suites[i + 1] == 0x00))
            continue;
        // A suite this library does not know gives null and counts for neither group.
        const SSL_CIPHER* c = SSL_CIPHER_find(s, suites + i);
        if (!c)
            continue;
        int auth = SSL_CIPHER_get_auth_nid(c);
        if (auth == NID_auth_null)
            anonymous = true;
        else if (auth != NID_undef)
            authenticated = true;
    }
    if (anonymous && !authenticated && self->parameters.allowAnonymous) {
        // A peer that asks only for anonymous suites gets them, and only this peer:
        // OpenSSL offers them at security level 0 and up to TLS 1.2.
        SSL_set_security_level(s, 0);
        SSL_set_max_proto_version(s, TLS1_2_VERSION);
        SSL_set_cipher_list(s, CipherListFor(kCipherModeAnonymous, self->parameters.cipherPreference).c_str());
        SSL_set_verify(s, SSL_VERIFY_NONE, nullptr);
    }
    // SSL_get_error also looks at the thread's queue, so entries left here could turn a plain wait
    // for input into an error.
    ERR_clear_error();
    return SSL_CLIENT_HELLO_SUCCESS;
}

int SSLEngine::SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
                          unsigned int inLen, void* arg)
{
    SSLEngine* self = static_cast<SSLEngine*>(arg);
    if (!self->parameters.keepEncryption)
        return SSL_TLSEXT_ERR_NOACK;
    // The offer is a row of names, each behind a length byte; ours is 17 and then the 17
    // characters. A length that points past the end stops the search. Without a match the answer
    // is NOACK, and the handshake goes on without the protocol.
    for (unsigned int i = 0; i < inLen;) {
        unsigned int n = in[i];
        if (i + 1 + n > inLen)
            break;
        if (n == kKeepEncryptionAlpnSize && std::equal(in + i + 1, in + i + 1 + n, kKeepEncryptionAlpn)) {
            *out = in + i + 1;
            *outLen = static_cast<unsigned char>(n);
            return SSL_TLSEXT_ERR_OK;
        }
        i += 1 + n;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

void SSLEngine::ConfigureContext()
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);

    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    TrustedRootsProvider roots;
    {
        std::lock_guard<std::mutex> g(g_providerLock);
        roots = g_trustedRoots;
    }
    if (roots) {
        for (const auto& der : roots()) {
            const unsigned char* p = der.data();
            // A root that does not decode is skipped, and the errors are cleared after the loop.
            // The store takes its own reference, so the local one is freed.
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            if (x) {
                X509_STORE_add_cert(store, x);
                X509_free(x);
            }
        }
        ERR_clear_error();
    }

    const uint32_t mode = parameters.cipherMode;
    if (mode == kCipherModeAnonymous) {
        // Only peers that ask for the anonymous mode get this context.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    }
    std::string list = CipherListFor(mode, parameters.cipherPreference);
    // The default list has to be named once something is appended to it, so an empty list becomes
    // "DEFAULT:!kRSA". That ending drops the suites whose key exchange rests on the server's RSA
    // key alone.
    if (server && mode != kCipherModeAnonymous && !parameters.allowStaticRsa)
        list = (list.empty() ? std::string("DEFAULT") : list) + ":!kRSA";
    if (!list.empty() && SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1)
        ThrowSSLError(0x5300301, ErrorCode::kGeneral, "The SSL cipher list cannot be set (" + list + ")");
    // SSL_CTX_set_cipher_list governs suites up to TLS 1.2. Those of TLS 1.3 have their own list,
    // so the preference has to be set a second time.
    if (mode == kCipherModeAuthenticated || mode == kCipherModeDheRsaFirst) {
        const char* suites = parameters.cipherPreference == 1
                                 ? "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"
                                 : "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
        SSL_CTX_set_ciphersuites(ctx, suites);
    }

    const SSLCredentials* own = parameters.certificate.get();
    // A server presents its certificate whenever it has one, a client only with verification 3.
    // The add1 call takes an extra reference, so the credentials keep their chain.
    if (own && (server || parameters.verification == 3)) {
        if (SSL_CTX_use_certificate(ctx, own->Leaf()) != 1 || SSL_CTX_use_PrivateKey(ctx, own->Key()) != 1)
            ThrowSSLError(0x5300302, ErrorCode::kGeneral, "The SSL certificate cannot be used");
        for (X509* x : own->Chain())
            SSL_CTX_add1_chain_cert(ctx, x);
    }

    if (server) {
        // Finite-field Diffie-Hellman (where the library has it) with a 2048-bit group.
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
        EVP_PKEY* dh = nullptr;
        if (pctx && EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_dh_nid(pctx, NID_ffdhe2048) == 1 &&
            EVP_PKEY_paramgen(pctx, &dh) == 1) {
            // SSL_CTX_set0_tmp_dh_pkey takes over `dh` when it succeeds, so it is freed here only
            // on failure. If the group cannot be made, the errors are dropped and the server goes
            // on without it.
            if (SSL_CTX_set0_tmp_dh_pkey(ctx, dh) != 1)
                EVP_PKEY_free(dh);
        }
        EVP_PKEY_CTX_free(pctx);
        ERR_clear_error();
        // Without tickets the server sends no session records after a TLS 1.3 handshake, and
        // without the cache no session is kept for resumption.
        SSL_CTX_set_num_tickets(ctx, 0);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        if (mode != kCipherModeAnonymous)
            SSL_CTX_set_client_hello_cb(ctx, &SSLEngine::ClientHello, this);
        SSL_CTX_set_alpn_select_cb(ctx, &SSLEngine::SelectAlpn, this);
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
}

// Makes the context and the SSL object anew, so it also serves a second handshake on the same
// stream. If a step throws, what was made so far stays in the members and is freed by the next
// Build or the destructor.
void SSLEngine::Build()
{
    InitSSLLibrary();
    ClearSSLErrors();
    Free();
    ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx)
        ThrowSSLError(0x5300401, ErrorCode::kGeneral, "No SSL context can be made");
    ConfigureContext();
    ssl = SSL_new(ctx);
    rbio = BIO_new(BIO_s_mem());
    wbio = BIO_new(BIO_s_mem());
    if (!ssl || !rbio || !wbio) {
        // Until SSL_set_bio the BIOs belong to nobody and are freed by hand. After it the SSL
        // object owns both, and Free must not free them again.
        BIO_free(rbio);
        BIO_free(wbio);
        rbio = wbio = nullptr;
        ThrowSSLError(0x5300402, ErrorCode::kGeneral, "No SSL object can be made");
    }
    SSL_set_bio(ssl, rbio, wbio);
    SSL_set_ex_data(ssl, EngineIndex(), this);
    if (server) {
        SSL_set_accept_state(ssl);
        // A server asks for a client certificate only when there is a callback to judge it. A
        // client has the server's certificate checked in each mode that uses one, with Verify
        // deciding.
        SSL_set_verify(ssl, parameters.callback ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, &SSLEngine::Verify);
    } else {
        SSL_set_connect_state(ssl);
        SSL_set_verify(ssl, SSL_VERIFY_PEER, &SSLEngine::Verify);
        if (!parameters.peerHost.empty() && !IsNumericHost(parameters.peerHost))
            SSL_set_tlsext_host_name(ssl, Common::WideToUtf8(parameters.peerHost).c_str());
        if (parameters.keepEncryption) {
            unsigned char protos[1 + kKeepEncryptionAlpnSize];
            protos[0] = static_cast<unsigned char>(kKeepEncryptionAlpnSize);
            std::copy(kKeepEncryptionAlpn, kKeepEncryptionAlpn + kKeepEncryptionAlpnSize, protos + 1);
            SSL_set_alpn_protos(ssl, protos, sizeof protos);
        }
    }
    lastCheckResult = 0;
    broken = false;
    peerClosed = false;
}

// Steps OpenSSL until it is done. An empty input BIO makes SSL_do_handshake report WANT_READ; the
// output is then sent before the next record is awaited, since the peer answers only what it has
// received. Both direction locks are held throughout, so no Read or Write gets between the
// handshake messages.
void SSLEngine::Handshake()
{
    std::lock_guard<std::mutex> r(readLock);
    std::lock_guard<std::mutex> w(writeLock);
    for (;;) {
        int rc, err;
        std::vector<uint8_t> out;
        {
            std::lock_guard<std::mutex> g(sslLock);
            rc = SSL_do_handshake(ssl);
            // SSL_get_error depends on the last call and on this thread's error queue, so it has
            // to follow at once, still under sslLock.
            err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, rc);
            out = TakeOutputLocked();
        }
        // Also what goes out with a failure: the peer learns why from the alert.
        if (!out.empty() && !stream->Write(out.data(), out.size())) {
            broken = true;
            ThrowError(0x5300501, ErrorCode::kGeneral, "The SSL handshake failed: the stream cannot be written.");
        }
        if (rc == 1)
            return;
        if (err == SSL_ERROR_WANT_READ) {
            if (!FeedRecord()) {
                broken = true;
                ThrowError(0x5300502, ErrorCode::kGeneral, "The SSL handshake failed: the peer closed the stream.");
            }
            continue;
        }
        broken = true;
        std::string what = "The SSL handshake failed";
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            what += " (certificate: ";
            what += X509_verify_cert_error_string(verify);
            what += ")";
        }
        Common::Error e = MakeSSLError(0x5300503, ErrorCode::kGeneral, what);
        if (lastCheckResult != 0)
            e.SetParameter("result", static_cast<int64_t>(lastCheckResult.load()));
        throw e;
    }
}

// Encrypts the bytes in one call and sends the resulting records in one stream write: 20000 bytes
// become two records with 16384 and 3616 bytes of data. An n of 0 makes no record. A failure sets
// `broken`, because the peer cannot decrypt what follows a lost or cut record.
bool SSLEngine::Write(const void* p, size_t n)
{
    bool ok = true;
    {
        std::lock_guard<std::mutex> w(writeLock);
        if (broken || !ssl) {
            ok = false;
        } else if (n > 0) {
            std::vector<uint8_t> out;
            {
                std::lock_guard<std::mutex> g(sslLock);
                size_t written = 0;
                if (SSL_write_ex(ssl, p, n, &written) != 1 || written != n) {
                    ERR_clear_error();
                    ok = false;
                }
                out = TakeOutputLocked();
            }
            if (!out.empty() && !stream->Write(out.data(), out.size()))
                ok = false;
            if (!ok)
                broken = true;
        }
        if (ok && pendingFlush)
            ok = FlushAsWriter();
    }
    // Output that a reader left while this writer held the lock.
    if (pendingFlush && writeLock.try_lock()) {
        FlushAsWriter();
        writeLock.unlock();
    }
    return ok;
}

// Fills a1 and then a2; a null area counts as empty. Take areas of 4 and 10 bytes and a record of
// 6: with `partial` the call returns 4 after the first read, without it 4 and 2 bytes are stored
// and the next record is awaited. Without `partial`, a result below the full size means the end or
// a failure.
size_t SSLEngine::Read(void* a1, size_t n1, void* a2, size_t n2, bool partial)
{
    std::lock_guard<std::mutex> r(readLock);
    uint8_t* areas[2] = {static_cast<uint8_t*>(a1), static_cast<uint8_t*>(a2)};
    size_t left[2] = {a1 ? n1 : 0, a2 ? n2 : 0};
    size_t total = 0;
    for (int area = 0; area < 2;) {
        if (left[area] == 0) {
            ++area;
            continue;
        }
        if (broken || peerClosed || !ssl)
            break;
        int rc, err = SSL_ERROR_NONE;
        size_t got = 0;
        bool output;
        {
            std::lock_guard<std::mutex> g(sslLock);
            rc = SSL_read_ex(ssl, areas[area], left[area], &got);
            if (rc != 1)
                err = SSL_get_error(ssl, rc);
            output = BIO_ctrl_pending(wbio) > 0;
        }
        // Sent before the wait for the next record, since the peer may need this output before it
        // sends more.
        if (output)
            FlushFromReader();
        if (rc == 1) {
            areas[area] += got;
            left[area] -= got;
            total += got;
            if (partial)
                break;
            continue;
        }
        if (err == SSL_ERROR_WANT_READ) {
            if (!FeedRecord()) {
                // The end of the stream without the close alert counts as an end too.
                peerClosed = true;
                break;
            }
            continue;
        }
        ERR_clear_error();
        // A close alert ends reading only; other errors stop the writers too.
        if (err == SSL_ERROR_ZERO_RETURN)
            peerClosed = true;
        else
            broken = true;
        break;
    }
    return total;
}

// Sends the close alert and only then ends the sending side of the stream below, after which
// nothing more could go out. `peerClosed` is not touched, so Read may still fetch what the peer
// sends.
bool SSLEngine::Shutdown()
{
    std::lock_guard<std::mutex> w(writeLock);
    if (broken || !ssl || !stream)
        return false;
    std::vector<uint8_t> out;
    {
        std::lock_guard<std::mutex> g(sslLock);
        SSL_shutdown(ssl);
        ERR_clear_error();
        out = TakeOutputLocked();
    }
    if (!out.empty() && !stream->Write(out.data(), out.size())) {
        broken = true;
        return false;
    }
    return stream->ShutdownSend();
}

}  // namespace Detail

// ---------------------------------------------------------------------------------------

SSLStream::SSLStream(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream, bool server)
    : m_engine(new Detail::SSLEngine(parameters, std::move(stream), server))
{
}

SSLStream::~SSLStream() = default;

namespace {

// Breaks a handshake off at its deadline: the stream is interrupted, so that a peer that
// sends nothing (or stops reading) no longer holds the thread that runs the handshake.
class HandshakeDeadline {
public:
    HandshakeDeadline(StreamSocket& stream, uint32_t ms) : m_stream(stream), m_ms(ms)
    {
        m_monitor.Start([this](void*) { return Expire(); }, nullptr, ms);
    }
    // Cancels the deadline; true when it had passed (the stream is interrupted then).
    bool End()
    {
        m_monitor.Cancel();
        return m_passed.load();
    }
    // The error of a handshake broken off, logged; `cause` is how the handshake ended.
    Common::Error Error(bool server, const Common::Error& cause) const
    {
        Common::Error e = MakeError(0x5300602, ErrorCode::kGeneral,
                                    server ? "The SSL handshake did not end in time; the peer is dropped."
                                           : "The SSL handshake did not end in time; the connection is dropped.");
        e.SetParameter("timeout", static_cast<int64_t>(m_ms));
        if (cause.IsFailure())
            e.SetCause(cause);
        Common::Trace::LogError(Common::Trace::kInformation, e);
        return e;
    }

private:
    uint32_t Expire()
    {
        // The mark is set before the interrupt: the handshake may fail the moment the stream is
        // interrupted, and End must then already see that the deadline was the cause.
        m_passed = true;
        m_stream.Interrupt();
        return 0;
    }

    StreamSocket& m_stream;
    const uint32_t m_ms;
    std::atomic<bool> m_passed{false};
    // Declared last and so destroyed first, while the members that Expire uses still exist.
    Common::TimeoutMonitor m_monitor;
};

}  // namespace

// The deadline starts after Build, so it covers only the exchange with the peer. A timeout of 0 in
// the parameters means the value of GetSSLHandshakeTimeout. When the deadline has passed, a
// failure is reported as the timeout, with the handshake's own error as its cause.
void SSLStream::Handshake()
{
    if (!m_engine->stream)
        ThrowError(0x5300601, ErrorCode::kGeneral, "SSL needs a stream.");
    RegisterSSLSocketKind();
    m_engine->Build();
    const uint32_t ms =
        m_engine->parameters.handshakeTimeoutMs != 0 ? m_engine->parameters.handshakeTimeoutMs : GetSSLHandshakeTimeout();
    HandshakeDeadline deadline(*m_engine->stream, ms);
    try {
        m_engine->Handshake();
    } catch (const Common::Error& e) {
        if (deadline.End())
            throw deadline.Error(m_engine->server, e);
        throw;
    }
    // Passed just as the handshake ended: the stream is interrupted, so it is no use.
    if (deadline.End()) {
        m_engine->broken = true;
        throw deadline.Error(m_engine->server, Common::Error());
    }
}

bool SSLStream::SetNoDelay(bool on)
{
    return m_engine->stream && m_engine->stream->SetNoDelay(on);
}

bool SSLStream::WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3)
{
    // One record stream: the pieces are joined so that they go out together.
    size_t a = p1 ? n1 : 0, b = p2 ? n2 : 0, c = p3 ? n3 : 0;
    // A lone first piece goes through without a copy. Otherwise a header of 4 bytes and a body of
    // 100 become one record with 104 bytes of data instead of two records.
    if (b == 0 && c == 0)
        return m_engine->Write(p1, a);
    std::vector<uint8_t> all;
    all.reserve(a + b + c);
    if (a)
        all.insert(all.end(), static_cast<const uint8_t*>(p1), static_cast<const uint8_t*>(p1) + a);
    if (b)
        all.insert(all.end(), static_cast<const uint8_t*>(p2), static_cast<const uint8_t*>(p2) + b);
    if (c)
        all.insert(all.end(), static_cast<const uint8_t*>(p3), static_cast<const uint8_t*>(p3) + c);
    return m_engine->Write(all.data(), all.size());
}

size_t SSLStream::ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial)
{
    return m_engine->Read(a1, n1, a2, n2, partial);
}

// Takes no lock, because the thread it should wake may be blocked in the stream while holding
// readLock or writeLock.
void SSLStream::Interrupt()
{
    if (m_engine->stream)
        m_engine->stream->Interrupt();
}

bool SSLStream::ShutdownSend()
{
    return m_engine->Shutdown();
}

SocketDescriptor* SSLStream::GetDescriptor()
{
    return m_engine->stream ? m_engine->stream->GetDescriptor() : nullptr;
}

// Hands over the connection and its settings, not the TLS session: the receiver runs a new
// handshake in ReadSSLState, and the peer must run one as well. The callback and the certificate
// are not written. `state` and `descriptor` change only at the end, so a throw leaves both as they
// were.
void SSLStream::Serialize(std::vector<uint8_t>& state, std::unique_ptr<SocketDescriptor>& descriptor)
{
    Detail::SSLEngine& e = *m_engine;
    std::lock_guard<std::mutex> w(e.writeLock);
    if (!e.stream || !e.ssl)
        ThrowError(0x5300701, ErrorCode::kGeneral, "The SSL stream has no stream to transfer.");
    {
        std::lock_guard<std::mutex> g(e.sslLock);
        // Bytes already taken from the stream would be lost with this object, since the receiver
        // gets only the descriptor. SSL_pending counts decrypted data, the BIO holds records not
        // yet decrypted.
        if (SSL_pending(e.ssl) > 0 || BIO_ctrl_pending(e.rbio) > 0)
            ThrowError(0x5300702, ErrorCode::kGeneral, "The SSL stream holds data that was not read.");
    }
    const SSLParameters& p = e.parameters;
    std::u16string host = p.peerHost.substr(0, kMaxHostUnits);
    std::vector<uint8_t> out;
    Common::PutU8(out, kSocketKindSSL);
    Common::PutU8(out, kStateVersion);
    Common::PutU8(out, e.server ? kRoleServer : kRoleClient);
    Common::PutU8(out, static_cast<uint8_t>(p.verification));
    Common::PutU8(out, static_cast<uint8_t>(p.cipherMode));
    Common::PutU8(out, static_cast<uint8_t>(p.cipherPreference));
    // The flags are the bits 1, 2 and 4: keepEncryption together with allowStaticRsa gives 5.
    Common::PutU8(out, static_cast<uint8_t>((p.keepEncryption ? 1 : 0) | (p.allowAnonymous ? 2 : 0) |
                                            (p.allowStaticRsa ? 4 : 0)));
    Common::PutU16(out, static_cast<uint16_t>(host.size()));
    Common::PutUtf16(out, host);

    std::vector<uint8_t> inner;
    std::unique_ptr<SocketDescriptor> d;
    e.stream->Serialize(inner, d);
    if (inner.size() != 1 || inner[0] != kSocketKindInterruptible || !d)
        ThrowError(0x5300703, ErrorCode::kGeneral, "Only an SSL stream over TCP can be transferred.");
    {
        // SSL_free sends no close alert, so the peer does not take the connection as ended.
        std::lock_guard<std::mutex> g(e.sslLock);
        e.Free();
    }
    e.stream.reset();
    state.swap(out);
    descriptor = std::move(d);
}

std::string SSLStream::CipherName() const
{
    std::lock_guard<std::mutex> g(m_engine->sslLock);
    const SSL_CIPHER* c = m_engine->ssl ? SSL_get_current_cipher(m_engine->ssl) : nullptr;
    return c ? SSL_CIPHER_get_name(c) : "";
}

std::string SSLStream::ProtocolVersion() const
{
    std::lock_guard<std::mutex> g(m_engine->sslLock);
    return m_engine->ssl ? SSL_get_version(m_engine->ssl) : "";
}

// True only when the client offered the name and the server confirmed it; without an agreed
// protocol n is 0.
bool SSLStream::KeepsEncryption() const
{
    std::lock_guard<std::mutex> g(m_engine->sslLock);
    if (!m_engine->ssl)
        return false;
    const unsigned char* p = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(m_engine->ssl, &p, &n);
    return n == kKeepEncryptionAlpnSize && std::equal(p, p + n, kKeepEncryptionAlpn);
}

// Both ends of one session get the same bytes for the same label and size, and another session
// gets different ones. No context value is mixed in.
bool SSLStream::ExportKeyingMaterial(const std::string& label, uint8_t* out, size_t size) const
{
    std::lock_guard<std::mutex> g(m_engine->sslLock);
    if (!m_engine->ssl)
        return false;
    bool ok = SSL_export_keying_material(m_engine->ssl, out, size, label.data(), label.size(), nullptr, 0, 0) == 1;
    ERR_clear_error();
    return ok;
}

std::unique_ptr<CertificateObjectImpl> SSLStream::PeerCertificate() const
{
    std::lock_guard<std::mutex> g(m_engine->sslLock);
    if (!m_engine->ssl)
        return nullptr;
    X509Ptr x(SSL_get1_peer_certificate(m_engine->ssl));
    if (!x)
        return nullptr;
    return std::unique_ptr<CertificateObjectImpl>(new CertificateObjectImpl(
        m_engine->ssl, std::move(x), nullptr, nullptr, static_cast<int32_t>(SSL_get_verify_result(m_engine->ssl))));
}

uint32_t SSLStream::LastCheckResult() const
{
    return m_engine->lastCheckResult;
}

// Runs a fresh handshake on the same stream, as is needed after the other end was set up anew.
// Build frees the old SSL object, so unread data is refused first. The lock is released before
// Handshake, which takes it again.
void SSLClient::Restart()
{
    {
        std::lock_guard<std::mutex> g(m_engine->sslLock);
        if (m_engine->ssl && (SSL_pending(m_engine->ssl) > 0 || BIO_ctrl_pending(m_engine->rbio) > 0))
            ThrowError(0x5300801, ErrorCode::kGeneral, "The SSL stream holds data that was not read.");
    }
    Handshake();
}

std::unique_ptr<SSLClient> StartSSLClient(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream)
{
    std::unique_ptr<SSLClient> client(new SSLClient(parameters, std::move(stream)));
    client->Handshake();
    return client;
}

std::unique_ptr<SSLSocket> StartSSLServer(const SSLParameters& parameters, std::unique_ptr<StreamSocket> stream)
{
    std::unique_ptr<SSLSocket> server(new SSLSocket(parameters, std::move(stream)));
    server->Handshake();
    return server;
}

void SetTrustedRootsProvider(const TrustedRootsProvider& provider)
{
    std::lock_guard<std::mutex> g(g_providerLock);
    g_trustedRoots = provider;
}

void SetServerCredentialsProvider(const ServerCredentialsProvider& provider)
{
    {
        std::lock_guard<std::mutex> g(g_providerLock);
        g_serverCredentials = provider;
    }
    RegisterSSLSocketKind();
}

namespace {

// The reverse of Serialize, up to a working stream: it returns after a complete new handshake in
// the recorded role. The certificate callback comes from the receiver, since the bytes hold none.
std::unique_ptr<StreamSocket> ReadSSLState(const uint8_t* state, size_t size,
                                           std::unique_ptr<SocketDescriptor> descriptor,
                                           const boost::shared_ptr<CheckCertificateCallback>& checklist)
{
    Common::ByteReader r(state, size);
    uint8_t kind = 0, version = 0, role = 0, verification = 0, mode = 0, preference = 0, flags = 0;
    uint16_t hostUnits = 0;
    std::u16string host;
    bool ok = r.U8(kind) && r.U8(version) && r.U8(role) && r.U8(verification) && r.U8(mode) && r.U8(preference) &&
              r.U8(flags) && r.U16(hostUnits) && hostUnits <= kMaxHostUnits && r.Utf16(hostUnits, host) &&
              r.AtEnd();
    // The values are checked before the descriptor is used. Flags above 7 would hold unknown bits,
    // verification 1 is not accepted, and AtEnd has already refused extra bytes.
    ok = ok && kind == kSocketKindSSL && version == kStateVersion && (role == kRoleClient || role == kRoleServer) &&
         (verification == 0 || verification == 2 || verification == 3) && mode <= kCipherModeDheRsaFirst &&
         preference <= 1 && flags <= 7;
    if (!ok)
        ThrowError(0x5300901, ErrorCode::kGeneral, "The serialized SSL socket state is malformed.");
    std::unique_ptr<StreamSocket> stream = CreateInterruptibleSocket(std::move(descriptor));
    if (!stream)
        ThrowError(0x5300902, ErrorCode::kGeneral, "The transferred SSL socket has no descriptor.", 6);
    SSLParameters p;
    p.verification = verification;
    p.callback = checklist;
    p.peerHost = host;
    p.cipherMode = mode;
    p.cipherPreference = preference;
    p.keepEncryption = (flags & 1) != 0;
    p.allowAnonymous = (flags & 2) != 0;
    p.allowStaticRsa = (flags & 4) != 0;
    if (role == kRoleServer) {
        ServerCredentialsProvider credentials;
        {
            std::lock_guard<std::mutex> g(g_providerLock);
            credentials = g_serverCredentials;
        }
        // The server's certificate was not transferred, so it comes from this process's provider;
        // without a provider the handshake starts without one.
        if (credentials)
            p.certificate = credentials();
        return StartSSLServer(p, std::move(stream));
    }
    return StartSSLClient(p, std::move(stream));
}

}  // namespace

// Reached from each handshake and from SetServerCredentialsProvider; the flag keeps it to one
// registration per process.
void RegisterSSLSocketKind()
{
    static std::once_flag once;
    std::call_once(once, [] { RegisterSocketKind(kSocketKindSSL, &ReadSSLState); });
}

}  // namespace Network
