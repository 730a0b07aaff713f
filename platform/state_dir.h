#pragma once
// The state directory: the one folder that holds everything the agent writes (the registry
// store, pipes, record sets, logs, certificate stores).
#include <string>

namespace Platform {

// The state directory, created (mode 0700) on first use. Chosen, in order: the folder set
// with SetStateDirectory (the host's "--state DIR"), the environment variable
// AGENT_STATE_DIR, $XDG_STATE_HOME/vornite-agent, ~/.local/state/vornite-agent.
std::string StateDirectory();

// Sets the state directory before anything uses it. Later calls change it for later users
// (tests give each case a fresh folder).
void SetStateDirectory(const std::string& path);

// A path inside the state directory, its parent folders created.
std::string StatePath(const std::string& relative);

}  // namespace Platform
