/*
 * Moves raw bytes, framed messages, descriptors and identities over a local stream socket, and
 * lets a pipe serve where a stream socket is expected. In PipeImpl, plain writes end in
 * WriteGather and plain reads in ReadUntil; both try the non-blocking descriptor first and wait
 * only when it would block, together with m_interrupt, so that Interrupt can end the wait. Close
 * and ReleaseDescriptor set m_closed, which later reads and writes check before touching the
 * descriptor. Raw calls report failure by false or a short count, while the message functions
 * built on them throw.
 */
#include "network/pipe.h"

#include "common/bytes.h"
#include "network/network_error.h"
#include "platform/socket.h"
#include "platform/system_error.h"

#include <cstring>

namespace Network {

// Must stay in lower case: StripPipePrefix lowers only the letters of the name it compares with
// this.
const char kPipePrefix[] = "\\\\.\\pipe\\";

std::string StripPipePrefix(const std::string& name)
{
    // Without the terminating null that sizeof counts: 9 characters.
    const size_t n = sizeof kPipePrefix - 1;
    if (name.size() < n)
        return name;
    for (size_t i = 0; i < n; ++i) {
        char a = name[i], b = kPipePrefix[i];
        // Only ASCII letters are folded, independent of the locale. The copy is folded, not the
        // name, so "\\.\PIPE\Foo" gives "Foo" with its case kept.
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != b)
            return name;
    }
    return name.substr(n);
}

void Pipe::WriteMessage(const void* data, size_t size)
{
    // The length field has 32 bits; a larger size would be truncated by the cast below and the
    // reader would lose the message boundaries.
    if (size > 0xFFFFFFFFu)
        ThrowError(0x5200101, ErrorCode::kGeneral, "The pipe message is too long.", Platform::kErrorInvalidParameter);
    std::vector<uint8_t> frame;
    frame.reserve(4 + size);
    Common::PutU32(frame, static_cast<uint32_t>(size));
    Common::PutBytes(frame, data, size);
    if (!Write(frame.data(), frame.size()))
        ThrowError(0x5200102, ErrorCode::kGeneral, "The pipe message cannot be written.", Platform::kErrorBrokenPipe);
}

void Pipe::ReadMessage(std::vector<uint8_t>& message, size_t maxSize)
{
    // Read returns a short count on failure, which ReadPipeMessage turns into an exception.
    ReadPipeMessage([this](void* p, size_t n) { return Read(p, n); }, message, maxSize);
}

// Taking the reader as a function lets the framing run over any source of bytes. A length of 0 is
// a valid message and leaves `message` empty. After a refused length the body is still unread, so
// the stream no longer stands at a message boundary.
void ReadPipeMessage(const boost::function<size_t(void*, size_t)>& readAll, std::vector<uint8_t>& message,
                     size_t maxSize)
{
    message.clear();
    uint8_t head[4];
    if (readAll(head, 4) != 4)
        ThrowError(0x5200201, ErrorCode::kGeneral, "The pipe message length cannot be read.", Platform::kErrorBrokenPipe);
    uint32_t length = Common::GetU32(head);
    if (length > maxSize)
        ThrowError(0x5200202, ErrorCode::kGeneral, "The pipe message is longer than allowed.",
                   Platform::kErrorInvalidParameter);
    // Grow with what arrives, so that a peer that announces much and sends little costs
    // little.
    const size_t chunk = 64 * 1024;
    // A length of 150000 is read as 65536, 65536 and 18928 bytes. The loop condition keeps length
    // - old above zero, so the subtraction cannot wrap.
    while (message.size() < length) {
        size_t old = message.size();
        size_t take = length - old < chunk ? length - old : chunk;
        message.resize(old + take);
        if (readAll(message.data() + old, take) != take) {
            // The caller must not find a partial message, or zeros from the resize, after the
            // exception.
            message.clear();
            ThrowError(0x5200203, ErrorCode::kGeneral, "The pipe message was cut short.", Platform::kErrorBrokenPipe);
        }
    }
}

