/*
 * Hands out request and reply messages behind an abstract interface, so callers hold them by
 * unique_ptr and need not name a concrete class. Messages are either built from their parts or
 * made empty for a later Parse. The base class builds its gathered and by-reference variants out
 * of the plain Create calls, so a derived factory works once it supplies the pure virtual ones.
 * MessageFactoryImpl replaces both defaults with messages that use the given buffers directly.
 */
#pragma once
// Makes request and reply messages.
#include "connectivity/communication/reply_message.h"
#include "connectivity/communication/request_message.h"

#include <memory>
#include <utility>
#include <vector>

namespace Communication {

class MessageFactory {
public:
    virtual ~MessageFactory() = default;
    virtual std::unique_ptr<RequestMessage> CreateRequest(const RequestHeader& header, const void* body,
                                                          uint64_t length) = 0;
    // Version 2, numbers 0, interface version 1, no bytes: to be filled by Parse.
    virtual std::unique_ptr<RequestMessage> CreateEmptyRequest() = 0;
    virtual std::unique_ptr<ReplyMessage> CreateReply(const Common::Error& error, const void* body,
                                                      uint64_t length) = 0;
    virtual std::unique_ptr<ReplyMessage> CreateEmptyReply() = 0;
    // A request whose body is `front` then `back`, both taken over and kept where they are.
    virtual std::unique_ptr<RequestMessage> CreateGatheredRequest(const RequestHeader& header,
                                                                  std::vector<uint8_t> front, std::vector<uint8_t> back)
    {
        // Joining into `front` gives CreateRequest one contiguous block. That block is a local and
        // is gone on return, so a factory that keeps this default needs a CreateRequest that
        // copies the body.
        front.insert(front.end(), back.begin(), back.end());
        return CreateRequest(header, front.data(), front.size());
    }
    // A reply that refers to `body` instead of copying it; the body must outlive the reply.
    virtual std::unique_ptr<ReplyMessage> CreateReplyOver(const Common::Error& error, const void* body, uint64_t length)
    {
        // The lifetime rule above still binds callers here, because they cannot tell which
        // implementation they hold.
        return CreateReply(error, body, length);
    }
};

class MessageFactoryImpl : public MessageFactory {
public:
    std::unique_ptr<RequestMessage> CreateRequest(const RequestHeader& header, const void* body,
                                                  uint64_t length) override
    {
        return std::unique_ptr<RequestMessage>(new RequestMessageImpl(header, body, length));
    }
    std::unique_ptr<RequestMessage> CreateEmptyRequest() override
    {
        return std::unique_ptr<RequestMessage>(new RequestMessageImpl());
    }
    std::unique_ptr<ReplyMessage> CreateReply(const Common::Error& error, const void* body, uint64_t length) override
    {
        return std::unique_ptr<ReplyMessage>(new ReplyMessageImpl(error, body, length));
    }
    std::unique_ptr<ReplyMessage> CreateEmptyReply() override
    {
        return std::unique_ptr<ReplyMessage>(new ReplyMessageImpl());
    }
    std::unique_ptr<RequestMessage> CreateGatheredRequest(const RequestHeader& header, std::vector<uint8_t> front,
                                                          std::vector<uint8_t> back) override
    {
        // Moving a vector hands over its heap block, so pointers into `front` and `back` taken
        // before the call stay valid inside the message.
        return std::unique_ptr<RequestMessage>(new GatheredRequestMessage(header, std::move(front), std::move(back)));
    }
    std::unique_ptr<ReplyMessage> CreateReplyOver(const Common::Error& error, const void* body, uint64_t length) override
    {
        return std::unique_ptr<ReplyMessage>(new GatheredReplyMessage(error, body, length));
    }
};

inline std::unique_ptr<MessageFactory> CreateMessageFactory()
{
    return std::unique_ptr<MessageFactory>(new MessageFactoryImpl());
}

}  // namespace Communication
