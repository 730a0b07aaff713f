#include "platform/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace Platform {

namespace {

std::mutex g_lock;
std::string g_dir;

void MakeDirs(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}

std::string DefaultDir()
{
    if (const char* env = std::getenv("AGENT_STATE_DIR"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/vornite-agent";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/vornite-agent";
}

}  // namespace

std::string StateDirectory()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_dir.empty()) {
        g_dir = DefaultDir();
        while (g_dir.size() > 1 && g_dir.back() == '/')
            g_dir.pop_back();
        MakeDirs(g_dir);
    }
    return g_dir;
}

void SetStateDirectory(const std::string& path)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_dir = path;
    while (g_dir.size() > 1 && g_dir.back() == '/')
        g_dir.pop_back();
    MakeDirs(g_dir);
}

std::string StatePath(const std::string& relative)
{
    std::string full = StateDirectory() + "/" + relative;
    size_t slash = full.rfind('/');
    if (slash != std::string::npos && slash > 0)
        MakeDirs(full.substr(0, slash));
    return full;
}

}  // namespace Platform