std::unique_ptr<Pipe> Pipe::Open(const std::string& name)
{
    std::unique_ptr<PipeImpl> p(new PipeImpl(name));
    if (!p->IsOpen())
        return nullptr;
    return std::unique_ptr<Pipe>(std::move(p));
}

PipeImpl::PipeImpl(const std::string& name) : m_interrupt(new Platform::WakeEvent)
{
    m_error = Platform::ConnectPipe(StripPipePrefix(name), m_fd);
    // Without non-blocking mode a thread would block inside the read or write itself, where
    // m_interrupt cannot reach it.
    if (m_error == 0)
        Platform::SetNonBlocking(m_fd.Get(), true);
}

PipeImpl::PipeImpl(Platform::Descriptor connected) : m_fd(std::move(connected)), m_interrupt(new Platform::WakeEvent)
{
    if (m_fd.Valid())
        Platform::SetNonBlocking(m_fd.Get(), true);
}

PipeImpl::~PipeImpl() = default;

// Needs only Write from the derived class. A null piece counts as empty whatever its size. Above
// 64 KiB the copy is avoided: 10, 30000 and 40000 bytes go out as three writes, and a failure in a
// later one leaves the earlier ones sent.
bool Pipe::WriteGather(const Platform::IoPiece* pieces, size_t count)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += pieces[i].data ? pieces[i].size : 0;
    if (total <= 64 * 1024) {
        // Small writes go out as one, as a gather write would.
        std::vector<uint8_t> all;
        all.reserve(total);
        for (size_t i = 0; i < count; ++i)
            if (pieces[i].data)
                Common::PutBytes(all, pieces[i].data, pieces[i].size);
        // With nothing to send, Write is not called, so this succeeds even on a closed pipe.
        return total == 0 || Write(all.data(), all.size());
    }
    for (size_t i = 0; i < count; ++i)
        if (pieces[i].data && pieces[i].size && !Write(pieces[i].data, pieces[i].size))
            return false;
    return true;
}

bool PipeImpl::Write(const void* data, size_t size)
{
    const Platform::IoPiece piece{data, size};
    return WriteGather(&piece, 1);
}

// Returns true only when every byte was taken by the kernel. False may come after part of the data
// went out, and the caller is not told how much, so repeating the call could send bytes twice.
bool PipeImpl::WriteGather(const Platform::IoPiece* pieces, size_t count)
{
    if (!m_fd.Valid() || m_closed)
        return false;
    // What is left to write, with empty pieces dropped; the first one advances as the
    // kernel takes bytes. A session's write of several frames (a header and up to three
    // pieces each) goes out in one.
    const size_t kMost = 16;
    Platform::IoPiece left[kMost];
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!pieces[i].data || pieces[i].size == 0)
            continue;
        if (n == kMost) {
            // More pieces than one gather takes: the rest after this batch.
            if (!WriteGather(left, n))
                return false;
            n = 0;
        }
        left[n++] = pieces[i];
    }
    size_t first = 0;
    while (first < n) {
        // Checked on each round, so that an interrupt also stops a long write whose peer keeps
        // reading.
        if (m_interrupt->IsSet())
            return false;
        size_t written = 0;
        uint32_t rc = Platform::WriteSome(m_fd.Get(), left + first, n - first, written);
        if (rc == Platform::kWsaWouldBlock) {
            if (Platform::WaitDescriptor(m_fd.Get(), true, m_interrupt.get(), -1) != Platform::WaitResult::kReady)
                return false;
            continue;
        }
        if (rc != 0) {
            m_error = rc;
            return false;
        }
        // A short write can end inside a piece. With pieces of 4, 100 and 50 bytes and 60 written,
        // the first is finished, 56 remain, and the second advances by 56 to its last 44 bytes.
        // Empty pieces were dropped above, so a written count of 0 skips nothing.
        while (first < n && written >= left[first].size) {
            written -= left[first].size;
            ++first;
        }
        if (first < n) {
            left[first].data = static_cast<const uint8_t*>(left[first].data) + written;
            left[first].size -= written;
        }
    }
    return true;
}

