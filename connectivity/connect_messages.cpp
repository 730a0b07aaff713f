#include "connectivity/connect_messages.h"

#include "common/bytes.h"

namespace Connectivity {

namespace {
const size_t kConnectRequestFixed = 7;  // probe byte, pairs size, method, token length
const size_t kAnswerFixed = 3;          // status, token length
}  // namespace

bool WriteConnectRequest(const ConnectRequest& request, std::vector<uint8_t>& body)
{
    body.clear();
    const size_t pairsSize = 4 * request.pairs.size();
    if (pairsSize > 0xFFFF || request.token.size() > 0xFFFF ||
        kConnectRequestFixed + pairsSize + request.token.size() > MessageConnection::kMaxBody)
        return false;
    Common::PutU8(body, request.probe ? 1 : 0);
    Common::PutU16(body, static_cast<uint16_t>(pairsSize));
    Common::PutU16(body, request.method);
    Common::PutU16(body, static_cast<uint16_t>(request.token.size()));
    for (const ServicePair& p : request.pairs) {
        Common::PutU16(body, p.service);
        Common::PutU16(body, p.version);
    }
    Common::PutBytes(body, request.token.data(), request.token.size());
    return true;
}

bool WriteContinuation(const std::vector<uint8_t>& token, std::vector<uint8_t>& body)
{
    body.clear();
    if (2 + token.size() > MessageConnection::kMaxBody)
        return false;
    Common::PutU16(body, static_cast<uint16_t>(token.size()));
    Common::PutBytes(body, token.data(), token.size());
    return true;
}

std::vector<uint8_t> WriteComputerQuery(uint16_t serviceFilter)
{
    std::vector<uint8_t> body;
    Common::PutU16(body, 6);  // the query datagram that follows
    Common::PutU16(body, kComputerQueryMagic);
    Common::PutU16(body, kComputerQueryVersion);
    Common::PutU16(body, serviceFilter);
    return body;
}

bool ReadConnectAnswer(const uint8_t* body, size_t size, ConnectAnswer& answer)
{
    Common::ByteReader r(body, body ? size : 0);
    uint8_t status = 0;
    uint16_t tokenSize = 0;
    if (!r.U8(status) || !r.U16(tokenSize) || r.Remaining() != tokenSize)
        return false;
    answer.status = status;
    return r.Bytes(tokenSize, answer.token);
}

bool ReadSslAnswer(const uint8_t* body, size_t size, SslAnswer& answer)
{
    if (!body || size != 2)
        return false;
    answer.requiresEncryption = body[0] != 0;
    answer.hasCertificate = body[1] != 0;
    return true;
}

bool ReadOptionsWord(const uint8_t* body, size_t size, uint16_t& word)
{
    if (!body || size != 2)
        return false;
    word = Common::GetU16(body);
    return true;
}

bool ReadComputerAnswer(const uint8_t* body, size_t size, std::vector<uint8_t>& description)
{
    Common::ByteReader r(body, body ? size : 0);
    uint8_t flag = 0;
    uint16_t length = 0;
    if (!r.U8(flag) || !r.U16(length) || flag == 0 || r.Remaining() != length)
        return false;
    return r.Bytes(length, description);
}

bool ReadConnectRequest(const uint8_t* body, size_t size, ConnectRequest& request)
{
    Common::ByteReader r(body, body ? size : 0);
    uint8_t probe = 0;
    uint16_t pairsSize = 0, method = 0, tokenSize = 0;
    if (!r.U8(probe) || !r.U16(pairsSize) || !r.U16(method) || !r.U16(tokenSize))
        return false;
    if (pairsSize % 4 != 0 || r.Remaining() != static_cast<size_t>(pairsSize) + tokenSize)
        return false;
    request.probe = probe != 0;
    request.method = method;
    request.pairs.clear();
    request.pairs.reserve(pairsSize / 4);
    for (size_t i = 0; i < pairsSize / 4; ++i) {
        ServicePair p;
        r.U16(p.service);
        r.U16(p.version);
        request.pairs.push_back(p);
    }
    return r.Bytes(tokenSize, request.token);
}

bool ReadContinuation(const uint8_t* body, size_t size, std::vector<uint8_t>& token)
{
    Common::ByteReader r(body, body ? size : 0);
    uint16_t tokenSize = 0;
    if (!r.U16(tokenSize) || r.Remaining() != tokenSize)
        return false;
    return r.Bytes(tokenSize, token);
}

bool ReadSslQuery(const uint8_t* body, size_t size, bool& requiresCertificate)
{
    if (!body || size != 1)
        return false;
    requiresCertificate = body[0] != 0;
    return true;
}

bool ReadComputerQuery(const uint8_t* body, size_t size, uint16_t& serviceFilter)
{
    Common::ByteReader r(body, body ? size : 0);
    uint16_t datagram = 0, magic = 0, version = 0;
    if (!r.U16(datagram) || datagram != 6 || !r.U16(magic) || !r.U16(version) || !r.U16(serviceFilter) ||
        !r.AtEnd())
        return false;
    return magic == kComputerQueryMagic && version == kComputerQueryVersion;
}

bool WriteConnectAnswer(const ConnectAnswer& answer, std::vector<uint8_t>& body)
{
    body.clear();
    if (kAnswerFixed + answer.token.size() > MessageConnection::kMaxBody)
        return false;
    Common::PutU8(body, answer.status);
    Common::PutU16(body, static_cast<uint16_t>(answer.token.size()));
    Common::PutBytes(body, answer.token.data(), answer.token.size());
    return true;
}

}  // namespace Connectivity
