// The receiving side of a token transfer, fed what a peer sends: the first byte picks the
// token to fill (even: a system token, odd: an external token), the rest is the peer's
// bytes. An external type 1 has a transfer here that takes a SID text, so that the reading
// of the inner token is reached too. Every refusal must be a Common::Error.
#include "common/error.h"
#include "connectivity/external_token.h"
#include "connectivity/local_pipe.h"
#include "network/pipe.h"
#include "platform/local_socket.h"

#include <boost/make_shared.hpp>

#include <string>

namespace {

class Inner : public Connectivity::SecurityToken {
public:
    explicit Inner(const std::string& sid) : m_sid(sid.begin(), sid.end()) {}
    void GetAccount(Connectivity::AccountName&) const override {}
    std::u16string GetSidString() const override { return m_sid; }
    bool IsMemberOf(const Connectivity::AccountName&) const override { return false; }
    Connectivity::SecurityTokenPtr Clone() const override { return Connectivity::SecurityTokenPtr(new Inner(*this)); }
    bool Impersonate() override { return false; }
    bool Revert() override { return true; }

private:
    std::u16string m_sid;
};

class SidTransfer : public Connectivity::ExternalTokenTransfer {
public:
    std::vector<uint8_t> Save(const Connectivity::SecurityToken&) override { return {}; }
    Connectivity::SecurityTokenPtr Load(const std::vector<uint8_t>& bytes) override
    {
        if (bytes.size() < 4 || bytes[0] != 'S' || bytes[1] != '-')
            throw Common::Error(1, 0xAF0002, "not a SID text");
        return Connectivity::SecurityTokenPtr(new Inner(std::string(bytes.begin(), bytes.end())));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool registered = [] {
        Connectivity::RegisterExternalTokenTransfer(1, boost::make_shared<SidTransfer>());
        return true;
    }();
    (void)registered;
    if (size == 0 || size > 64 * 1024)
        return 0;
    Platform::Descriptor x, y;
    if (Platform::CreateSocketPair(x, y) != 0)
        return 0;
    Network::PipeImpl peer(std::move(x));
    Network::PipeImpl agent(std::move(y));
    if (size > 1 && !peer.Write(data + 1, size - 1))
        return 0;
    peer.Close();
    Connectivity::SecurityTokenPtr token;
    if (data[0] % 2)
        token = Connectivity::CreateEmptyExternalToken();
    else
        token = Connectivity::CreateEmptyWindowsToken();
    try {
        Connectivity::ReceiveToken(agent, *token);
        token->GetSidString();
    } catch (const Common::Error&) {
        agent.Close();
    }
    return 0;
}
