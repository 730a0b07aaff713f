#pragma once
// A request that hands every call to the request it wraps and lets a test look at the
// reply first (OnReply), for tests that check what a reply was made of. Tests only.
#include "binding/request.h"

#include <memory>
#include <string>
#include <utility>

namespace Binding {
namespace Testing {

class ForwardingRequest : public Request {
public:
    explicit ForwardingRequest(std::unique_ptr<Request> inner) : m_inner(std::move(inner)) {}
    void SetProperty(const std::string& name, const std::u16string& value) override { m_inner->SetProperty(name, value); }
    Communication::RequestMessage& GetMessage() override { return m_inner->GetMessage(); }
    void ReadReply(Common::Error& result, Communication::ReplyMessage& reply) override
    {
        OnReply(reply);
        m_inner->ReadReply(result, reply);
    }
    uint64_t GetSelectedVersion() const override { return m_inner->GetSelectedVersion(); }
    void SetSelectedVersion(uint64_t version) override { m_inner->SetSelectedVersion(version); }
    uint64_t GetHighestVersion() const override { return m_inner->GetHighestVersion(); }
    uint64_t GetLowestVersion() const override { return m_inner->GetLowestVersion(); }
    uint32_t GetComponentId() const override { return m_inner->GetComponentId(); }

protected:
    // Called with the reply before the wrapped request reads it.
    virtual void OnReply(Communication::ReplyMessage& reply) = 0;

private:
    std::unique_ptr<Request> m_inner;
};

}  // namespace Testing
}  // namespace Binding
