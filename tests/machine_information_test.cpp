// Machine information served by the real host with the agent's module: the machine manager
// (145) and the service schema (221) over the agent's local pipe, and the system-information
// collector (225) running stand-in collectors under the state directory, its archives
// checked by unzip.
#include "binding/request.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/testing/test_shell.h"
#include "machine/machine_records.h"
#include "machine/sysinfo_manager.h"
#include "tests/harness/call_client.h"
#include "tests/harness/call_host.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/keeping_reply.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using Binding::Detail::MakeRequest;
using Binding::Detail::MethodDescriptor;
using EndToEnd::CallClient;

// Registry key whose values the machine's description lists as agents: the value's name comes back
// as the agent's Name and its text as the Version, so "Disk Agent" = "1.0" becomes agents[0] in
// the first test.
const std::u16string kAgentsKey = u"Software\\Vornite\\QRV\\Settings\\MachineManager\\Agents";
// Key of the collector's settings: "SystemInfoPath" names the program to run and
// "SystemInfoTimeout" bounds how long it may take.
const std::u16string kSettingsKey = u"Software\\Vornite\\PlateMarshal\\Settings";

std::string Describe(const Common::Error& e) { return Common::WideToUtf8(Common::ErrorLongText(e)); }


// Builds the descriptor of a served method by hand, so that a test can choose the interface
// version it asks for. The order is highest, lowest, selected: all three are uint64_t, so the
// compiler accepts them swapped.
MethodDescriptor Method(uint32_t component, const char* componentName, uint32_t number, const char* name,
                        uint64_t highest, uint64_t lowest, uint64_t selected)
{
    MethodDescriptor d(component, number, componentName, name, highest, lowest);
    d.SelectedVersion = selected;
    return d;
}

// Each test gets its own prepared host, which does not run until the test calls Start(). The gap
// leaves room to write registry and resource values before the host comes up.
class MachineServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_host.Prepare());
        m_host.UseModule(EndToEnd::AgentModule());
    }
    void TearDown() override
    {
        // A test that failed before its host came up has nothing to stop. For the others the host
        // must also end with status 0.
        if (m_started) {
            EXPECT_EQ(m_host.Stop(), 0) << m_host.host.Errors();
        }
        // Read after the stop, so that what a sanitizer prints while the host shuts down counts
        // too.
        EXPECT_EQ(EndToEnd::SanitizerReport(m_host.host.Errors()), "");
    }
    // A failed ASSERT_TRUE in here leaves this helper but not the test that called it, which is
    // why the tests check m_client again before they make a call.
    void Start()
    {
        ASSERT_TRUE(m_host.Start()) << m_host.host.Output() << m_host.host.Errors();
        // Set before the client connects: if the connection fails, TearDown still knows that a
        // host is running and stops it.
        m_started = true;
        Common::Error why;
        m_client = CallClient::OverLocalPipe(why);
        ASSERT_TRUE(m_client) << Describe(why);
    }
    // Calls method 2 of component 145 at the selected version, out of a declared range of 0 to 7.
    // The reply is read into `info`; `packet`, when given, gets the reply's text even for a failed
    // call, as it is copied before the error is returned.
    Common::Error GetMachineInfo(MachineManagement::MachineInfo& info, uint64_t selected, std::string* packet = nullptr)
    {
        EndToEnd::KeepingReply request(MakeRequest<MachineManagement::MachineInfo&>(
            Method(145, "MachineManager", 2, "GetMachineInfo", 7, 0, selected), {info, "info", 2}));
        Common::Error e = m_client->Call(request);
        if (packet)
            *packet = request.Packet();
        return e;
    }
    // Both arguments travel by reference: `type` carries the wanted format in and the delivered
    // one out, and `blob` receives the bytes of the collector's file.
    Common::Error Collect(SysinfoManagement::SysinfoFileType& type, std::vector<uint8_t>& blob)
    {
        std::unique_ptr<Binding::Request> request =
            MakeRequest<SysinfoManagement::SysinfoFileType&, std::vector<uint8_t>&>(
                Method(225, "SysinfoManager", 1, "CollectSysinfo", 1, 1, 1), {type, "fileType", 0}, {blob, "blob", 0});
        // The reply comes after the collector program has run, so the call is given 60 seconds of
        // its own.
        return m_client->Call(*request, std::chrono::seconds(60));
    }
    // A collector script under the state directory, named by "SystemInfoPath".
    std::string Collector(const std::string& name, const std::string& text)
    {
        // May be called while the host runs: it rewrites "SystemInfoPath", and the next collection
        // uses the new program. The table of collectors further down relies on this.
        const std::string path = m_host.State() + "/collectors/" + name;
        std::filesystem::create_directories(m_host.State() + "/collectors");
        // The temporary stream closes at the end of this statement. Linux refuses to execute a
        // file that is still open for writing, so the script has to be closed before a collection
        // starts it.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0755);
        // An EXPECT, because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kSettingsKey, 0, u"SystemInfoPath",
                                          Common::RegVariant(Common::Utf8ToWide(path)))
                        .IsSuccess());
        return path;
    }
    // The "sysinfo_" files anywhere under the state directory.
    std::vector<std::string> LeftOutputs()
    {
        std::vector<std::string> left;
        // rfind with start 0 can match at position 0 alone, so this is a "starts with" test:
        // "sysinfo_1.zip" counts, "old-sysinfo_1.zip" does not.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_host.State()))
            if (entry.path().filename().string().rfind("sysinfo_", 0) == 0)
                left.push_back(entry.path().string());
        return left;
    }

    EndToEnd::CallHost m_host;
    std::unique_ptr<CallClient> m_client;
    bool m_started = false;
};

