#pragma once
// Test support: a request sender over a test client, for the proxies of the components
// (a job manager's, say) that the tests call: each request at its highest version unless it
// chose one, with a time limit of 60 s. Tests only.
#include "binding/request_sender.h"
#include "tests/harness/call_client.h"

#include <chrono>
#include <memory>

namespace EndToEnd {

class ClientSender : public Binding::RequestSender {
public:
    explicit ClientSender(CallClient& client) : m_client(client) {}
    void Submit(Common::Error& result, std::unique_ptr<Binding::Request> request) override
    {
        if (request->GetSelectedVersion() == Binding::Detail::kVersionNotSelected)
            request->SetSelectedVersion(request->GetHighestVersion());
        result = m_client.Call(*request, std::chrono::seconds(60));
    }

private:
    CallClient& m_client;
};

}  // namespace EndToEnd
