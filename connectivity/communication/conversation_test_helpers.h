#pragma once
// Conversation frames laid out by hand and read back, for the conversation tests.
#include "common/bytes.h"
#include "connectivity/connectivity_test_helpers.h"

#include <string>

namespace ConversationTest {

using ConnectivityTest::Bytes;

// The text of a GUID as frames carry it: 36 characters and a zero byte.
const std::string kPeerId = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";

inline Bytes Frame(uint64_t number, uint64_t reference, uint32_t kind, const Bytes& payload,
                   const std::string& id = kPeerId)
{
    Bytes out;
    Common::PutU64(out, number);
    Common::PutU64(out, reference);
    Common::PutBytes(out, id.data(), id.size());
    out.resize(out.size() + 37 - id.size(), 0);
    Common::PutU32(out, kind);
    Common::PutBytes(out, payload.data(), payload.size());
    return out;
}

struct ReadFrame {
    bool ok = false;
    uint64_t number = 0, reference = 0;
    std::string id;
    bool terminated = false;
    uint32_t kind = 0;
    Bytes payload;
};

inline ReadFrame Parse(const Bytes& body)
{
    ReadFrame f;
    if (body.size() < 57)
        return f;
    f.number = Common::GetU64(body.data());
    f.reference = Common::GetU64(body.data() + 8);
    f.id.assign(reinterpret_cast<const char*>(body.data() + 16), 36);
    f.terminated = body[52] == 0;
    f.kind = Common::GetU32(body.data() + 53);
    f.payload.assign(body.begin() + 57, body.end());
    f.ok = true;
    return f;
}

// A version-2 request message: component, method, interface version, body.
inline Bytes RequestV2(uint32_t component, uint32_t method, uint64_t version, const std::string& body)
{
    Bytes out;
    Common::PutU32(out, component);
    Common::PutU32(out, method);
    Common::PutU64(out, version);
    Common::PutBytes(out, body.data(), body.size());
    return out;
}

inline Bytes RequestV1(uint32_t component, uint32_t method, const std::string& body)
{
    Bytes out;
    Common::PutU32(out, component);
    Common::PutU32(out, method);
    Common::PutBytes(out, body.data(), body.size());
    return out;
}

// A reply message: body length, error length, body, error bytes.
inline Bytes Reply(const std::string& body, const Common::Error& error = Common::Error::NoError())
{
    const Bytes e = Common::SerializeErrorToBuffer(error);
    Bytes out;
    Common::PutU64(out, body.size());
    Common::PutU32(out, static_cast<uint32_t>(e.size()));
    Common::PutBytes(out, body.data(), body.size());
    Common::PutBytes(out, e.data(), e.size());
    return out;
}

inline Bytes ClientInfoRecord(uint8_t messageVersion) { return {0x08, 0, 0, 0, 0x03, 0, 0x01, messageVersion}; }

}  // namespace ConversationTest
