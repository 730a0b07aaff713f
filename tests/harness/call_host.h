#pragma once
// The real host with the call test module (component 990) on a fresh state directory, as
// the call tests, the load test and the call benchmark need it: a TCP port of its own for
// the acceptor, the test process's state directory set to the host's (so that its local
// pipe and registry store are the host's), and optionally a copy of the module whose
// resource file the test changed. Every wait is bounded. Tests and benchmarks only.
#include "common/registry.h"
#include "common/testing/temp_dir.h"
#include "platform/state_dir.h"
#include "platform/testing/tcp_ports.h"
#include "tests/harness/host_paths.h"
#include "tests/harness/host_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace EndToEnd {

using PlatformTesting::FreeTcpPort;

class CallHost {
public:
    // Makes the state directory (not the host) and sets the agent's TCP port in its store.
    // `makeState`, when given, makes the state folder first (a file system of the test's own
    // there, say); false from it fails the preparation.
    bool Prepare(const std::function<bool(const std::string& state)>& makeState = nullptr)
    {
        if (!m_dir.Make("call-host-"))
            return false;
        m_state = m_dir.Path() + "/state";
        if (makeState && !makeState(m_state))
            return false;
        Platform::SetStateDirectory(m_state);
        m_port = FreeTcpPort();
        return m_port != 0 && Common::WriteRegValue(Common::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vornite\\Network", 0,
                                                    u"ServerTCPPort", Common::RegVariant(uint32_t(m_port)))
                                  .IsSuccess();
    }

    // A copy of the call module (or of `module`) in a folder of the test's own whose
    // resource file has the given values in place of the shipped ones (the
    // operational-context bridge beside it).
    bool UseResourceValues(const std::map<std::string, std::string>& values, const std::string& module = CallModule())
    {
        std::string source = ReadFile(std::string(AGENT_SOURCE_RESOURCES) + "/resource.xml");
        for (const auto& v : values) {
            const std::string open = "<value key=\"" + v.first + "\">";
            size_t at = source.find(open);
            if (at == std::string::npos)
                return false;
            size_t end = source.find("</value>", at);
            source.replace(at + open.size(), end - at - open.size(), v.second);
        }
        const std::string xml = m_dir.Path() + "/resource.xml", bxml = m_dir.Path() + "/resource.bxml";
        std::ofstream(xml) << source;
        CopyModule(module);
        const std::string bundle = BundleDirectory();
        return std::system((ResourceCompiler() + " " + xml + " " + bxml).c_str()) == 0 &&
               std::system((BundleTool() + " " + m_module + " catalogue.bin=" + bundle + "/catalogue.bin resource.xml=" +
                            bxml)
                               .c_str()) == 0;
    }

    // A copy of the module in a folder of the test's own (the operational-context bridge
    // beside it), with `plugin` beside it as the component plugin libHullBundleEx.so.
    void UseModuleWithPlugin(const std::string& module, const std::string& plugin)
    {
        UseModuleWith(module, {{"libHullBundleEx.so", plugin}});
    }

    // A copy of the module in a folder of the test's own (the operational-context bridge
    // beside it), with each file of `beside` (name there -> file to copy) next to it, mode
    // 0644.
    void UseModuleWith(const std::string& module, const std::map<std::string, std::string>& beside)
    {
        const std::string folder = CopyModule(module);
        for (const auto& file : beside) {
            std::filesystem::copy_file(file.second, folder + "/" + file.first);
            ::chmod((folder + "/" + file.first).c_str(), 0644);
        }
    }

    // The host loads this module in place of the call module (the agent's own module, for
    // tests that need no test component).
    void UseModule(const std::string& module) { m_module = module; }

    // Starts the host and waits for the service's start line.
    bool Start(const std::map<std::string, std::string>& environment = {})
    {
        HostOptions options;
        options.module = m_module.empty() ? CallModule() : m_module;
        options.stateOption = m_state;
        options.environment = environment;
        return host.Start(options) && host.WaitForLine("QRV Bundle started.");
    }
    // Waits (bounded) until the acceptor takes TCP connections on the agent's port.
    bool WaitForAcceptor(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(m_port);
            const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            if (connected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // SIGTERM, and the exit status (-1 when it did not end in time).
    int Stop()
    {
        host.Signal(SIGTERM);
        return host.WaitForExit();
    }

    const std::string& State() const { return m_state; }
    // The module the host loads.
    std::string Module() const { return m_module.empty() ? CallModule() : m_module; }
    uint16_t Port() const { return m_port; }
    HostProcess host;

private:
    // Copies the module and the bridge beside it into the test's module folder, which the
    // host then loads from; the folder.
    std::string CopyModule(const std::string& module)
    {
        const std::string folder = m_dir.Path() + "/module";
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        m_module = folder + "/" + std::filesystem::path(module).filename().string();
        const std::string modules = std::filesystem::path(module).parent_path().string();
        std::filesystem::copy_file(module, m_module);
        std::filesystem::copy_file(modules + "/libopctx_bridge.so", folder + "/libopctx_bridge.so");
        return folder;
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    CommonTesting::TempDir m_dir;
    std::string m_state;
    std::string m_module;
    uint16_t m_port = 0;
};

}  // namespace EndToEnd
