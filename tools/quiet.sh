# Sourced by ./test.sh and ./run.sh: run_quiet COMMAND... runs a command with its output
# kept aside, and shows the output and stops the script only when the command fails. The
# output goes to the file $log, removed when the script exits.
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_quiet() {
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "$(basename "$0"): failed: $*" >&2
    exit 1
  fi
}
