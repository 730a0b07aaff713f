// The connector's side of the connect-time negotiation, fed what a peer sends: the first
// two bytes pick the peer capability mask and the client's options, the rest are the
// peer's frames (options and SSL answers, then whatever the SSL client reads), and then the
// computer query reads an answer of code 3 from what is left. Every refusal must be a
// Common::Error; nothing may be thrown.
#include "connectivity/encryption_negotiation.h"
#include "connectivity/testing/memory_stream.h"

#include "common/trace.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static bool quiet = [] {
        Common::Trace::SetThreshold(5);
        return true;
    }();
    (void)quiet;
    Connectivity::NegotiationInput in;
    in.peerMask = (data[0] & 1 ? 0x04 : 0) | (data[0] & 2 ? 0x20 : 0);
    in.options.ClientEncryption = data[1] % 3;
    in.options.ClientCertificateAuthentication = (data[1] / 3) % 3;
    in.options.TrustSelfSigned = (data[1] / 9) & 1;
    in.options.EncryptionCipherPreference = (data[1] / 18) & 1;
    in.certificateMode = (data[0] & 4) != 0;
    in.hostName = u"agent.test";
    const size_t half = size / 2 + 1;
    Connectivity::MessageConnection connection(
        std::unique_ptr<Network::StreamSocket>(new ConnectTesting::MemoryStream(data + 2, half - 2)), 4096);
    Connectivity::NegotiationOutcome out;
    Common::Error e = Connectivity::NegotiateEncryption(in, connection, out);
    if (e.IsSuccess() && out.ssl && connection.Socket() != out.ssl)
        std::abort();

    Connectivity::MessageConnection query(
        std::unique_ptr<Network::StreamSocket>(new ConnectTesting::MemoryStream(data + half, size - half)), 4096);
    std::vector<uint8_t> description;
    if (Connectivity::QueryComputer(query, 0, description) && description.size() > size)
        std::abort();
    return 0;
}