TEST_F(MachineServed, TheMachineDescribesItselfAndItsServedInterfaces)
{
    // Set before Start(): the role checked below comes from this value.
    ASSERT_TRUE(m_host.UseResourceValues({{"components_behavior", "KTP"}}, EndToEnd::AgentModule()));
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kAgentsKey, 0, u"Disk Agent",
                                      Common::RegVariant(std::u16string(u"1.0")))
                    .IsSuccess());
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kAgentsKey, 0, u"File Agent",
                                      Common::RegVariant(std::u16string(u"2.5")))
                    .IsSuccess());
    Start();
    ASSERT_TRUE(m_client);

    MachineManagement::MachineInfo info;
    std::string packet;
    Common::Error e = GetMachineInfo(info, 3, &packet);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(info.Name, u"Unknown");
    EXPECT_EQ(info.OS.Name, u"Bart PE");
    EXPECT_EQ(info.OS.VersionMajor, 5u);
    EXPECT_EQ(info.OS.VersionMinor, 1u);
    EXPECT_EQ(info.OS.OSType, 3u);
    // Looks at the lowest bit alone; the other capability bits may have any value.
    EXPECT_EQ(info.OS.OSCaps & 1u, 1u);
    EXPECT_EQ(info.Role, MachineManagement::ROLE_SS) << "from the resource file";
    std::vector<MachineManagement::AgentInfo> agents(info.Agents.begin(), info.Agents.end());
    // The two registry values in order, then a third agent with an empty name and a version that
    // starts with "12.0.".
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_EQ(agents[0].Name, u"Disk Agent");
    EXPECT_EQ(agents[0].Version, u"1.0");
    EXPECT_EQ(agents[1].Name, u"File Agent");
    EXPECT_EQ(agents[1].Version, u"2.5");
    EXPECT_EQ(agents[2].Name, u"");
    EXPECT_EQ(Common::WideToUtf8(agents[2].Version).rfind("12.0.", 0), 0u);
    // Both positions start at size(), which means "not found". The two comparisons after the loop
    // then prove presence and order together: with 10 entries and no entry for 145, `machine`
    // stays 10, and 10 < `services` cannot hold.
    size_t machine = info.ManagerInfos.size(), services = info.ManagerInfos.size();
    for (size_t i = 0; i < info.ManagerInfos.size(); ++i) {
        if (info.ManagerInfos[i] == ServiceManagement::InterfaceInfo{145, 3, 1, 0})
            machine = i;
        if (info.ManagerInfos[i] == ServiceManagement::InterfaceInfo{221, 1, 1, 0})
            services = i;
    }
    EXPECT_LT(machine, services);
    EXPECT_LT(services, info.ManagerInfos.size());

    // The reply is a well-formed document with the version marks.
    ASSERT_FALSE(packet.empty());
    EXPECT_NE(packet.find("<OS version=\"3\">"), std::string::npos);
    TestShell::TempPath file("machine-reply.xml");
    std::ofstream(file.Path(), std::ios::binary) << packet;
    TestShell::Result lint = TestShell::RunProgram({"xmllint", "--noout", file.Path()});
    EXPECT_EQ(lint.status, 0) << lint.output;

    // Remote callers get the dispatcher's schema.
    std::vector<ServiceManagement::InterfaceInfo> schema;
    e = EndToEnd::CallServiceSchema(*m_client, schema);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    std::set<std::pair<uint32_t, uint32_t>> remote;
    for (const auto& i : schema)
        remote.insert({i.ID, i.Version});
    // Component 221 is listed at version 2 here, while the machine's own description above has it
    // at 1; 145 stands at 3 in both.
    EXPECT_TRUE(remote.count({221, 2}));
    EXPECT_TRUE(remote.count({145, 3}));

    // The interface versions: 0 is refused, 7 is served (at 3).
    EXPECT_EQ(GetMachineInfo(info, 0).FindCause(0xB9000E).Code(), 0xB9000Eu);
    EXPECT_TRUE(GetMachineInfo(info, 7).IsSuccess());
    MachineManagement::MachineData data;
    std::unique_ptr<Binding::Request> get = MakeRequest<MachineManagement::MachineData&>(
        Method(145, "MachineManager", 4, "GetMachineData", 3, 1, 3), {data, "data", 2});
    EXPECT_TRUE(m_client->Call(*get).IsSuccess());
    // The call succeeds on a fresh state directory, and the data equals a default MachineData.
    EXPECT_TRUE(data == MachineManagement::MachineData());
}

