#pragma once
// The answering side of a conversation for fuzz targets and benchmarks: the body of every
// request comes back as the body of its reply. No test framework is needed here.
#include "common/error.h"
#include "connectivity/communication/conversation.h"
#include "connectivity/communication/message_factory.h"

#include <cstdint>
#include <memory>

namespace ConnectivityTesting {

class EchoConversation : public Communication::ConversationHandler {
public:
    void OnRequest(Communication::Conversation* conversation, const uint64_t* number,
                   Communication::RequestMessage& request, const uint64_t*) override
    {
        const Connectivity::Packet& body = request.GetBody();
        std::unique_ptr<Communication::ReplyMessage> reply =
            factory->CreateReply(Common::Error::NoError(), body.Data(), body.Size());
        conversation->SendReply(*reply, number);
    }
    void OnCancel(const Common::GUID*) override {}
    void OnCancelRequest(const Common::GUID*, const uint64_t*, const uint64_t*) override {}
    void OnError(const Common::Error&) override {}

    std::unique_ptr<Communication::MessageFactory> factory = Communication::CreateMessageFactory();
};

}  // namespace ConnectivityTesting
