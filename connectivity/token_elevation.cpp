#include "connectivity/token_elevation.h"

#include "common/event.h"
#include "common/registry.h"
#include "common/text.h"
#include "common/trace.h"
#include "connectivity/connectivity_error.h"
#include "connectivity/identity_settings.h"
#include "connectivity/security_token.h"
#include "connectivity/service_kind.h"
#include "network/handle_passing.h"
#include "network/pipe_listener.h"
#include "platform/child_process.h"
#include "platform/password_check.h"
#include "platform/state_dir.h"
#include "platform/system_error.h"

#include <boost/function.hpp>

#include <mutex>

namespace Connectivity {

const char kElevationPipeName[] = "token_elevation_pipe";
const char16_t kElevationSettingsKey[] = u"Software\\Vornite\\HarborDesk";
const char16_t kElevationApplication[] = u"ElevationApplication";
const char16_t kElevationHelper[] = u"ElevationApplicationHelper";

namespace {

enum : uint64_t {
    kSiteServiceModule = 0x00AF012200000001ull,
    kSiteNoApplication = 0x00AF012200000002ull,
    kSiteBadCommand = 0x00AF012200000003ull,
    kSiteStart = 0x00AF012200000004ull,
    kSiteTimeout = 0x00AF012200000005ull,
    kSiteNoToken = 0x00AF012200000006ull,
    kSiteNotAdministrator = 0x00AF012200000007ull,
    kSiteThrown = 0x00AF012200000008ull,
    kSiteLogon = 0x00AF012200000009ull,
    kSiteReceive = 0x00AF01220000000Aull,
};

Common::Error Elevation(uint64_t site, uint32_t win32 = 0)
{
    Common::Error e(site, ErrorCode::kElevation);
    if (win32)
        e.AttachWin32Error(win32);
    return e;
}

// Takes the identity of the first client that presents one, and ends the wait on it or on
// a failure of the listener.
class ElevateToken : public Network::PipeHandler {
public:
    void OnConnection(std::unique_ptr<Network::Pipe> pipe) override
    {
        Platform::TokenRef received;
        try {
            received = Network::ReceiveIdentity(*pipe);
        } catch (const Common::Error& e) {
            Common::Error logged(kSiteReceive, ErrorCode::kElevation, "No identity came over the elevation pipe.");
            logged.SetCause(e);
            Common::Trace::LogError(Common::Trace::kWarning, logged);
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_answered) {
                m_answered = true;
                m_token = received;
            }
        }
        m_done.Set();
    }
    void OnError(const Common::Error&) override { m_done.Set(); }

    bool Wait(uint32_t milliseconds) { return m_done.TimedWait(milliseconds); }
    Platform::TokenRef Token()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_token;
    }

private:
    Common::Event m_done{true, false};
    std::mutex m_lock;
    bool m_answered = false;
    Platform::TokenRef m_token;
};

std::u16string ReadSetting(const char16_t* name)
{
    std::u16string value;
    if (Common::ReadRegString(Common::HKEY_LOCAL_MACHINE, kElevationSettingsKey, 0, name, value).IsFailure())
        value.clear();
    return value;
}

// The application finds the pipe in the state directory, which need not be in the
// environment (the host takes it from its command line).
void WithStateDirectory(std::vector<std::string>& environment)
{
    const std::string name = "AGENT_STATE_DIR=";
    for (auto it = environment.begin(); it != environment.end();)
        it = it->compare(0, name.size(), name) == 0 ? environment.erase(it) : it + 1;
    environment.push_back(name + Platform::StateDirectory());
}

// The application's start from its registry value, as the process's own user.
Common::Error PrepareStart(const char16_t* setting, Platform::ChildStart& start)
{
    const std::u16string value = ReadSetting(setting);
    if (value.empty()) {
        Common::Error e = Elevation(kSiteNoApplication);
        e.SetParameter("name", std::u16string(setting));
        return e;
    }
    if (!SplitCommandValue(value, start.program, start.arguments)) {
        Common::Error e = Elevation(kSiteBadCommand);
        e.SetParameter("value", value);
        return e;
    }
    start.inheritEnvironment = false;
    start.environment = Platform::ProcessEnvironment();
    WithStateDirectory(start.environment);
    return Common::Error();
}

