#pragma once
// Makes request and reply messages.
#include "connectivity/communication/reply_message.h"
#include "connectivity/communication/request_message.h"

#include <memory>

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
};

inline std::unique_ptr<MessageFactory> CreateMessageFactory()
{
    return std::unique_ptr<MessageFactory>(new MessageFactoryImpl());
}

}  // namespace Communication
