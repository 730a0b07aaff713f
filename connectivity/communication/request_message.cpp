/*
 * Builds and reads request messages and switches them between the two header layouts without
 * moving the body. The component, method and interface version are kept as members beside the
 * bytes, so a header can be rewritten from them at any time. One form holds the message in one
 * buffer, or as a view on a packet until a conversion needs a copy; the other keeps header and
 * body in separate pieces and lists them anew through Lay after each change.
 */
#include "connectivity/communication/request_message.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

namespace Communication {

const char kUnsupportedVersionText[] = "ERROR_UNSUPPORTED_CONNECTIVITY_VERSION";

namespace {

// Refusing an unknown version gives the same code and text when parsing and when converting; the
// number tells the two apart.
enum : uint64_t {
    kSiteParseVersion = 0x00AE010400000001ull,
    kSiteConvertVersion = 0x00AE010400000002ull,
    kSiteParseShort = 0x00AE010400000003ull,
};

}  // namespace

RequestMessageImpl::RequestMessageImpl() = default;

RequestMessageImpl::RequestMessageImpl(const RequestHeader& header, const void* body, uint64_t length)
    : RequestMessageBase(header)
{
    if (!body)
        length = 0;
    Resize(static_cast<size_t>(length) + kRequestHeaderSizeV2);
    uint8_t head[kRequestHeaderSizeV2];
    Common::SetU32(head, m_componentId);
    Common::SetU32(head + 4, m_methodId);
    Common::SetU64(head + 8, m_interfaceVersion);
    // The header's address is kept because a later conversion writes the other layout there.
    m_header = Append(head, sizeof head);
    Append(body, static_cast<size_t>(length));
    m_body.Set(m_header + kRequestHeaderSizeV2, length);
    m_whole.Set(m_header, Position());
    m_version = 2;
}

// Members are assigned after both checks, so a refused packet leaves the message unchanged.
// Version 1 carries no interface version and is read as 1.
bool RequestMessageImpl::ReadHeader(Common::Error& result, const Connectivity::Packet& packet, uint8_t version)
{
    const uint8_t* p = packet.Data();
    const uint64_t length = packet.Size();
    if (version != 1 && version != 2) {
        result = Common::Error(kSiteParseVersion, ErrorCode::kUnsupportedVersion, kUnsupportedVersionText);
        return false;
    }
    const size_t headerSize = version == 2 ? kRequestHeaderSizeV2 : kRequestHeaderSizeV1;
    if (length < headerSize || !p) {
        result = Common::Error(kSiteParseShort, ErrorCode::kMalformedMessage, "The request is shorter than its header");
        return false;
    }
    m_componentId = Common::GetU32(p);
    m_methodId = Common::GetU32(p + 4);
    m_interfaceVersion = version == 2 ? Common::GetU64(p + 8) : 1;
    m_version = version;
    result = Common::Error::NoError();
    return true;
}

void RequestMessageImpl::Parse(Common::Error& result, const Connectivity::Packet& packet, uint8_t version)
{
    if (!ReadHeader(result, packet, version))
        return;
    const uint8_t* p = packet.Data();
    const uint64_t length = packet.Size();
    m_inPlace = false;
    if (version == 2) {
        Resize(static_cast<size_t>(length));
        m_header = Append(p, static_cast<size_t>(length));
        m_body.Set(m_header + kRequestHeaderSizeV2, length - kRequestHeaderSizeV2);
        m_whole.Set(m_header, length);
    } else {
        // 8 spare bytes in front, so that the message can take a version-2 header in place.
        Resize(static_cast<size_t>(length) + 8);
        const uint8_t spare[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        m_header = Append(spare, sizeof spare);
        uint8_t* copy = Append(p, static_cast<size_t>(length));
        // A 20-byte version-1 packet takes 28 bytes here: the copy starts at 8 and its 12-byte
        // body at 16, just where a version-2 header would end.
        m_body.Set(copy + kRequestHeaderSizeV1, length - kRequestHeaderSizeV1);
        m_whole.Set(copy, length);
    }
}

void RequestMessageImpl::ParseInPlace(Common::Error& result, const Connectivity::Packet& packet, uint8_t version)
{
    if (!ReadHeader(result, packet, version))
        return;
    const uint8_t* p = packet.Data();
    const uint64_t length = packet.Size();
    const size_t headerSize = version == 2 ? kRequestHeaderSizeV2 : kRequestHeaderSizeV1;
    Resize(0);
    // The old address belonged to the message's own buffer, which no longer holds this message.
    m_header = nullptr;
    m_inPlace = true;
    m_body.Set(p + headerSize, length - headerSize);
    m_whole.Set(p, length);
}

const Connectivity::Packet& RequestMessageImpl::ConvertMessageHeaderVersion(uint8_t version)
{
    // A message already in the wanted layout is returned as it is, so a view on a packet is not
    // copied for it.
    if (version == m_version && (version == 1 || version == 2))
        return m_whole;
    if (m_inPlace && (version == 1 || version == 2)) {
        // The packet is not ours to change: the message takes a copy of its own first.
        Common::Error copied;
        // Parse sets m_whole anew, so the source is handed over as a separate view. Parse also
        // clears m_inPlace and sets m_header, which the steps below write through.
        const PacketImpl view(m_whole.Data(), m_whole.Size());
        Parse(copied, view, m_version);
        if (copied.IsFailure())
            throw copied;
    }
    if (m_version == 1 && version == 2) {
        // Without a header there are no bytes to rewrite, as in an empty request; then the version
        // alone changes.
        if (m_header) {
            Common::SetU32(m_header, m_componentId);
            Common::SetU32(m_header + 4, m_methodId);
            Common::SetU64(m_header + 8, m_interfaceVersion);
            m_whole.Set(m_header, Position());
        }
        m_version = 2;
        return m_whole;
    }
    if (m_version == 2 && version == 1) {
        if (m_header) {
            // The short header goes into the last 8 bytes of the long one, directly before the
            // body. With a 10-byte body the whole goes from 26 bytes at offset 0 to 18 bytes at
            // offset 8. This overwrites the interface version in the buffer, but the member keeps
            // it for a conversion back.
            Common::SetU32(m_header + 8, m_componentId);
            Common::SetU32(m_header + 12, m_methodId);
            m_whole.Set(m_header + 8, Position() - 8);
        }
        m_version = 1;
        return m_whole;
    }
    throw Common::Error(kSiteConvertVersion, ErrorCode::kUnsupportedVersion, kUnsupportedVersionText);
}

GatheredRequestMessage::GatheredRequestMessage(const RequestHeader& header, std::vector<uint8_t> front,
                                               std::vector<uint8_t> back)
    : RequestMessageBase(header),
      m_front(std::move(front)),
      m_back(std::move(back))
{
    Lay();
}

// Must run again after any change to the version, the numbers or the two buffers, since the pieces
// hold addresses and sizes. Version 1 uses the upper half of m_header, and both layouts share the
// same body pieces.
void GatheredRequestMessage::Lay()
{
    m_body.Clear();
    m_body.Add(m_front.data(), m_front.size());
    m_body.Add(m_back.data(), m_back.size());
    m_whole.Clear();
    if (m_version == 2) {
        Common::SetU32(m_header, m_componentId);
        Common::SetU32(m_header + 4, m_methodId);
        Common::SetU64(m_header + 8, m_interfaceVersion);
        m_whole.Add(m_header, kRequestHeaderSizeV2);
    } else {
        Common::SetU32(m_header + 8, m_componentId);
        Common::SetU32(m_header + 12, m_methodId);
        m_whole.Add(m_header + 8, kRequestHeaderSizeV1);
    }
    m_whole.AddPieces(m_body);
}

const Connectivity::Packet& GatheredRequestMessage::ConvertMessageHeaderVersion(uint8_t version)
{
    // Checked before m_version changes, because Lay would treat any value other than 2 as version
    // 1.
    if (version != 1 && version != 2)
        throw Common::Error(kSiteConvertVersion, ErrorCode::kUnsupportedVersion, kUnsupportedVersionText);
    if (version != m_version) {
        m_version = version;
        Lay();
    }
    return m_whole;
}

void GatheredRequestMessage::Parse(Common::Error& result, const Connectivity::Packet& packet, uint8_t version)
{
    RequestMessageImpl read;
    read.ParseInPlace(result, packet, version);
    if (result.IsFailure())
        return;
    const Connectivity::Packet& body = read.GetBody();
    // The body is copied before any member changes, so a failed allocation leaves the message as
    // it was.
    std::vector<uint8_t> front(body.Data(), body.Data() + body.Size());
    m_componentId = read.GetComponentId();
    m_methodId = read.GetMethodId();
    m_interfaceVersion = read.GetInterfaceVersion();
    m_version = version;
    m_front.swap(front);
    // The parsed body is one run of bytes and lies wholly in m_front; old bytes left in m_back
    // would be sent after it.
    m_back.clear();
    Lay();
}

}  // namespace Communication
