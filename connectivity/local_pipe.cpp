#include "connectivity/local_pipe.h"

#include "common/bytes.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/external_token.h"
#include "connectivity/service_kind.h"

#include <algorithm>
#include <vector>

namespace Connectivity {

namespace {

enum : uint64_t {
    kSitePipeOpen = 0x00AF010700000001ull,
    kSitePipeVersion = 0x00AF010700000002ull,
    kSiteOpeningWrite = 0x00AF010700000004ull,
    kSiteSendKind = 0x00AF010700000005ull,
    kSiteSendNoInner = 0x00AF010700000006ull,
    kSiteSendNoTransfer = 0x00AF010700000007ull,
    kSiteSendWrite = 0x00AF010700000008ull,
    kSiteReceiveKind = 0x00AF010700000009ull,
    kSiteReceiveType = 0x00AF01070000000Aull,
    kSiteReceiveNoTransfer = 0x00AF01070000000Bull,
    kSiteReceiveNoToken = 0x00AF01070000000Cull,
    kSiteRefused = 0x00AF01070000000Dull,
    kSiteRefusalUnreadable = 0x00AF01070000000Eull,
};

const uint32_t kOpeningValue = 2;

void Write(Network::Pipe& pipe, const void* data, size_t size, uint64_t site)
{
    if (!pipe.Write(data, size))
        throw Common::Error(site, ErrorCode::kGeneral, "The local pipe opening cannot be written.");
}

[[noreturn]] void ThrowCatalogue(uint64_t site, uint32_t text)
{
    throw Common::Error::FromCatalogue(site, ErrorCode::kGeneral, text);
}

// The client's stream over the opened pipe. The service's first byte starts its session
// hello, or is the refusal mark: then the refusal is read and logged, the pipe closed (the
// service waits for that), and the stream ends there for the session over it.
class OpenedPipeStream : public Network::ForwardingStreamSocket {
public:
    OpenedPipeStream(std::unique_ptr<Network::Pipe> pipe, const std::string& name)
        : m_pipe(new Network::PipeSocket(std::move(pipe))), m_name(name)
    {
    }

    size_t ReadAll(void* a1, size_t n1, void* a2, size_t n2, bool partial) override
    {
        if (m_refused)
            return 0;
        const size_t got = m_pipe->ReadAll(a1, n1, a2, n2, partial);
        if (!m_first || got == 0)
            return got;
        m_first = false;
        const uint8_t* start = static_cast<const uint8_t*>(n1 ? a1 : a2);
        if (start[0] != kSessionRefusalMark)
            return got;
        std::vector<uint8_t> read(start, start + std::min(got, n1 ? n1 : n2));
        if (n1 && got > n1)
            read.insert(read.end(), static_cast<const uint8_t*>(a2), static_cast<const uint8_t*>(a2) + (got - n1));
        TakeRefusal(read);
        m_refused = true;
        m_pipe->GetPipe().Close();
        return 0;
    }

protected:
    Network::StreamSocket& Target() override { return *m_pipe; }

private:
    // Reads until `bytes` holds `size` of them; false when the stream ends first.
    bool Fill(std::vector<uint8_t>& bytes, size_t size)
    {
        while (bytes.size() < size) {
            const size_t had = bytes.size();
            bytes.resize(size);
            const size_t got = m_pipe->ReadAll(bytes.data() + had, size - had, nullptr, 0, true);
            bytes.resize(had + got);
            if (got == 0)
                return false;
        }
        return true;
    }

    // The mark and what followed it so far in `bytes`.
    void TakeRefusal(std::vector<uint8_t>& bytes)
    {
        Common::Error refusal(kSiteRefused, ErrorCode::kPipeOpen, "The service refused the session on its local pipe.");
        refusal.SetParameter("pipe", Common::Utf8ToWide(m_name));
        Common::Error why;
        size_t length = 0;
        if (Fill(bytes, 5) && (length = Common::GetU32(&bytes[1])) <= kMaxRefusalMessage && Fill(bytes, 5 + length))
            Common::Error::Deserialize(why, bytes.data() + 5, length);
        if (why.IsSuccess())
            why = Common::Error(kSiteRefusalUnreadable, ErrorCode::kGeneral, "The service's refusal is unreadable.");
        Common::Trace::LogError(Common::Trace::kError, refusal.SetCause(why));
    }

