#pragma once
// A request that keeps the body of the reply it reads, for tests that check the reply's
// bytes themselves (its XML with xmllint, a reader of their own). Tests only.
#include "binding/request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EndToEnd {

class KeepingReply : public Binding::Request {
public:
    explicit KeepingReply(std::unique_ptr<Binding::Request> inner) : m_inner(std::move(inner)) {}
    void SetProperty(const std::string& name, const std::u16string& value) override { m_inner->SetProperty(name, value); }
    Communication::RequestMessage& GetMessage() override { return m_inner->GetMessage(); }
    void ReadReply(Common::Error& result, Communication::ReplyMessage& reply) override
    {
        const Connectivity::Packet& body = reply.GetBody();
        this->body.assign(body.Data(), body.Data() + body.Size());
        m_inner->ReadReply(result, reply);
    }
    uint64_t GetSelectedVersion() const override { return m_inner->GetSelectedVersion(); }
    void SetSelectedVersion(uint64_t version) override { m_inner->SetSelectedVersion(version); }
    uint64_t GetHighestVersion() const override { return m_inner->GetHighestVersion(); }
    uint64_t GetLowestVersion() const override { return m_inner->GetLowestVersion(); }
    uint32_t GetComponentId() const override { return m_inner->GetComponentId(); }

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

private:
    std::unique_ptr<Binding::Request> m_inner;
};

}  // namespace EndToEnd
