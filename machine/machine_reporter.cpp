#include "machine/machine_reporter.h"

#include "connectivity/computer_browser.h"
#include "connectivity/stream_deadline.h"
#include "machine/machine_error.h"
#include "machine/machine_records.h"
#include "network/ssl/client_auth.h"
#include "serialization/xml/xml_packet.h"

namespace MachineNotify {

namespace {

const uint64_t kSiteNoConnection = 0x0091011100000011ull;
const uint64_t kSiteInvalidData = 0x0091011100000012ull;
const uint64_t kSiteTooLarge = 0x0091011100000013ull;

// The service of a report and its one version.
const uint16_t kReportService = 0x8025;
const uint16_t kReportVersion = 1;

const char kSerializedObject[] = "SerializedObject";

// The largest message body; the frame adds its length word.
const size_t kMaxBody = Connectivity::MessageConnection::kMaxBody;

Common::Error InvalidData(uint64_t site)
{
    return Common::Error::FromCatalogue(site, MachineManagement::ErrorCode::kReportInvalidData,
                                        MachineManagement::ErrorCode::kTextReportInvalidData);
}

template <class F>
std::vector<uint8_t> Pack(F write)
{
    std::unique_ptr<Serialization::Serializer> s =
        Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration | Serialization::kXmlNoIndent);
    write(*s);
    return s->GetOutput();
}

void PutU16(std::vector<uint8_t>& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

std::unique_ptr<Network::StreamSocket> OpenReportStream(const std::string& address)
{
    boost::shared_ptr<Connectivity::ComputerBrowser> browser = Connectivity::CreateComputerBrowser();
    if (!browser)
        return nullptr;
    std::unique_ptr<Connectivity::ComputerIdentifier> computer = browser->FindComputer(address, 0);
    if (!computer)
        return nullptr;
    uint16_t version = 0;
    return computer->OpenService(kReportService, kReportVersion, kReportVersion, version,
                                 Network::GetDefaultClientAuthHandler(), nullptr);
}

MachineReporterProxy::MachineReporterProxy(const std::string& address, const ReporterSettings& settings)
    : m_answerTimeoutMs(settings.answerTimeoutMs)
{
    std::unique_ptr<Network::StreamSocket> stream =
        settings.opener ? settings.opener(address) : OpenReportStream(address);
    if (!stream)
        throw Common::Error::FromCatalogue(kSiteNoConnection, MachineManagement::ErrorCode::kReportNoConnection,
                                           MachineManagement::ErrorCode::kTextReportNoConnection);
    // An answer frame may carry the largest body.
    m_connection.reset(new Connectivity::MessageConnection(
        std::move(stream), Connectivity::MessageConnection::kHeaderSize + kMaxBody));
}

MachineReporterProxy::~MachineReporterProxy() = default;

bool BuildReportBody(const std::vector<uint8_t>& id, const std::vector<uint8_t>& info, std::vector<uint8_t>& body)
{
    // The frame's own header is 4 bytes of code and length; the body its two lengths and
    // the packets.
    if (id.size() > kMaxBody || info.size() > kMaxBody || 4 + id.size() + info.size() > kMaxBody)
        return false;
    body.clear();
    body.reserve(4 + id.size() + info.size());
    PutU16(body, id.size());
    PutU16(body, info.size());
    body.insert(body.end(), id.begin(), id.end());
    body.insert(body.end(), info.begin(), info.end());
    return true;
}

bool ReadReportAnswer(uint16_t code, const uint8_t* body, size_t size, std::vector<uint8_t>& packet)
{
    packet.clear();
    if (code != kReportMessage || size < 2)
        return false;
    const size_t n = static_cast<size_t>(body[0]) | (static_cast<size_t>(body[1]) << 8);
    if (n + 2 != size)
        return false;
    packet.assign(body + 2, body + size);
    return true;
}

Common::Error ReadAnswerResult(const std::vector<uint8_t>& packet)
{
    if (packet.empty())
        return InvalidData(kSiteInvalidData);
    try {
        std::unique_ptr<Serialization::Deserializer> d =
            Serialization::CreateXMLPacketDeserializer(packet.data(), static_cast<uint32_t>(packet.size()), 0);
        Common::Error answer;
        d->Read(kSerializedObject, answer);
        return answer;
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error MachineReporterProxy::Report(const Common::GUID& id, const MachineManagement::MachineInfo& info)
{
    std::vector<uint8_t> body;
    try {
        const std::vector<uint8_t> idPacket = Pack([&](Serialization::Serializer& s) { s.Write(kSerializedObject, id); });
        const std::vector<uint8_t> infoPacket = Pack([&](Serialization::Serializer& s) {
            Serialization::SaveField(s, kSerializedObject, info);
        });
        // The 16-bit lengths cannot carry more: refused whole, never cut.
        if (!BuildReportBody(idPacket, infoPacket, body))
            return InvalidData(kSiteTooLarge);
    } catch (const Common::Error& e) {
        return e;
    }

    std::vector<uint8_t> packet;
    {
        Connectivity::StreamDeadline deadline(m_answerTimeoutMs);
        deadline.Watch(m_connection->Socket());
        if (m_connection->SendCoded(kReportMessage, body.data(), body.size())) {
            uint16_t code = 0;
            Connectivity::NegotiationBuffer answer;
            if (m_connection->ReceiveMessage(code, answer))
                ReadReportAnswer(code, answer.Body(), answer.size, packet);
        }
        deadline.Cancel();
    }
    return ReadAnswerResult(packet);
}

}  // namespace MachineNotify