TEST_F(MachineServed, TheCollectorsArchiveComesBackWhole)
{
    Start();
    ASSERT_TRUE(m_client);
    const std::string names = m_host.State() + "/collected-names";
    // The script appends the output name it was given to "names", then zips two small files under
    // that name. Its relative paths land in the folder it runs in, and check=True turns a failed
    // zip step into a failed collector.
    Collector("collect.py", "#!/usr/bin/env python3\n"
                            "import subprocess, sys\n"
                            "open('names', 'a').write(sys.argv[1] + '\\n')\n"
                            "open('report.txt', 'w').write('memory 1 GiB\\n')\n"
                            "open('disks.txt', 'w').write('sda\\n')\n"
                            "subprocess.run([sys.executable, '-m', 'zipfile', '-c', sys.argv[1], 'report.txt', "
                            "'disks.txt'], check=True)\n");
    std::vector<std::string> outputs;
    for (SysinfoManagement::SysinfoFileType asked : {SysinfoManagement::TYPE_TEXT, SysinfoManagement::TYPE_ZIP}) {
        // A fresh copy for each round, since the call overwrites it: asked for text or for zip,
        // the answer is TYPE_ZIP.
        SysinfoManagement::SysinfoFileType type = asked;
        std::vector<uint8_t> blob;
        Common::Error e = Collect(type, blob);
        ASSERT_TRUE(e.IsSuccess()) << Describe(e);
        EXPECT_EQ(type, SysinfoManagement::TYPE_ZIP);
        TestShell::TempPath zip("sysinfo-reply.zip");
        std::ofstream(zip.Path(), std::ios::binary).write(reinterpret_cast<const char*>(blob.data()),
                                                        static_cast<std::streamsize>(blob.size()));
        // unzip -t reads each member and checks its CRC, so a cut or altered blob fails here.
        TestShell::Result test = TestShell::RunProgram({"unzip", "-t", zip.Path()});
        EXPECT_EQ(test.status, 0) << test.output;
        TestShell::Result list = TestShell::RunProgram({"unzip", "-l", zip.Path()});
        EXPECT_NE(list.output.find("report.txt"), std::string::npos) << list.output;
        EXPECT_NE(list.output.find("disks.txt"), std::string::npos) << list.output;
        // The host has removed the collector's output by the time the reply arrives.
        EXPECT_TRUE(LeftOutputs().empty());
    }
    // One line for each collection, written by the script in its own folder.
    std::ifstream in(m_host.State() + "/collectors/names");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_NE(first, second) << "two calls, two names";
    // The same prefix that LeftOutputs() searches for, which ties that check to the names really
    // handed out.
    EXPECT_NE(first.find("/sysinfo_"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 4), ".zip");
}