// Opens the pipe for `allowedUser`, starts the application and waits for its identity.
Common::Error RunExchange(const Platform::ChildStart& start, uint32_t allowedUser, Platform::TokenRef& token)
{
    GrantHandleDuplication();
    try {
        ElevateToken handler;
        Network::PipeListenerOptions options;
        options.onlyUser = allowedUser;
        std::unique_ptr<Network::PipeListener> listener =
            Network::CreatePipeListener(kElevationPipeName, handler, options);
        listener->Start();
        Platform::ChildProcess application;
        if (uint32_t err = application.Start(start)) {
            Common::Error e = Elevation(kSiteStart, err);
            e.SetParameter("program", Common::Utf8ToWide(start.program));
            return e;
        }
        if (!handler.Wait(ElevationTimeoutMs()))
            return Elevation(kSiteTimeout, Platform::kErrorTimeout);
        listener.reset();
        Platform::TokenRef received = handler.Token();
        if (!received)
            return Elevation(kSiteNoToken);
        WindowsToken check(received);
        bool administrator = false;
        Common::Error e = IsAdministrator(&check, administrator);
        if (e.IsFailure() || !administrator) {
            Common::Error refused = Elevation(kSiteNotAdministrator, Platform::kErrorAccessDenied);
            refused.SetParameter("uid", static_cast<int64_t>(received->uid));
            return refused;
        }
        token = received;
        return Common::Error();
    } catch (const Common::Error& cause) {
        Common::Error e = Elevation(kSiteThrown);
        e.SetCause(cause);
        return e;
    }
}

}  // namespace

bool SplitCommandValue(const std::u16string& value, std::string& program, std::vector<std::string>& arguments)
{
    program.clear();
    arguments.clear();
    if (value.empty())
        return false;
    const std::string text = Common::WideToUtf8(value);
    if (text[0] != '"') {
        program = text;
        return true;
    }
    const size_t close = text.find('"', 1);
    if (close == std::string::npos || close == 1)
        return false;
    program = text.substr(1, close - 1);
    size_t i = close + 1;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        if (end > i)
            arguments.push_back(text.substr(i, end - i));
        i = end;
    }
    return true;
}

Common::Error ElevateProcessToken(Platform::TokenRef& token)
{
    Platform::ChildStart start;
    Common::Error e = PrepareStart(kElevationApplication, start);
    if (e.IsFailure())
        return e;
    Platform::TokenRef self = Platform::ProcessToken();
    if (!self)
        return Elevation(kSiteStart, Platform::GetLastError());
    return RunExchange(start, self->uid, token);
}

Common::Error ElevateWithCredentials(const std::u16string& domain, const std::u16string& user,
                                     const std::u16string& password, Platform::TokenRef& token)
{
    // A service module never starts a program under a user's logon.
    uint32_t kind = 0;
    if (GetServiceKind(kind).IsSuccess())
        return Elevation(kSiteServiceModule);
    Platform::ChildStart start;
    Common::Error e = PrepareStart(kElevationHelper, start);
    if (e.IsFailure())
        return e;
    SecurityTokenPtr logon;
    e = LogonAccount(domain, user, password, logon);
    if (e.IsFailure()) {
        Common::Error refused = Elevation(kSiteLogon);
        refused.SetCause(e);
        return refused;
    }
    const Platform::TokenRef& account = static_cast<const WindowsToken&>(*logon).Handle();
    start.identity = account;
    start.environment = Platform::UserEnvironment(*account);
    WithStateDirectory(start.environment);
    return RunExchange(start, account->uid, token);
}

}  // namespace Connectivity
