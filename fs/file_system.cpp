#include "fs/file_system.h"

#include "common/installed_hook.h"
#include "common/time.h"
#include "fs/winnt_dir.h"
#include "platform/directory.h"
#include "platform/path_map.h"

#include <atomic>

namespace {

thread_local CredentialsCallback t_credentialsCallback = nullptr;
std::atomic<CredentialsCallback> g_credentialsCallback{nullptr};

thread_local OpenComputerHook t_openComputerHook = nullptr;
std::atomic<OpenComputerHook> g_openComputerHook{nullptr};

Common::InstalledHook<FileSystem::NetworkLogon> g_logon;

// The current folder, taken once per process as the directory objects are rooted there.
const std::string& ProcessFolder()
{
    static const std::string folder = [] {
        std::string path;
        if (!Platform::CurrentDirectory(path) || path.empty() || path[0] != '/')
            path = Platform::PathMap::WindowsDirectory();
        return path;
    }();
    return folder;
}

}  // namespace

std::unique_ptr<i_dir> OpenCurrentDirectory() { return std::unique_ptr<i_dir>(new winnt_dir(ProcessFolder())); }

int64_t GetCurrentTimeMs() { return Common::Time::CurrentMilliseconds(); }

CredentialsCallback SetCredentialsCallback(CredentialsCallback callback, int scope)
{
    if (scope == CREDENTIALS_CALLBACK_PROCESS)
        return g_credentialsCallback.exchange(callback);
    CredentialsCallback previous = t_credentialsCallback;
    t_credentialsCallback = callback;
    return previous;
}

CredentialsCallback GetCredentialsCallback()
{
    return t_credentialsCallback ? t_credentialsCallback : g_credentialsCallback.load();
}

OpenComputerHook SetOpenComputerHook(OpenComputerHook hook, bool processWide)
{
    if (processWide)
        return g_openComputerHook.exchange(hook);
    OpenComputerHook previous = t_openComputerHook;
    t_openComputerHook = hook;
    return previous;
}

OpenComputerHook GetOpenComputerHook() { return t_openComputerHook ? t_openComputerHook : g_openComputerHook.load(); }

namespace FileSystem {

NetworkLogon SetNetworkLogon(const NetworkLogon& logon)
{
    return g_logon.Exchange(logon);
}

NetworkLogon GetNetworkLogon()
{
    return g_logon.Get();
}

}  // namespace FileSystem
