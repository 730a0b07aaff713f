#include "connectivity/packet.h"

#include "common/bytes.h"
#include "common/text.h"
#include "connectivity/connectivity_error.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>

namespace Connectivity {

const char kWrongSignatureText[] = "Wrong packet signature!";
const char kWrongVersionText[] = "Wrong Connectivity version!";

namespace {
std::atomic<uint64_t> g_maxBody{kDefaultMaxPacketBodySize};

thread_local uint8_t* t_deliveredBody = nullptr;
thread_local uint64_t t_deliveredLength = 0;
}  // namespace

uint8_t* WritableDeliveredBytes(const void* data, uint64_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t* body = t_deliveredBody;
    if (!p || !body || size == 0)
        return nullptr;
    // The stretch and the byte behind it, within the body and its spare byte.
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto begin = reinterpret_cast<uintptr_t>(body);
    if (at < begin || at - begin >= t_deliveredLength || size >= t_deliveredLength - (at - begin))
        return nullptr;
    return body + (at - begin);
}

DeliveryScope::DeliveryScope(uint8_t* body, uint64_t length)
    : m_outerBody(t_deliveredBody), m_outerLength(t_deliveredLength)
{
    t_deliveredBody = body;
    t_deliveredLength = body ? length + 1 : 0;  // with the spare byte
}

DeliveryScope::~DeliveryScope()
{
    t_deliveredBody = m_outerBody;
    t_deliveredLength = m_outerLength;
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

size_t Packet::Pieces(PacketPiece pieces[kMaxPacketPieces]) const
{
    const uint8_t* data = Data();
    const uint64_t size = Size();
    if (!data || size == 0)
        return 0;
    pieces[0] = PacketPiece{data, static_cast<size_t>(size)};
    return 1;
}

void PiecedPacket::Add(const void* data, size_t size)
{
    if (!data || size == 0)
        return;
    m_isJoined = false;
    m_size += size;
    if (m_count < kMaxPacketPieces) {
        m_pieces[m_count++] = PacketPiece{static_cast<const uint8_t*>(data), size};
        return;
    }
    // Full: the last piece becomes a copy of itself and of what follows it.
    PacketPiece& last = m_pieces[kMaxPacketPieces - 1];
    if (last.data != reinterpret_cast<const uint8_t*>(m_overflow.data()) || m_overflow.empty()) {
        std::string joined(reinterpret_cast<const char*>(last.data), last.size);
        m_overflow.swap(joined);
    }
    m_overflow.append(static_cast<const char*>(data), size);
    last = PacketPiece{reinterpret_cast<const uint8_t*>(m_overflow.data()), m_overflow.size()};
}

void PiecedPacket::AddPieces(const Packet& packet)
{
    PacketPiece pieces[kMaxPacketPieces];
    const size_t n = packet.Pieces(pieces);
    for (size_t i = 0; i < n; ++i)
        Add(pieces[i].data, pieces[i].size);
}

void PiecedPacket::Clear()
{
    m_count = 0;
    m_size = 0;
    m_isJoined = false;
    m_joined.clear();
    m_overflow.clear();
}

const uint8_t* PiecedPacket::Data() const
{
    if (m_count == 0)
        return nullptr;
    if (m_count == 1)
        return m_pieces[0].data;
    if (!m_isJoined) {
        m_joined.clear();
        m_joined.reserve(static_cast<size_t>(m_size));
        for (size_t i = 0; i < m_count; ++i)
            m_joined.append(reinterpret_cast<const char*>(m_pieces[i].data), m_pieces[i].size);
        m_isJoined = true;
    }
    return reinterpret_cast<const uint8_t*>(m_joined.data());
}

size_t PiecedPacket::Pieces(PacketPiece pieces[kMaxPacketPieces]) const
{
    for (size_t i = 0; i < m_count; ++i)
        pieces[i] = m_pieces[i];
    return m_count;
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