    std::unique_ptr<Network::PipeSocket> m_pipe;
    const std::string m_name;
    bool m_first = true;
    bool m_refused = false;
};

}  // namespace

void WriteSessionRefusal(Network::Pipe& pipe, const Common::Error& refusal)
{
    std::vector<uint8_t> bytes{kSessionRefusalMark, 0, 0, 0, 0};
    refusal.Serialize(bytes);
    Common::SetU32(&bytes[1], static_cast<uint32_t>(bytes.size() - 5));
    pipe.Write(bytes.data(), bytes.size());
}

uint8_t GetTokenKind(const SecurityToken& token) { return IsExternalToken(&token) ? kExternalTokenKind : kSystemTokenKind; }

void WriteLocalPipeOpening(Network::Pipe& pipe, uint16_t pipeVersion, const SecurityToken& token)
{
    std::vector<uint8_t> opening;
    Common::PutU32(opening, kOpeningValue);
    Common::PutU32(opening, 2);
    Common::PutU16(opening, pipeVersion);
    if (pipeVersion > 2)
        Common::PutU8(opening, GetTokenKind(token));
    Write(pipe, opening.data(), opening.size(), kSiteOpeningWrite);
    SendToken(pipe, token);
}

void ConnectLocalPipe(Common::Error& result, const std::string& pipeName, SecurityTokenPtr token,
                      std::unique_ptr<Network::StreamSocket>& socket)
{
    result = GrantHandleDuplication();
    if (result.IsFailure())
        return;
    std::unique_ptr<Network::Pipe> pipe = Network::Pipe::Open(pipeName);
    if (!pipe) {
        result = Common::Error(kSitePipeOpen, ErrorCode::kPipeOpen, "The local pipe cannot be opened.");
        result.SetParameter("pipe", Common::Utf8ToWide(pipeName));
        return;
    }
    uint16_t version = 0;
    Common::Error e = GetPipeVersionForName(pipeName, version);
    if (e.IsFailure()) {
        result = Common::Error(kSitePipeVersion, ErrorCode::kPipeOpen);
        result.SetParameter("pipe", Common::Utf8ToWide(pipeName));
        result.SetCause(e);
        return;
    }
    if (!token)
        ThrowCatalogue(kSiteSendKind, kTextUnknownTokenType);
    WriteLocalPipeOpening(*pipe, version, *token);
    token.reset();
    socket.reset(new OpenedPipeStream(std::move(pipe), pipeName));
    result = Common::Error();
}

void SendToken(Network::Pipe& pipe, const SecurityToken& token)
{
    if (dynamic_cast<const SystemToken*>(&token)) {
        SendSystemToken(pipe, token);
        return;
    }
    const ExternalToken* external = dynamic_cast<const ExternalToken*>(&token);
    if (!external)
        ThrowCatalogue(kSiteSendKind, kTextUnknownTokenType);
    SecurityTokenPtr inner = CloneInnerToken(*external);
    if (!inner)
        ThrowCatalogue(kSiteSendNoInner, kTextInvalidToken);
    boost::shared_ptr<ExternalTokenTransfer> transfer = FindExternalTokenTransfer(external->GetType());
    if (!transfer)
        ThrowCatalogue(kSiteSendNoTransfer, kTextUnknownTokenType);
    std::vector<uint8_t> bytes = transfer->Save(*inner);
    const uint8_t type = static_cast<uint8_t>(external->GetType());
    Write(pipe, &type, 1, kSiteSendWrite);
    pipe.WriteMessage(bytes);
}

void ReceiveToken(Network::Pipe& pipe, SecurityToken& token)
{
    if (dynamic_cast<SystemToken*>(&token)) {
        ReceiveSystemToken(pipe, token);
        return;
    }
    ExternalToken* external = dynamic_cast<ExternalToken*>(&token);
    if (!external)
        ThrowCatalogue(kSiteReceiveKind, kTextUnknownTokenType);
    uint8_t type = 0;
    if (pipe.Read(&type, 1) != 1)
        throw Common::Error(kSiteReceiveType, ErrorCode::kGeneral, "The external token's type cannot be read.");
    std::vector<uint8_t> bytes;
    pipe.ReadMessage(bytes, kMaxExternalTokenMessage);
    boost::shared_ptr<ExternalTokenTransfer> transfer = FindExternalTokenTransfer(type);
    if (!transfer)
        ThrowCatalogue(kSiteReceiveNoTransfer, kTextUnknownTokenType);
    SecurityTokenPtr inner = transfer->Load(bytes);
    if (!inner)
        ThrowCatalogue(kSiteReceiveNoToken, kTextInvalidToken);
    external->Reset(type, std::move(inner));
}

}  // namespace Connectivity