// Shared by the four plain reads: `partial` returns after the first bytes, otherwise it goes on
// until `size`. A negative timeout waits without limit. Bytes read before a failure stay counted
// in the result.
size_t PipeImpl::ReadUntil(void* buffer, size_t size, bool partial, int timeoutMs)
{
    if (!m_fd.Valid() || m_closed || size == 0)
        return 0;
    // Fixed once, so bytes that trickle in do not extend it: with 500 ms allowed and 300 gone, the
    // next wait gets 200.
    int64_t deadline = timeoutMs >= 0 ? Platform::MonotonicMs() + timeoutMs : 0;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size) {
        if (m_interrupt->IsSet())
            break;
        size_t got = 0;
        uint32_t rc = Platform::ReadSome(m_fd.Get(), p + total, size - total, nullptr, 0, got);
        if (rc == Platform::kWsaWouldBlock) {
            int wait = -1;
            if (timeoutMs >= 0) {
                int64_t left = deadline - Platform::MonotonicMs();
                // The clock is looked at only after a read found nothing, so a timeout of 0 still
                // delivers what has already arrived.
                if (left <= 0) {
                    m_error = Platform::kErrorTimeout;
                    break;
                }
                wait = static_cast<int>(left);
            }
            if (Platform::WaitDescriptor(m_fd.Get(), false, m_interrupt.get(), wait) != Platform::WaitResult::kReady)
                break;
            continue;
        }
        if (rc != 0) {
            m_error = rc;
            break;
        }
        // At least one byte was asked for, so success with none means that the peer ended the
        // stream.
        if (got == 0) {
            m_error = Platform::kErrorBrokenPipe;
            break;
        }
        total += got;
        if (partial)
            break;
    }
    return total;
}

Platform::WaitResult Pipe::WaitReadable(const Platform::WakeEvent*, int) { return Platform::WaitResult::kFailed; }

Platform::WaitResult PipeImpl::WaitReadable(const Platform::WakeEvent* wake, int timeoutMs)
{
    if (!m_fd.Valid() || m_closed || m_interrupt->IsSet())
        return Platform::WaitResult::kReady;  // the read that follows ends
    const Platform::WaitResult r = Platform::WaitDescriptor(m_fd.Get(), false, m_interrupt.get(), wake, timeoutMs);
    // Either event can give kWoken. The pipe's own interrupt becomes kReady, so that the caller
    // reads and gets 0; kWoken is left to mean the caller's `wake`.
    return r == Platform::WaitResult::kWoken && m_interrupt->IsSet() ? Platform::WaitResult::kReady : r;
}

size_t PipeImpl::Read(void* buffer, size_t size) { return ReadUntil(buffer, size, false, -1); }
size_t PipeImpl::ReadPartial(void* buffer, size_t size) { return ReadUntil(buffer, size, true, -1); }
size_t PipeImpl::ReadWithTimeout(void* buffer, size_t size, int timeoutMs)
{
    return ReadUntil(buffer, size, false, timeoutMs);
}
size_t PipeImpl::ReadPartialWithTimeout(void* buffer, size_t size, int timeoutMs)
{
    return ReadUntil(buffer, size, true, timeoutMs);
}

// A later Close finds no valid descriptor and returns, so it cannot shut down the connection that
// now belongs to the receiver.
Platform::Descriptor PipeImpl::ReleaseDescriptor()
{
    m_closed = true;
    return std::move(m_fd);
}

// A second call does nothing. IsOpen still returns true afterwards, since it looks only at the
// descriptor.
void PipeImpl::Close()
{
    if (!m_fd.Valid() || m_closed)
        return;
    // Written bytes are already with the kernel: shutting down lets the peer read them and
    // then see the end. The descriptor itself goes with the object, so that a thread still
    // blocked on it never meets a reused number.
    Platform::ShutdownBoth(m_fd.Get());
    m_closed = true;
}

