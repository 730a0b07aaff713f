#include "platform/environment.h"

#include "platform/system_error.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace Platform {

bool GetEnvironmentVariable(const std::string& name, std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    const char* v = std::getenv(name.c_str());
    if (!v)
        return false;
    value = v;
    return true;
}

bool HostName(std::string& name)
{
    char buf[HOST_NAME_MAX + 2] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    name = buf;
    return true;
}

std::string ProfilesDirectoryFrom(const std::string& useraddDefaults)
{
    std::ifstream in(useraddDefaults);
    std::string line;
    std::string home;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 5, "HOME=") != 0)
            continue;
        std::string value = line.substr(start + 5);
        size_t end = value.find_last_not_of(" \t\r");
        value = end == std::string::npos ? std::string() : value.substr(0, end + 1);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (!value.empty() && value[0] == '/')
            home = value;
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home.empty() ? std::string("/home") : home;
}

std::string ProfilesDirectory() { return ProfilesDirectoryFrom("/etc/default/useradd"); }

}  // namespace Platform
