#include "connectivity/local_pipe.h"

#include "common/bytes.h"
#include "common/text.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/external_token.h"
#include "connectivity/service_kind.h"

namespace Connectivity {

namespace {

enum : uint64_t {
    kSitePipeOpen = 0x00AF010700000001ull,
    kSitePipeVersion = 0x00AF010700000002ull,
    kSitePipeSocket = 0x00AF010700000003ull,
    kSiteOpeningWrite = 0x00AF010700000004ull,
    kSiteSendKind = 0x00AF010700000005ull,
    kSiteSendNoInner = 0x00AF010700000006ull,
    kSiteSendNoTransfer = 0x00AF010700000007ull,
    kSiteSendWrite = 0x00AF010700000008ull,
    kSiteReceiveKind = 0x00AF010700000009ull,
    kSiteReceiveType = 0x00AF01070000000Aull,
    kSiteReceiveNoTransfer = 0x00AF01070000000Bull,
    kSiteReceiveNoToken = 0x00AF01070000000Cull,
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

}  // namespace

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
    std::unique_ptr<Network::StreamSocket> s = Network::PipeSocket::Create(std::move(pipe));
    if (!s) {
        result = Common::Error(kSitePipeSocket, ErrorCode::kPipeSocket);
        return;
    }
    socket = std::move(s);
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
