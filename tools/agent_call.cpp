// agent-call: one call of a component's method of the agent, over its local pipe, as the
// user who runs it.
//
//   agent-call [--state DIR] [--timeout SECONDS] COMPONENT METHOD [NAME=VALUE...]
//   agent-call --list [COMPONENT]
//   agent-call --help
//
// COMPONENT is the component's number, METHOD its method's name or number; the arguments
// and how values are given are in kUsage below, the methods and their arguments in
// tools/agent_call_table.cpp. The request goes through the binding's access point, as a
// management console's does: the agent serves it under the identity the kernel gives for
// the pipe. The reply's out-arguments are printed one per line ("NAME: TEXT"); a failed
// call prints its error chain, each error's code and text, on standard error.
//
// Exit status: 0 the call succeeded; 1 it was answered with an error; 2 no agent answered
// (no state directory, nobody listening, no reply within the time-out); 64 wrong usage (an
// unknown component or method, a malformed argument, a file that cannot be read).
#include "binding/access_point.h"
#include "binding/local_access_point.h"
#include "common/error.h"
#include "common/module_startup.h"
#include "common/resource_file.h"
#include "common/setting_seconds.h"
#include "common/text.h"
#include "platform/state_dir.h"
#include "tools/agent_call_request.h"
#include "tools/agent_call_table.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kExitFailed = 1;
const int kExitNoAgent = 2;
const int kExitUsage = 64;

// The service kind of this agent, whose local pipe the call takes.
const uint32_t kAgentKind = 35;
const uint32_t kDefaultTimeoutSeconds = 600;

const char kUsage[] =
    "usage: agent-call [--state DIR] [--timeout SECONDS] COMPONENT METHOD [NAME=VALUE...]\n"
    "       agent-call --list [COMPONENT]\n"
    "       agent-call --help\n"
    "\n"
    "Calls one method of the agent on its local pipe as the user who runs it, and prints the\n"
    "reply's out-arguments, one \"NAME: TEXT\" per line, or the error chain of a failed call.\n"
    "COMPONENT is a number, METHOD a name or number (--list shows them and their arguments).\n"
    "The state directory is DIR, else $AGENT_STATE_DIR, else the agent's default. A call that\n"
    "has no reply after SECONDS (600 unless given, at most 86400) is given up.\n"
    "\n"
    "Values, by the argument's kind:\n"
    "  text      as given (UTF-8); @FILE for the file's text without its last line end,\n"
    "            @@TEXT for a text that begins with @\n"
    "  number    decimal, or hexadecimal after 0x\n"
    "  bool      0 or 1, false or true\n"
    "  guid      xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, braces allowed\n"
    "  list      items separated by commas\n"
    "  bytes     @FILE: the file's bytes\n"
    "  credentials  NAME.UserName=USER NAME.Password=TEXT (or @FILE)\n"
    "  target    the machine of a remote launch: NAME.Address=HOST:PORT, and to log on with a\n"
    "            password NAME.UserName=USER NAME.Password=@FILE, or with a client certificate\n"
    "            NAME.Certificate=@CERT.der NAME.Key=@KEY.der [NAME.Chain=@CA.der...];\n"
    "            NAME.ServiceID=35 unless given\n"
    "  script    a call to record: NAME=COMPONENT/METHOD and its arguments NAME.ARG=VALUE\n"
    "Arguments left out reach the method as their empty values.\n"
    "\n"
    "Examples (docs: the README, \"Letting one agent reach another\"):\n"
    "  agent-call 198 GetConnectedUserInfo\n"
    "  openssl x509 -in T_STATE/certificate/agent.pem -outform DER -out t.der\n"
    "  agent-call --state L_STATE 205 AddTrustedCertificate address=192.0.2.7 serviceID=35 \\\n"
    "      certificate=@t.der\n"
    "  agent-call --state L_STATE 219 RemoteLaunch target.Address=192.0.2.7:9876 \\\n"
    "      target.UserName=backup target.Password=@password.txt \\\n"
    "      script=167/Execute script.command=/usr/bin/touch script.arguments=/tmp/launched\n"
    "  agent-call --state L_STATE 219 RemoteLaunch target.Address=192.0.2.7:9876 \\\n"
    "      target.Certificate=@l-client.der target.Key=@l-client-key.der \\\n"
    "      script=167/Execute script.command=/usr/bin/touch script.arguments=/tmp/launched\n"
    "\n"
    "Exit status: 0 done, 1 the call failed, 2 no agent answered, 64 wrong usage.\n";

