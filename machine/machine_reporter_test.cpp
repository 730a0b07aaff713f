// The machine report against a management server's end written in Python from the frame
// layout: the bytes it receives, the answers it gives, and what the reporter makes of them.
#include "machine/machine_reporter.h"

#include "common/testing/temp_dir.h"
#include "common/testing/test_catalogue.h"
#include "common/testing/test_shell.h"
#include "machine/machine_error.h"
#include "machine/machine_records.h"
#include "serialization/xml/xml_packet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace MachineNotify;

std::string Script() { return std::string(std::getenv("AGENT_SOURCE_DIR")) + "/machine/testing/report_server.py"; }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t U16(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}

// A plain TCP stream to a port of the loopback address.
std::unique_ptr<Network::StreamSocket> Loopback(uint16_t port)
{
    Network::TCPSocket tcp(Network::ParseNumericAddress("127.0.0.1", port), 5000);
    if (!tcp.IsConnected())
        return nullptr;
    return Network::CreateInterruptibleSocket(tcp.TakeDescriptor());
}

// The no-error value, or another answer, as the server's packet.
std::vector<uint8_t> AnswerPacket(const Common::Error& answer)
{
    auto s = Serialization::CreateXMLPacketSerializer(Serialization::kXmlDeclaration | Serialization::kXmlNoIndent);
    s->Write("SerializedObject", answer);
    return s->GetOutput();
}

class Server {
public:
    Server(const std::string& mode, const std::vector<uint8_t>& answer = {})
    {
        EXPECT_TRUE(m_dir.Make("report-"));
        if (!answer.empty())
            std::ofstream(m_dir.Path() + "/answer", std::ios::binary)
                .write(reinterpret_cast<const char*>(answer.data()), static_cast<std::streamsize>(answer.size()));
        m_thread = std::thread([this, mode] {
            m_result = TestShell::RunProgram({"python3", Script(), mode, m_dir.Path()});
        });
        for (int i = 0; i < 2000 && m_port == 0; ++i) {
            std::string text = ReadAll(m_dir.Path() + "/port");
            if (!text.empty())
                m_port = static_cast<uint16_t>(std::stoi(text));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(m_port, 0) << "the server did not start";
    }
    ~Server() { Finish(); }
    // Waits for the server's end (it ends once the client closed, or after its own bound).
    std::string Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        EXPECT_EQ(m_result.status, 0) << m_result.output;
        return ReadAll(m_dir.Path() + "/received");
    }
    ReporterSettings Settings(uint32_t timeoutMs = 30000)
    {
        ReporterSettings settings;
        const uint16_t port = m_port;
        settings.opener = [port](const std::string&) { return Loopback(port); };
        settings.answerTimeoutMs = timeoutMs;
        return settings;
    }

private:
    CommonTesting::TempDir m_dir;
    std::thread m_thread;
    TestShell::Result m_result;
    uint16_t m_port = 0;
};

Common::GUID SampleId()
{
    Common::GUID id;
    id.Data1 = 0xA1B2C3D4;
    id.Data4[7] = 0x5E;
    return id;
}

class MachineReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CommonTesting::LoadCatalogue(
                        {{470, u"Не удалось подключиться к серверу управления."}, {821, u"Получены недопустимые данные."}})
                        .IsSuccess());
    }
};

TEST_F(MachineReport, TheReportFrameAndASuccessfulAnswer)
{
    MachineManagement::MachineInfo info;
    info.Name = u"reported";
    Server server("answer", AnswerPacket(Common::Error()));
    {
        MachineReporterProxy proxy("server", server.Settings());
        EXPECT_TRUE(proxy.Report(SampleId(), info).IsSuccess());
    }
    const std::string got = server.Finish();
    ASSERT_GE(got.size(), 12u);
    const uint32_t a = U16(got, 8), b = U16(got, 10);
    EXPECT_EQ(U16(got, 0) | (U16(got, 2) << 16), 8 + a + b);
    EXPECT_EQ(U16(got, 4), 1001u);
    EXPECT_EQ(U16(got, 6), 4 + a + b);
    ASSERT_EQ(got.size(), 12 + a + b);
    const std::string first = got.substr(12, a), second = got.substr(12 + a, b);
    EXPECT_EQ(first,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<XML_SERIALIZER><SerializedObject>A1B2C3D4-0000-0000-"
              "0000-00000000005E</SerializedObject></XML_SERIALIZER>\r\n");
    auto d = Serialization::CreateXMLPacketDeserializer(second.data(), static_cast<uint32_t>(second.size()), 0);
    MachineManagement::MachineInfo back;
    Serialization::LoadField(*d, "SerializedObject", back);
    EXPECT_TRUE(back == info);
}