bool PipeImpl::WriteWithDescriptor(const void* data, size_t size, int descriptor)
{
    if (!m_fd.Valid() || m_closed)
        return false;
    // Stores the result even on success, so an earlier error is overwritten with 0.
    m_error = Platform::SendWithDescriptor(m_fd.Get(), data, size, descriptor, m_interrupt.get());
    return m_error == 0;
}

size_t PipeImpl::ReadWithDescriptor(void* buffer, size_t size, Platform::Descriptor& received)
{
    // Emptied before the checks, so a failed call cannot leave the caller holding a descriptor
    // from an earlier one.
    received.Reset();
    if (!m_fd.Valid() || m_closed)
        return 0;
    size_t got = 0;
    m_error = Platform::ReceiveWithDescriptor(m_fd.Get(), buffer, size, got, received, m_interrupt.get());
    // A full count must mean success, as callers compare it with `size`. For 8 bytes, an error
    // after 3 returns 3, but an error with all 8 returns 0.
    if (m_error != 0 && got == size)
        got = 0;  // the bytes came with descriptors we refused
    return got;
}

bool PipeImpl::WriteWithCredentials(const void* data, size_t size, const Platform::PeerCredentials& claim)
{
    if (!m_fd.Valid() || m_closed)
        return false;
    m_error = Platform::SendWithCredentials(m_fd.Get(), data, size, claim, m_interrupt.get());
    return m_error == 0;
}

size_t PipeImpl::ReadWithCredentials(void* buffer, size_t size, Platform::PeerCredentials& sender)
{
    sender = Platform::PeerCredentials();
    if (!m_fd.Valid() || m_closed)
        return 0;
    size_t got = 0;
    m_error = Platform::ReceiveWithCredentials(m_fd.Get(), buffer, size, got, sender, m_interrupt.get());
    if (m_error != 0)
        return 0;
    return got;
}

Platform::TokenRef PipeImpl::GetPeerToken()
{
    // m_closed is not checked: the peer can still be asked for after Close, but not after
    // ReleaseDescriptor.
    if (!m_fd.Valid())
        return Platform::TokenRef();
    return Platform::PeerToken(m_fd.Get());
}

std::unique_ptr<StreamSocket> PipeSocket::Create(std::unique_ptr<Pipe> pipe)
{
    // The other methods use m_pipe without a check, so a socket must not be built around null.
    if (!pipe)
        return nullptr;
    return std::unique_ptr<StreamSocket>(new PipeSocket(std::move(pipe)));
}

bool PipeSocket::WriteGather(const void* p1, size_t n1, const void* p2, size_t n2, const void* p3, size_t n3)
{
    const Platform::IoPiece pieces[3] = {{p1, p1 ? n1 : 0}, {p2, p2 ? n2 : 0}, {p3, p3 ? n3 : 0}};
    return m_pipe->WriteGather(pieces, 3);
}

size_t PipeSocket::ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial)
{
    if (!a1)
        n1 = 0;
    if (!a2)
        n2 = 0;
    // A partial read fills one buffer only, because a second read could block although bytes are
    // already in hand.
    if (partial) {
        if (n1)
            return m_pipe->ReadPartial(a1, n1);
        return n2 ? m_pipe->ReadPartial(a2, n2) : 0;
    }
    size_t got = n1 ? m_pipe->Read(a1, n1) : 0;
    // After a short first read the second buffer is left alone, so the count tells where the data
    // ends: 4 and 100 bytes asked and 2 returned means half of the first.
    if (got < n1)
        return got;
    return got + (n2 ? m_pipe->Read(a2, n2) : 0);
}

void PipeSocket::Serialize(std::vector<uint8_t>&, std::unique_ptr<SocketDescriptor>&)
{
    ThrowError(0x5200301, ErrorCode::kGeneral, "A pipe stream cannot be transferred.", Platform::kErrorNotSupported);
}

}  // namespace Network