int Usage(const std::string& why = std::string())
{
    if (!why.empty())
        std::fprintf(stderr, "agent-call: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Each error of the chain on a line of its own, indented.
void PrintChain(const Common::Error& error)
{
    const std::string chain = Common::WideToUtf8(Common::ErrorLongText(error));
    size_t start = 0;
    while (start <= chain.size()) {
        const size_t end = chain.find('\n', start);
        std::fprintf(stderr, "  %s\n", chain.substr(start, end == std::string::npos ? end : end - start).c_str());
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

const char* KindName(AgentCall::Kind kind)
{
    switch (kind) {
    case AgentCall::Kind::kText: return "text";
    case AgentCall::Kind::kU32:
    case AgentCall::Kind::kI32:
    case AgentCall::Kind::kU64: return "number";
    case AgentCall::Kind::kBool: return "bool";
    case AgentCall::Kind::kGuid: return "guid";
    case AgentCall::Kind::kGuidList: return "list of guids";
    case AgentCall::Kind::kU32List: return "list of numbers";
    case AgentCall::Kind::kBytes: return "bytes";
    case AgentCall::Kind::kCredentials: return "credentials";
    case AgentCall::Kind::kTarget: return "target";
    case AgentCall::Kind::kScript: return "script";
    case AgentCall::Kind::kRecord: return "record";
    }
    return "";
}

int List(const std::string& only)
{
    for (const AgentCall::Component& c : AgentCall::Components()) {
        if (!only.empty() && std::to_string(c.number) != only)
            continue;
        std::printf("%u %s\n", c.number, c.name);
        for (const AgentCall::Method& m : c.methods) {
            std::printf("  %u %s", m.number, m.name);
            for (const AgentCall::Argument& a : m.arguments)
                std::printf(" %s (%s%s)", a.name, a.IsIn() ? (a.IsOut() ? "in-out " : "") : "out ", KindName(a.kind));
            std::printf("\n");
        }
        if (!only.empty())
            return 0;
    }
    if (!only.empty())
        return Usage("unknown component '" + only + "'");
    return 0;
}

// The catalogue of the agent's texts, for the errors of a reply: from the bundle that
// AGENT_RESOURCE_BUNDLE names, else from the module beside the host (bin/libagent.so next
// to this program's folder). Without it an error shows its code alone.
void LoadCatalogue()
{
    const char* named = std::getenv("AGENT_RESOURCE_BUNDLE");
    if (!named || !*named) {
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return;
        self[n] = '\0';
        const std::filesystem::path module = std::filesystem::path(self).parent_path().parent_path() / "bin/libagent.so";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(module, ec))
            return;
        Common::ResourceFile::SetBundlePath(module.string());
    }
    Common::ModuleStartup::LoadCatalogueFromBundle();
}

// Runs the call on a thread of its own and waits for it at most `timeoutMs`: a call without
// a reply by then ends the process, its thread still waiting on the access point.
Common::Error SubmitWithin(Binding::AccessPoint& point, std::unique_ptr<Binding::Request> request, uint32_t timeoutMs,
                           const std::string& what)
{
    Common::Error result;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread caller([&] {
        Common::Error e;
        Binding::Detail::SubmitRequest(e, point, std::move(request));
        std::lock_guard<std::mutex> hold(lock);
        result = e;
        done = true;
        ended.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    if (!ended.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return done; })) {
        std::fprintf(stderr, "agent-call: %s: no reply within %u s\n", what.c_str(), timeoutMs / 1000);
        std::fflush(nullptr);
        std::_Exit(kExitNoAgent);
    }
    hold.unlock();
    caller.join();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--list")
        return args.size() <= 2 ? List(args.size() == 2 ? args[1] : std::string()) : Usage();

    std::string state;
    uint32_t timeoutMs = Common::SettingSecondsToMs(kDefaultTimeoutSeconds);
    size_t at = 0;
    for (; at < args.size() && args[at].rfind("--", 0) == 0; at += 2) {
        if (at + 1 >= args.size())
            return Usage(args[at] + " needs a value");
        if (args[at] == "--state") {
            state = args[at + 1];
        } else if (args[at] == "--timeout") {
            const std::string& value = args[at + 1];
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage("--timeout takes a number of seconds, not '" + value + "'");
            timeoutMs = Common::SettingSecondsToMs(static_cast<uint32_t>(std::stoul(value)));
        } else {
            return Usage("unknown option " + args[at]);
        }
    }
    if (args.size() - at < 2)
        return Usage("COMPONENT and METHOD are needed");

    AgentCall::Call call;
    try {
        call = AgentCall::MakeCall(args[at], args[at + 1], std::vector<std::string>(args.begin() + at + 2, args.end()));
    } catch (const AgentCall::UsageError& e) {
        std::fprintf(stderr, "agent-call: %s\n", e.what());
        return kExitUsage;
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "agent-call: the request cannot be made:\n");
        PrintChain(e);
        return kExitUsage;
    }

    if (!state.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(state, ec)) {
            std::fprintf(stderr, "agent-call: no state directory %s\n", state.c_str());
            return kExitNoAgent;
        }
        Platform::SetStateDirectory(state);
    }
    LoadCatalogue();

    const std::string what = AgentCall::Describe(*call.component, *call.method);
    std::unique_ptr<Binding::AccessPoint> point;
    const Common::Error connected = Binding::CreateLocalAccessPoint(kAgentKind, nullptr, point);
    if (connected.IsFailure()) {
        std::fprintf(stderr, "agent-call: no agent answers on %s/pipe/local_add_qrv_pipe:\n",
                     Platform::StateDirectory().c_str());
        PrintChain(connected);
        return kExitNoAgent;
    }
    const Common::Error result = SubmitWithin(*point, std::move(call.request), timeoutMs, what);
    if (result.IsFailure()) {
        std::fprintf(stderr, "agent-call: %s failed:\n", what.c_str());
        PrintChain(result);
        return kExitFailed;
    }
    for (const std::string& line : *call.output)
        std::printf("%s\n", line.c_str());
    return 0;
}
