#include "connectivity/packet.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

#include <atomic>

namespace Connectivity {

const char kWrongSignatureText[] = "Wrong packet signature!";
const char kWrongVersionText[] = "Wrong Connectivity version!";

namespace {
std::atomic<uint64_t> g_maxBody{kDefaultMaxPacketBodySize};
}

void PacketHeader::Write(uint8_t out[kPacketHeaderSize]) const
{
    Common::SetU32(out, version);
    Common::SetU16(out + 4, signature);
    out[6] = type;
    Common::SetU64(out + 7, field);
}

PacketHeader PacketHeader::Read(const uint8_t in[kPacketHeaderSize])
{
    PacketHeader h;
    h.version = Common::GetU32(in);
    h.signature = Common::GetU16(in + 4);
    h.type = in[6];
    h.field = Common::GetU64(in + 7);
    return h;
}

const char* PacketHeaderRefusal(const uint8_t header[kPacketHeaderSize])
{
    const uint32_t version = Common::GetU32(header);
    const uint16_t signature = Common::GetU16(header + 4);
    if (signature == kPacketSignature)
        return version == kConnectivityVersion ? nullptr : kWrongVersionText;
    // A version-1 peer framed its packets differently: whatever sits where the signature
    // would be, the mismatch is the version.
    if (version == 1)
        return kWrongVersionText;
    return kWrongSignatureText;
}

void SetMaxPacketBodySize(uint64_t bytes) { g_maxBody.store(bytes ? bytes : kDefaultMaxPacketBodySize); }
uint64_t GetMaxPacketBodySize() { return g_maxBody.load(); }

Common::Error OutOfMemoryError(uint64_t site)
{
    return Common::Error::FromCatalogue(site, Common::ErrorCode::kOutOfMemory, kTextOutOfMemory);
}

}  // namespace Connectivity