TEST_F(MachineReport, AnswersOtherThanTheLayoutAreInvalidData)
{
    const Common::Error refusal(7, 0x00B20002);
    struct Row {
        const char* mode;
        uint32_t code;
    } rows[] = {
        {"answer", 0x00B20002},  // the server's own error comes back
        {"empty", 0x910002},
        {"badlength", 0x910002},
        {"othercode", 0x910002},
    };
    for (const Row& row : rows) {
        Server server(row.mode, AnswerPacket(refusal));
        {
            MachineReporterProxy proxy("server", server.Settings());
            Common::Error e = proxy.Report(SampleId(), MachineManagement::MachineInfo());
            EXPECT_EQ(e.Code(), row.code) << row.mode;
            uint32_t text = 0;
            if (row.code == 0x910002) {
                EXPECT_TRUE(e.CatalogueNumber(text));
                EXPECT_EQ(text, 821u);
            }
        }
        server.Finish();
    }
}

TEST_F(MachineReport, ASilentServerEndsTheWaitAtTheBound)
{
    Server server("silent");
    MachineReporterProxy proxy("server", server.Settings(200));
    EXPECT_EQ(proxy.Report(SampleId(), MachineManagement::MachineInfo()).Code(), 0x910002u);
}

TEST_F(MachineReport, AnInfoTooLargeForTheLengthsIsRefusedBeforeSending)
{
    MachineManagement::MachineInfo info;
    info.ResidentialAddresses.push_back(std::u16string(70 * 1024, u'a'));
    Server server("silent");
    {
        MachineReporterProxy proxy("server", server.Settings());
        EXPECT_EQ(proxy.Report(SampleId(), info).Code(), 0x910002u);
    }
    EXPECT_EQ(server.Finish(), "") << "not a byte sent";

    std::vector<uint8_t> body;
    EXPECT_FALSE(BuildReportBody(std::vector<uint8_t>(10), std::vector<uint8_t>(65532), body));
    EXPECT_TRUE(BuildReportBody(std::vector<uint8_t>(10), std::vector<uint8_t>(65521), body));
    EXPECT_EQ(body.size(), 65535u);
}

TEST_F(MachineReport, NothingListeningFailsTheConstruction)
{
    uint16_t port = 0;
    {
        Network::TCPListener listener(Network::ParseNumericAddress("127.0.0.1", 0));
        port = listener.LocalAddress().GetPort();
    }
    ReporterSettings settings;
    settings.opener = [port](const std::string&) { return Loopback(port); };
    try {
        MachineReporterProxy proxy("127.0.0.1", settings);
        ADD_FAILURE() << "connected";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), 0x910001u);
        uint32_t text = 0;
        EXPECT_TRUE(e.CatalogueNumber(text));
        EXPECT_EQ(text, 470u);
    }
}

TEST(MachineReportAnswer, TheReaderChecksCodeAndLengths)
{
    const uint8_t body[] = {3, 0, 'a', 'b', 'c'};
    std::vector<uint8_t> packet;
    EXPECT_TRUE(ReadReportAnswer(1001, body, 5, packet));
    EXPECT_EQ(packet, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(ReadReportAnswer(1002, body, 5, packet));
    EXPECT_FALSE(ReadReportAnswer(1001, body, 4, packet));
    EXPECT_TRUE(packet.empty());
    EXPECT_FALSE(ReadReportAnswer(1001, body, 1, packet));
    EXPECT_EQ(ReadAnswerResult({}).Code(), 0x910002u);
    EXPECT_EQ(ReadAnswerResult({'x'}).Code(), 0x9c0007u);
}

}  // namespace