TEST_F(MachineServed, EveryFailedCollectionSaysWhyAndLeavesNoFile)
{
    // The lowered bound of a collector that does not end.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kSettingsKey, 0, u"SystemInfoTimeout",
                                      Common::RegVariant(uint32_t(500)))
                    .IsSuccess());
    Start();
    ASSERT_TRUE(m_client);
    // What the rows show: exit status 3 is reported as "Result" 3; a collector that ends well but
    // writes no file fails with a file error; one still running after the bound gives 259; an
    // empty file is a success of 0 bytes; and a script without a "#!" line still runs and delivers
    // the two bytes "PK".
    struct Row {
        const char* name;
        const char* script;
        int64_t result;      // the "Result" parameter; -1: none
        bool fileCause;      // the cause is an error of the file layer
        size_t blob;         // bytes of a successful collection
        bool succeeds;
    } rows[] = {
        {"exit3.sh", "#!/bin/sh\nexit 3\n", 3, false, 0, false},
        {"nofile.sh", "#!/bin/sh\nexit 0\n", -1, true, 0, false},
        {"sleeper.sh", "#!/bin/sh\nsleep 3\n", 259, false, 0, false},
        {"empty.sh", "#!/bin/sh\n: > \"$1\"\n", -1, false, 0, true},
        {"shell.bat", "printf 'PK' > \"$1\"\n", -1, false, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Collector(row.name, row.script);
        // Set anew for each row, because a successful call writes the delivered type into it.
        SysinfoManagement::SysinfoFileType type = SysinfoManagement::TYPE_TAR_BZ;
        // A failed call's reply carries no results.
        std::vector<uint8_t> blob;
        Common::Error e = Collect(type, blob);
        if (row.succeeds) {
            EXPECT_TRUE(e.IsSuccess()) << Describe(e);
            EXPECT_EQ(blob.size(), row.blob);
        } else {
            EXPECT_EQ(e.Code(), 0xE10002u) << Describe(e);
            EXPECT_TRUE(blob.empty());
            // Stays -1 when the error has no "Result" parameter, which is what the rows with -1
            // expect.
            int64_t result = -1;
            e.GetIntParameter("Result", result);
            EXPECT_EQ(result, row.result) << Describe(e);
            if (row.fileCause) {
                // The upper 16 bits of an error code name its layer, and 4 is the file layer:
                // 0x0004xxxx >> 16 == 4.
                EXPECT_EQ(e.Reason().Code() >> 16, 4u) << Describe(e);
            }
        }
        EXPECT_TRUE(LeftOutputs().empty());
    }
    // The value names no program at all: nothing runs.
    ASSERT_TRUE(Common::DeleteRegValue(Common::HKEY_LOCAL_MACHINE, kSettingsKey, 0, u"SystemInfoPath").IsSuccess());
    SysinfoManagement::SysinfoFileType type = SysinfoManagement::TYPE_ZIP;
    std::vector<uint8_t> blob;
    // The missing setting gives the same outer code as a failed collector, with a reason attached.
    Common::Error e = Collect(type, blob);
    EXPECT_EQ(e.Code(), 0xE10002u);
    EXPECT_TRUE(e.HasReason());
}

// "SystemInfoPath" in the Windows form that the file manager takes as well: drive C is the
// root, so "C:\<state>\collectors\where.sh" is the collector under the state directory,
// and it runs in its own folder. A drive that maps to no folder fails before anything runs,
// with the file layer's error as the cause.
TEST_F(MachineServed, TheCollectorMayBeNamedInWindowsForm)
{
    Start();
    ASSERT_TRUE(m_client);
    // The script records its working folder in a relative file, so "ran-in" turns up beside the
    // script if it was started there, and then writes two bytes as its output.
    const std::string linuxPath = Collector("where.sh", "#!/bin/sh\npwd > ran-in\nprintf 'PK' > \"$1\"\n");
    // Rewrites the path character by character: "/tmp/s/collectors/where.sh" becomes
    // "C:\tmp\s\collectors\where.sh". The cast widens single bytes, which suits ASCII paths.
    std::u16string windowsPath = u"C:";
    for (char c : linuxPath)
        windowsPath += c == '/' ? u'\\' : static_cast<char16_t>(c);
    // Replaces the Linux form that Collector() has just stored under the same name.
    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kSettingsKey, 0, u"SystemInfoPath",
                                      Common::RegVariant(windowsPath))
                    .IsSuccess());
    SysinfoManagement::SysinfoFileType type = SysinfoManagement::TYPE_ZIP;
    std::vector<uint8_t> blob;
    Common::Error e = Collect(type, blob);
    ASSERT_TRUE(e.IsSuccess()) << Describe(e);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "PK");
    std::ifstream in(m_host.State() + "/collectors/ran-in");
    std::string folder;
    std::getline(in, folder);
    // Both sides are made canonical, since a symbolic link in the path could make equal folders
    // look different.
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(m_host.State() + "/collectors"));
    EXPECT_TRUE(LeftOutputs().empty());

    ASSERT_TRUE(Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, kSettingsKey, 0, u"SystemInfoPath",
                                      Common::RegVariant(std::u16string(u"Q:\\Tools\\collect.exe")))
                    .IsSuccess());
    // A failed call leaves the blob as it was, so the "PK" of the first collection would otherwise
    // still be there for the last check.
    blob.clear();
    e = Collect(type, blob);
    EXPECT_EQ(e.Code(), 0xE10002u);
    EXPECT_EQ(e.Reason().Code() >> 16, 4u) << Describe(e);
    EXPECT_TRUE(blob.empty());
}

}  // namespace
