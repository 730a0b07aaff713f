// What a real trap receiver reads of the tracer's traps: snmptrapd, started here on a
// loopback port, prints each trap it accepts (community, then every variable with numeric
// names and strings in hex), and the test compares that with what it sent.
#include "events/snmp/snmp_tracer.h"

#include "common/testing/files.h"
#include "common/testing/temp_dir.h"
#include "events/snmp/testing/station.h"
#include "network/test_helpers.h"
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using SnmpTesting::Bytes;

// One trap as snmptrapd printed it: its security line and its variables by numeric name.
struct PrintedTrap {
    std::string security;
    std::map<std::string, std::string> values;
};

// Splits the output of the format "TRAP %P", the variables one per line (a long hex
// string goes on over several lines), "END".
std::vector<PrintedTrap> ParseOutput(const std::string& output)
{
    std::vector<PrintedTrap> traps;
    std::istringstream in(output);
    std::string line, name;
    bool open = false;
    while (std::getline(in, line)) {
        if (line.rfind("TRAP ", 0) == 0) {
            traps.push_back(PrintedTrap{line.substr(5), {}});
            open = true;
            name.clear();
        } else if (line == "END") {
            open = false;
        } else if (open && !line.empty() && line[0] == '.') {
            size_t eq = line.find(" = ");
            name = line.substr(0, eq);
            traps.back().values[name] = eq == std::string::npos ? "" : line.substr(eq + 3);
        } else if (open && !name.empty()) {
            traps.back().values[name] += line;
        }
    }
    return traps;
}

// The bytes of a printed "Hex-STRING: 45 30 ..." value.
Bytes HexBytes(const std::string& value)
{
    const std::string kType = "Hex-STRING: ";
    Bytes out;
    if (value.rfind(kType, 0) != 0)
        return out;
    std::istringstream in(value.substr(kType.size()));
    std::string pair;
    while (in >> pair)
        out.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    return out;
}

Bytes Utf8(const std::string& text) { return Bytes(text.begin(), text.end()); }

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(SnmpTrapReceiver, ReadsWhatTheTracerSends)
{
    const std::string program = Platform::FindProgram("snmptrapd", {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    ASSERT_FALSE(program.empty()) << "snmptrapd is missing (tools/install-deps installs it)";

    CommonTesting::TempDir dir("snmptrapd-");
    ASSERT_TRUE(dir.Made());
    const std::string conf = dir.Path() + "/snmptrapd.conf";
    const std::string out = dir.Path() + "/out";
    const std::string pidFile = dir.Path() + "/pid";
    CommonTesting::WriteFile(conf, "disableAuthorization yes\n"
                                   "format2 TRAP %P\\n%V\\n%v\\nEND\\n\n");
    uint16_t port = 0;
    {
        SnmpTesting::Station probe;  // a free port, given back for snmptrapd to take
        ASSERT_TRUE(probe.Open());
        port = probe.Port();
    }
    // -m "": no MIB files are read, names stay numeric anyway (-On) and strings are hex (-Ox).
    NetworkTest::Child receiver({program, "-f", "-C", "-c", conf, "-Lo", "-On", "-Ox", "-m", "", "-p", pidFile,
                                 "udp:127.0.0.1:" + std::to_string(port)},
                                {{"SNMP_PERSISTENT_DIR", dir.Path()}}, "", out);
    ASSERT_GT(receiver.Pid(), 0);
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return CommonTesting::ReadFile(out).find("NET-SNMP version") != std::string::npos; }))
        << CommonTesting::ReadFile(out);

    Processor::AutoRef<snmp::SnmpTracer> tracer = snmp::CreateSnmpTracer(1, 100, u"127.0.0.1");
    tracer->SetCommunity(u"public");
    tracer->SetPort(port);
    const std::string longText(190, 'x');
    tracer->Trace(4, 0x84, 0x0a, u"Queue <b>empty</b>");
    tracer->Trace(4, 0x84, 0x0a, std::u16string(longText.begin(), longText.end()));
    const bool both = NetworkTest::WaitFor([&] { return Count(CommonTesting::ReadFile(out), "\nEND\n") == 2; });

    // Stopped by its own process id, as it wrote it.
    const std::string pid = CommonTesting::ReadFile(pidFile);
    EXPECT_EQ(std::atoi(pid.c_str()), receiver.Pid());
    ::kill(receiver.Pid(), SIGTERM);
    EXPECT_EQ(receiver.Wait(10000), 0);

    const std::string output = CommonTesting::ReadFile(out);
    ASSERT_TRUE(both) << output;
    std::vector<PrintedTrap> traps = ParseOutput(output);
    ASSERT_EQ(traps.size(), 2u) << output;
    const std::string messages[] = {"E0084000A:Queue empty", "E0084000A:" + longText};
    for (size_t i = 0; i < 2; ++i) {
        const PrintedTrap& t = traps[i];
        EXPECT_EQ(t.security, "TRAP2, SNMP v2c, community public");
        EXPECT_EQ(t.values.size(), 4u);
        EXPECT_EQ(t.values.at(".1.3.6.1.2.1.1.3.0"), "Timeticks: (0) 0:00:00.00");
        EXPECT_EQ(t.values.at(".1.3.6.1.6.3.1.1.4.1.0"), "OID: .1.3.6.1.4.1.1111.100.100.100.0");
        EXPECT_EQ(HexBytes(t.values.at(".1.3.6.1.4.1.2222.100.200.1.0")), Utf8("Ошибка"));
        EXPECT_EQ(HexBytes(t.values.at(".1.3.6.1.4.1.2222.100.200.2.0")), Utf8(messages[i])) << i;
    }
}

}  // namespace
