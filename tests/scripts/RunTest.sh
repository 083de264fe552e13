#!/usr/bin/env bash
# scripts/run's refusals, all before it sets up or builds anything: bad arguments (status 2), a
# missing CA file, no X display and a busy port 8443 (status 1 with a message).
#   RunTest.sh REPOSITORY_ROOT
set -euo pipefail
root=$1
failures=0
expect() { # description, expected status, expected text on stderr, command...
  local description=$1 status=$2 text=$3 actual=0 error
  shift 3
  error=$("$@" 2>&1 >/dev/null) || actual=$?
  if [ "$actual" != "$status" ] || [[ "$error" != *"$text"* ]]; then
    printf 'FAILED: %s\n  expected: %s, "%s"\n  actual:   %s, "%s"\n' "$description" "$status" "$text" "$actual" "$error" >&2
    failures=$((failures + 1))
  fi
}
run() { env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@" "$root/scripts/run" "${args[@]}"; }

args=(--port 1); expect "unknown option" 2 "usage: scripts/run" run
args=(--ca /etc/hostname); expect "--ca without --backend" 2 "usage: scripts/run" run
args=(--backend https://example.invalid --ca /nonexistent/ca.pem)
expect "missing CA file" 1 "run: no such CA file: /nonexistent/ca.pem" run DISPLAY=:99
args=()
expect "no display" 1 'run: no X display: set DISPLAY (`xvfb-run -a scripts/run` runs Tovlin where nobody sees it; see the README)' run

# Port 8443 taken (by this listener, or already by something else on the machine).
coproc LISTENER { exec python3 -c '
import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", 8443)); s.listen()
    print("listening", flush=True)
except OSError:
    print("taken", flush=True)
sys.stdin.read()'; }
listener_pid=$LISTENER_PID
read -r state <&"${LISTENER[0]}"
if (exec 3<>/dev/tcp/127.0.0.1/8443) 2>/dev/null; then
  expect "busy port ($state)" 1 "run: port 8443 is in use" run DISPLAY=:99
else
  echo "port 8443 could not be taken: the busy-port case was not run" >&2
fi
kill "$listener_pid" 2>/dev/null || true
wait "$listener_pid" 2>/dev/null || true

[ "$failures" -eq 0 ] && echo "scripts/run: all cases passed"
exit "$((failures > 0))"
