// The answering side of the connect-time exchange, fed a whole client's bytes: the options
// message, the SSL query and what the SSL server then reads, the connect request with its
// service pairs and token (a Kerberos logon against a keytab of its own among them),
// continuations and computer queries, in any order. Every refusal
// must be a Common::Error; nothing may be thrown, and a caller taken must be one that asked
// for a service served here.
#include "connectivity/connect_answerer.h"
#include "connectivity/testing/memory_stream.h"

#include "common/trace.h"
#include "platform/testing/kerberos_realm.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Connectivity::AnswererSettings* settings = [] {
        Common::Trace::SetThreshold(5);
        auto* s = new Connectivity::AnswererSettings;
        s->services[35] = Connectivity::ServiceEntry{1, 2, 1};
        s->timeoutMs = 60000;
        s->maxFrame = 4096;
        s->kerberosKeytab = PlatformTesting::ProcessRandomKeytab("VorniteAgent/agent.test@AGENT.TEST");
        if (s->kerberosKeytab.empty())
            std::abort();
        s->describe = [](uint16_t filter, std::vector<uint8_t>& out) {
            out.assign(filter % 8, 'x');
            return filter % 2 == 0;
        };
        return s;
    }();
    if (size < 1)
        return 0;
    // The first byte picks the end's encryption mode.
    settings->options.ServerEncryption = data[0] % 3;
    Connectivity::AnsweredCaller caller;
    Common::Error e = Connectivity::AnswerConnect(
        std::unique_ptr<Network::StreamSocket>(new ConnectTesting::MemoryStream(data + 1, size - 1)), nullptr,
        *settings, caller);
    if (e.IsSuccess()) {
        if (caller.pairs.empty())
            std::abort();
        for (const auto& p : caller.pairs)
            if (p.service != 35 || p.version < 1 || p.version > 2)
                std::abort();
    } else if (caller.stream) {
        std::abort();
    }
    return 0;
}
