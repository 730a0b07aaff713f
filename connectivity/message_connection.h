#pragma once
// The message connection of the connect-time exchange with a remote agent: small messages
// in length-prefixed frames over a fresh stream, before the stream carries anything else
// (docs/formats.md, "Connect-time exchange").
//
//   frame    u32 length N (1 to the frame limit), then N bytes: one message
//   message  u16 code, u16 body length, the body
//
// Reading is bounded: a frame above the limit (ConnectFrameLimit, 64 KiB by default) fails
// the read before anything is allocated, and what is left of a longer frame is skipped in
// small reads before the next one. A frame of length 0 fails the read. The connection is
// used by one thread at a time.
#include "network/stream_socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Connectivity {

// Message codes.
enum : uint16_t {
    kMessageConnect = 0,        // the connect request and its answer
    kMessageContinue = 1,       // an authentication continuation and its answer
    kMessageSslQuery = 2,       // does the server start SSL, does it have a certificate
    kMessageComputerQuery = 3,  // the network browser's question to one computer
    kMessageOptions = 4,        // the encryption options of both ends
};

// The buffer of one received message.
struct NegotiationBuffer {
    enum : uint32_t {
        kOk = 0,
        kNoConnection = 3,  // no connection was given
        kIncomplete = 4,    // the message was not read whole
        kMalformed = 5,     // its body is not what the receiver expects (set by the reader)
        kNotSent = 7,       // the request before it could not be sent
    };

    std::vector<uint8_t> data;  // at least `size` bytes
    uint32_t status = kOk;
    uint32_t size = 0;

    const uint8_t* Body() const { return data.data(); }
};

class MessageConnection {
public:
    static constexpr size_t kHeaderSize = 4;
    static constexpr size_t kMaxBody = 0xFFFF;

    // Takes over the stream (may be null: every operation then fails).
    explicit MessageConnection(std::unique_ptr<Network::StreamSocket> socket, size_t maxFrame = 64 * 1024);
    ~MessageConnection();
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;

    // One frame of the bytes and the optional extra bytes, in one write. False when the
    // write failed, there is nothing to send, or the frame would exceed 4 GiB.
    bool SendMessage(const void* data, size_t size, const void* extra = nullptr, size_t extraSize = 0);
    // One frame holding the message: the code, the body length and the body, which may be
    // given in two pieces. False when the body exceeds 65535 bytes or the write failed.
    bool SendCoded(uint16_t code, const void* body, size_t size, const void* extra = nullptr, size_t extraSize = 0);

    // Skips what is left of the previous frame, reads the next frame's length and then up
    // to `size` bytes into `buffer` and up to `extraSize` more into `extra`. Returns the
    // count read; 0 on failure (end of stream, a length of 0 or above the limit).
    size_t ReadFrame(void* buffer, size_t size, void* extra = nullptr, size_t extraSize = 0);
    // Up to `size` more bytes of the current frame; the count read.
    size_t ReadRest(void* buffer, size_t size);
    // One message: the code and the body into `buffer`. False (status 4, code and size 0)
    // when the header is not exactly 4 bytes of a frame or the body is not there whole;
    // status 3 without a stream.
    bool ReceiveMessage(uint16_t& code, NegotiationBuffer& buffer);

    // Bytes of the current frame not read yet.
    uint64_t Unread() const { return m_unread; }
    size_t MaxFrame() const { return m_maxFrame; }

    Network::StreamSocket* Socket() const { return m_socket.get(); }
    // Hands the stream over; the connection has none afterwards.
    std::unique_ptr<Network::StreamSocket> TakeSocket() { return std::move(m_socket); }
    // Replaces the stream (the previous one is released).
    void SetSocket(std::unique_ptr<Network::StreamSocket> socket) { m_socket = std::move(socket); }

private:
    bool SkipRest();

    std::unique_ptr<Network::StreamSocket> m_socket;
    uint64_t m_unread = 0;
    size_t m_maxFrame;
};

}  // namespace Connectivity
