// The answering side of the Negotiate logon, fed the client's tokens as they come in the
// continuations of the connect-time exchange (u16 length, the token; repeated): SPNEGO and
// Kerberos tokens, whole, cut short, oversized or out of order, against a keytab of its
// own. Each step must refuse or ask for more; none may write past its bound, and no
// caller may be logged on.
#include "network/ssl/client_auth.h"

#include "common/trace.h"
#include "platform/testing/kerberos_realm.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string keytab = [] {
        Common::Trace::SetThreshold(5);
        std::string path = PlatformTesting::ProcessRandomKeytab("VorniteAgent/localhost@AGENT.TEST");
        if (path.empty())
            std::abort();
        return path;
    }();
    Network::NegotiateLogon logon(nullptr, keytab);
    std::vector<uint8_t> out(logon.MaxTokenSize() + 16, 0xEE);
    size_t at = 0;
    for (int leg = 0; leg < 8 && at + 2 <= size; ++leg) {
        size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        size_t written = 0;
        const uint32_t step = logon.Step(data + at, length, out.data(), written);
        at += length;
        if (written > logon.MaxTokenSize() || out[logon.MaxTokenSize()] != 0xEE)
            std::abort();
        // No token of the fuzzer holds a ticket of the keytab's random key.
        if (step == Network::kAuthComplete || (step == Network::kAuthFailed && logon.Error() == 0))
            std::abort();
        if (step != Network::kAuthContinue)
            break;
    }
    return 0;
}
