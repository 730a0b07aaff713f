#pragma once
// The process environment and facts about the machine: environment variables, the
// computer's name, the folder of user profiles.
#include <string>

namespace Platform {

// The value of an environment variable; false when it is not set.
bool GetEnvironmentVariable(const std::string& name, std::string& value);

// The computer's host name (gethostname); false with the error set on failure.
bool HostName(std::string& name);

// The folder that holds the users' home folders: the HOME setting that useradd creates
// homes under (/etc/default/useradd), else "/home".
std::string ProfilesDirectory();
// The same with the settings file named (for tests).
std::string ProfilesDirectoryFrom(const std::string& useraddDefaults);

}  // namespace Platform
