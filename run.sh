#!/usr/bin/env bash
# Installs what is missing, builds the agent, agent-reg and agent-call (RelWithDebInfo, in build/run) and starts it in
# console mode on the default state directory ($XDG_STATE_HOME/vornite-agent, else
# ~/.local/state/vornite-agent). Ctrl+C stops it. Quiet unless something fails; arguments
# go to the host (--state DIR, --module PATH).
set -euo pipefail
cd "$(dirname "$0")"
jobs=${AGENT_JOBS:-$(nproc)}  # AGENT_JOBS lowers it when several builds share the machine

tools/install-deps run

source tools/quiet.sh

run_quiet cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGENT_TESTS=OFF
run_quiet cmake --build build/run -j "$jobs" --target agent-host agent-reg agent-call

rm -f "$log"
trap - EXIT
exec build/run/bin/agent-host "$@"
