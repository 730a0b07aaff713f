#include "connectivity/communication/request_message.h"

#include "common/bytes.h"
#include "connectivity/connectivity_error.h"

namespace Communication {

const char kUnsupportedVersionText[] = "ERROR_UNSUPPORTED_CONNECTIVITY_VERSION";

namespace {

enum : uint64_t {
    kSiteParseVersion = 0x00AE010400000001ull,
    kSiteConvertVersion = 0x00AE010400000002ull,
    kSiteParseShort = 0x00AE010400000003ull,
};

}  // namespace

RequestMessageImpl::RequestMessageImpl() = default;

RequestMessageImpl::RequestMessageImpl(const RequestHeader& header, const void* body, uint64_t length)
    : m_componentId(header.componentId), m_methodId(header.methodId), m_interfaceVersion(header.interfaceVersion)
{
    if (!body)
        length = 0;
    Resize(static_cast<size_t>(length) + kRequestHeaderSizeV2);
    uint8_t head[kRequestHeaderSizeV2];
    Common::SetU32(head, m_componentId);
    Common::SetU32(head + 4, m_methodId);
    Common::SetU64(head + 8, m_interfaceVersion);
    m_header = Append(head, sizeof head);
    Append(body, static_cast<size_t>(length));
    m_body.Set(m_header + kRequestHeaderSizeV2, length);
    m_whole.Set(m_header, Position());
    m_version = 2;
}

void RequestMessageImpl::Parse(Common::Error& result, const Connectivity::Packet& packet, uint8_t version)
{
    const uint8_t* p = packet.Data();
    const uint64_t length = packet.Size();
    if (version != 1 && version != 2) {
        result = Common::Error(kSiteParseVersion, ErrorCode::kUnsupportedVersion, kUnsupportedVersionText);
        return;
    }
    const size_t headerSize = version == 2 ? kRequestHeaderSizeV2 : kRequestHeaderSizeV1;
    if (length < headerSize || !p) {
        result = Common::Error(kSiteParseShort, ErrorCode::kMalformedMessage, "The request is shorter than its header");
        return;
    }
    if (version == 2) {
        Resize(static_cast<size_t>(length));
        m_header = Append(p, static_cast<size_t>(length));
        m_componentId = Common::GetU32(m_header);
        m_methodId = Common::GetU32(m_header + 4);
        m_interfaceVersion = Common::GetU64(m_header + 8);
        m_body.Set(m_header + kRequestHeaderSizeV2, length - kRequestHeaderSizeV2);
        m_whole.Set(m_header, length);
    } else {
        // 8 spare bytes in front, so that the message can take a version-2 header in place.
        Resize(static_cast<size_t>(length) + 8);
        const uint8_t spare[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        m_header = Append(spare, sizeof spare);
        uint8_t* copy = Append(p, static_cast<size_t>(length));
        m_componentId = Common::GetU32(copy);
        m_methodId = Common::GetU32(copy + 4);
        m_interfaceVersion = 1;
        m_body.Set(copy + kRequestHeaderSizeV1, length - kRequestHeaderSizeV1);
        m_whole.Set(copy, length);
    }
    m_version = version;
    result = Common::Error::NoError();
}

const Connectivity::Packet& RequestMessageImpl::ConvertMessageHeaderVersion(uint8_t version)
{
    if (version == m_version && (version == 1 || version == 2))
        return m_whole;
    if (m_version == 1 && version == 2) {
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
            Common::SetU32(m_header + 8, m_componentId);
            Common::SetU32(m_header + 12, m_methodId);
            m_whole.Set(m_header + 8, Position() - 8);
        }
        m_version = 1;
        return m_whole;
    }
    throw Common::Error(kSiteConvertVersion, ErrorCode::kUnsupportedVersion, kUnsupportedVersionText);
}

}  // namespace Communication
