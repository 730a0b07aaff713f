#pragma once
// A request that keeps the body of the reply it reads, for tests that check the reply's
// bytes themselves (its XML with xmllint, a reader of their own). Tests only.
#include "binding/testing/forwarding_request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace EndToEnd {

class KeepingReply : public Binding::Testing::ForwardingRequest {
public:
    explicit KeepingReply(std::unique_ptr<Binding::Request> inner) : ForwardingRequest(std::move(inner)) {}

    // The XML packet of the reply: from its declaration, or its root, on; empty without one.
    std::string Packet() const
    {
        const std::string text(body.begin(), body.end());
        size_t at = text.find("<?xml");
        if (at == std::string::npos)
            at = text.find("<XML_SERIALIZER");
        return at == std::string::npos ? std::string() : text.substr(at);
    }

    std::vector<uint8_t> body;

protected:
    void OnReply(Communication::ReplyMessage& reply) override
    {
        const Connectivity::Packet& body = reply.GetBody();
        this->body.assign(body.Data(), body.Data() + body.Size());
    }
};

}  // namespace EndToEnd
