/*
 * Lets OpenSSL take text lines from a file and exchange bytes with a stream socket. A create
 * function builds a BIO on a method table and stores the stream's address in it. When OpenSSL is
 * asked to read, write or control the BIO, it calls the table's function, which fetches that
 * address back and passes the work to the stream.
 */
#include "network/ssl/stream_bio.h"

#include <openssl/bio.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace Network {

namespace {

// The BIO type numbers of the library's own file and socket BIOs, which these stand in for.
constexpr int kTypeFile = 0x402;
constexpr int kTypeSocket = 0x505;

// The BIO does not own its stream: freeing it leaves the stream alone.
int DestroyNothing(BIO*) { return 1; }

int FileGets(BIO* bio, char* buffer, int size)
{
    auto* file = static_cast<ro_file*>(BIO_get_data(bio));
    // Two bytes are the least that hold one character and the closing zero.
    if (!file || !buffer || size < 2)
        return 0;
    size_t n = file->read(buffer, static_cast<size_t>(size - 1));
    if (n == 0 || buffer[0] == 0) {
        buffer[0] = 0;
        return 0;
    }
    // With "ab\ncd" and size 10, n is 5 and line is 3; the seek goes back 2 bytes, so the next
    // call starts at "cd". The zero stored at buffer[line] may cover a byte read ahead, which the
    // next call reads again. As line is at most size - 1, the zero fits.
    const void* feed = std::memchr(buffer, '\n', n);
    size_t line = feed ? static_cast<size_t>(static_cast<const char*>(feed) - buffer) + 1 : n;
    buffer[line] = 0;
    if (line < n)
        file->seek(-static_cast<int64_t>(n - line), raccess_file::from_current);
    return static_cast<int>(line);
}

int SocketWrite(BIO* bio, const char* buffer, int length)
{
    auto* stream = static_cast<StreamSocket*>(BIO_get_data(bio));
    if (!stream || length < 0)
        return -1;
    return stream->Write(buffer, static_cast<size_t>(length)) ? length : -1;
}

int SocketRead(BIO* bio, char* buffer, int length)
{
    auto* stream = static_cast<StreamSocket*>(BIO_get_data(bio));
    if (!stream || length <= 0)
        return 0;
    // What has arrived, at least one byte: the library asks for more than one record may hold.
    return static_cast<int>(stream->ReadAll(buffer, static_cast<size_t>(length), nullptr, 0, true));
}

long SocketControl(BIO* bio, int command, long number, void*)
{
    // OpenSSL flushes its BIO during a handshake and takes 0 or less as a failure, so a command
    // with nothing to do still answers 1.
    switch (command) {
    case BIO_CTRL_RESET:
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
    case BIO_C_SET_FD:
    case BIO_C_GET_FD:
        return 1;
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
    default:
        return 0;
    }
}

BIO_METHOD* FileMethod()
{
    // The static is set up once even when several threads call; a null from BIO_meth_new is kept
    // too, and NewBio then returns null.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(kTypeFile, "ri_file");
        if (m) {
            BIO_meth_set_gets(m, FileGets);
            BIO_meth_set_destroy(m, DestroyNothing);
        }
        return m;
    }();
    return method;
}

BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(kTypeSocket, "stream_socket");
        if (m) {
            BIO_meth_set_write(m, SocketWrite);
            BIO_meth_set_read(m, SocketRead);
            BIO_meth_set_ctrl(m, SocketControl);
            BIO_meth_set_destroy(m, DestroyNothing);
        }
        return m;
    }();
    return method;
}

BioPtr NewBio(BIO_METHOD* method, void* data)
{
    if (!method)
        return nullptr;
    BioPtr bio(BIO_new(method));
    if (!bio)
        return nullptr;
    BIO_set_data(bio.get(), data);
    // OpenSSL refuses to read or write through a BIO whose init flag is 0.
    BIO_set_init(bio.get(), 1);
    return bio;
}

}  // namespace

BioPtr CreateFileBio(ro_file& file)
{
    return NewBio(FileMethod(), &file);
}

BioPtr CreateSocketBio(StreamSocket& stream)
{
    BioPtr bio = NewBio(SocketMethod(), &stream);
    // BIO_new starts with the close flag at 1.
    if (bio)
        BIO_set_shutdown(bio.get(), 0);
    return bio;
}

}  // namespace Network
