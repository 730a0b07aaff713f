#include "connectivity/packet.h"

#include "common/bytes.h"
#include "common/text.h"
#include "connectivity/connectivity_error.h"

#include <atomic>
#include <exception>
#include <new>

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

Common::Error CurrentExceptionError(uint64_t outOfMemorySite, uint64_t otherSite)
{
    try {
        throw;
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return OutOfMemoryError(outOfMemorySite);
    } catch (const std::exception& e) {
        // Not one of ours: it must not end the process either.
        return Common::MakeTextError(otherSite, ErrorCode::kGeneral, Common::Utf8ToWide(e.what()));
    } catch (...) {
        return Common::Error(otherSite, ErrorCode::kGeneral, "Unknown exception while delivering a packet");
    }
}

}  // namespace Connectivity
