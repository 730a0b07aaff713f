#pragma once
// MachineNotify::MachineReporter (datasync/machine_bleat.h): delivers a machine's identifier
// and description to a management server over a direct connection and returns the server's
// answer. MachineNotify::MachineReporterProxy does it with one message of the connect-time message
// connection (docs/formats.md, "Machine report"):
//
//   report  u32 frame length 8+A+B, u16 1001, u16 4+A+B, u16 A, u16 B, packet A (the
//           identifier as GUID text in "SerializedObject"), packet B (the MachineInfo in
//           "SerializedObject"); both XML packets with the declaration, on one line
//   answer  u32 frame length, u16 1001, u16 M, u16 N with N+2 = M, then N bytes: an XML
//           packet whose "SerializedObject" holds the server's Common::Error (Base64)
//
// A report whose packets do not fit the 16-bit lengths is refused before a byte is sent; the
// answer is awaited for a bounded time (30 s unless set). Any answer other than the one laid
// out above gives 0x910002 (catalogue text 821).
#include "connectivity/message_connection.h"
#include "core/records/machine_manager.h"
#include "datasync/machine_bleat.h"
#include "network/stream_socket.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MachineNotify {

// The message code of a report and its answer.
constexpr uint16_t kReportMessage = 1001;

// Opens the stream of a report to the computer that the address names; null when none.
typedef boost::function<std::unique_ptr<Network::StreamSocket>(const std::string& address)> ReportStreamOpener;

// The connector's way: the computer found through the network computer browser, its
// service 0x8025 at version 1 opened with the default client authentication (connection,
// negotiation and authentication in one).
std::unique_ptr<Network::StreamSocket> OpenReportStream(const std::string& address);

struct ReporterSettings {
    ReportStreamOpener opener;  // empty: OpenReportStream
    uint32_t answerTimeoutMs = 30000;
};

class MachineReporterProxy : public MachineReporter {
public:
    // Connects; throws Common::Error 0x910001 (catalogue text 470) when no connection results.
    explicit MachineReporterProxy(const std::string& address, const ReporterSettings& settings = ReporterSettings());
    ~MachineReporterProxy() override;

    Common::Error Report(const Common::GUID& id, const MachineManagement::MachineInfo& info) override;

private:
    std::unique_ptr<Connectivity::MessageConnection> m_connection;
    uint32_t m_answerTimeoutMs;
};

// The body of a report message (after its code and length): u16 A, u16 B and the packets.
// False, and nothing built, when a packet or the body does not fit its 16-bit length.
bool BuildReportBody(const std::vector<uint8_t>& id, const std::vector<uint8_t>& info, std::vector<uint8_t>& body);
// The answer packet of a received message: its N bytes when the code is 1001, the body
// holds at least 2 bytes and N+2 is the body length; false otherwise.
bool ReadReportAnswer(uint16_t code, const uint8_t* body, size_t size, std::vector<uint8_t>& packet);
// The server's result from an answer packet: 0x910002 for an empty packet, the packet's
// "SerializedObject" otherwise, or the reader's error when it cannot be read.
Common::Error ReadAnswerResult(const std::vector<uint8_t>& packet);

}  // namespace MachineNotify
