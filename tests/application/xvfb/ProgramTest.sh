#!/usr/bin/env bash
# The program itself on the X server xvfb-run started: the first start opens one window "Tovlin"
# and ignores its own argument; a later start with a sign-in redirect hands it over and ends with
# status 0 without a window; WM_DELETE_WINDOW (the close button) ends the first with status 0,
# its socket removed; a start that the lock's holder does not answer ends with status 1, saying
# why, without a window; a lock file of the user's of mode 0400 is taken back (one window); its log private and made of JSON lines that never hold the redirect; a new
# start ends the same way on SIGTERM; a start without a reachable desktop says why and ends with
# status 1. Without a runtime folder and with a data folder too long for a
# socket's address it keeps its channel, whatever another user made in /tmp; a channel folder of
# another user, one holding another user's lock file, one whose lock file has a second name, is a
# FIFO (which no start waits on) or cannot be opened by the user (mode 0000), stops it with a
# message box naming the folder and the owner, the second name, the FIFO or the mode (status 1). Without
# OpenGL 4.1 (Mesa's override gives 3.3) a message box over the window says what is needed and
# what the system offers, its line is in the log at once (a kill -9 keeps it), and dismissing the
# box ends the program with status 1. The sanitizers' options and Mesa's switches reach the program;
# when a check fails, the program's output follows.
#   ProgramTest.sh PROGRAM
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${DISPLAY:-}" ] || { echo "no X display (run under xvfb-run): skipped"; exit 77; }
work=$(mktemp -d)
first_pid=
squat=
cleanup() {
  [ -z "$first_pid" ] || kill -KILL "$first_pid" 2>/dev/null || true
  [ -z "$squat" ] || rm -rf -- "$squat"
  rm -rf -- "$work"
}
trap cleanup EXIT
failures=0
check() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
# How long the program may take for a step: 20 s, or PROGRAM_TEST_WAIT_SECONDS (longer under
# ThreadSanitizer, where a start or an end takes several times as long).
wait_seconds=${PROGRAM_TEST_WAIT_SECONDS:-20}
# Waits up to wait_seconds for the command to succeed.
await() { local end=$((SECONDS + wait_seconds)); while ((SECONDS < end)); do "$@" && return 0; sleep 0.1; done; return 1; }

mkdir -p "$work/home" "$work/runtime" "$work/data" "$work/config"
chmod 700 "$work/runtime"
# The sanitizers' options, llvmpipe's thread count and Mesa's disk cache switch reach the program
# as they reach this script.
passed=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS LP_NUM_THREADS MESA_SHADER_CACHE_DISABLE; do
  [ -z "${!name+set}" ] || passed+=("$name=${!name}")
done
environment=(PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work/home"
  XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" "${passed[@]}")
run() { env -i "${environment[@]}" "$@"; }
socket=$work/runtime/Tovlin/instance.sock
redirect='Korvelando-Tovlin://authentication?code=secret-code-4711&kc_idp_hint=northwind'

python3 "$here/close_window.py" --intern Tovlin
# Started as a simple command, so that $! is the program itself (env execs it), not a subshell.
env -i "${environment[@]}" "$program" 'Korvelando-Tovlin://authentication?code=own-code-0815' >"$work/first.out" 2>&1 &
first_pid=$!
await test -S "$socket" || { cat "$work/first.out" >&2; echo "FAILED: the first start made no socket" >&2; exit 1; }
windows() { python3 "$here/close_window.py" --count Tovlin; }
one_window() { [ "$(windows)" = 1 ]; }
await one_window || true
check "one window" 1 "$(windows)"

status=0
run timeout "$wait_seconds" "$program" "$redirect" >"$work/second.out" 2>&1 || status=$?
check "the later start's status" 0 "$status"
check "still one window" 1 "$(windows)"

gone() { ! kill -0 "$first_pid" 2>/dev/null; }
expect_status() { # the status the start must end with, what was to end it
  if await gone; then
    status=0
    wait "$first_pid" || status=$?
    first_pid=
    check "the start's status after $2" "$1" "$status"
  else
    echo "FAILED: the start did not end after $2" >&2
    failures=$((failures + 1))
  fi
}
expect_end() { # how it was asked to end
  expect_status 0 "$1"
  check "socket removed after $1" no "$([ -e "$socket" ] && echo yes || echo no)"
}
python3 "$here/close_window.py" Tovlin
expect_end WM_DELETE_WINDOW

# A start that cannot hand its parameters to the instance holding the lock (here one that never
# answers) says why and ends with status 1 without a window: it never runs beside it.
exec 9>>"$work/runtime/Tovlin/instance.lock"
flock 9
status=0
run timeout "$wait_seconds" "$program" "$redirect" >"$work/unanswered.out" 2>&1 9>&- || status=$?
exec 9>&-
check "the status of a start the instance did not answer" 1 "$status"
check "its reason" 1 "$(grep -c -F 'Tovlin: not started: another instance is running but did not answer' "$work/unanswered.out" || true)"

# A lock file of the user's that an earlier build made under umask 0277 (0400) is taken back: the
# start holds the channel and a later start hands its parameters over, never running beside it.
# As the administrator the start runs without the overrides of file permissions, as a user would.
as_user=()
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --bounding-set -dac_override,-dac_read_search,-fowner)
fi
chmod 400 "$work/runtime/Tovlin/instance.lock"
env -i "${environment[@]}" "${as_user[@]}" "$program" >>"$work/first.out" 2>&1 &
first_pid=$!
await test -S "$socket" && await one_window || true
check "the mode of a 0400 lock file once the start holds it" 600 "$(stat -c %a "$work/runtime/Tovlin/instance.lock")"
status=0
run timeout "$wait_seconds" "$program" "$redirect" >"$work/narrowed.out" 2>&1 || status=$?
check "the status of a later start beside a lock taken back" 0 "$status"
check "one window beside a lock taken back" 1 "$(windows)"

# SIGTERM (the session ending, kill) quits the same way.
kill -TERM "$first_pid"
expect_end SIGTERM

# Where no desktop can be reached (no display named, or none running at the one named), a start
# says why and ends with status 1 instead of failing inside the windowing system.
free_display=4711
while [ -e "/tmp/.X11-unix/X$free_display" ] || [ -e "/tmp/.X$free_display-lock" ]; do free_display=$((free_display + 1)); done
for display in "" ":$free_display"; do
  status=0
  env -i "${environment[@]}" DISPLAY="$display" timeout "$wait_seconds" "$program" >"$work/nodesktop.out" 2>&1 || status=$?
  check "the status without a desktop (DISPLAY='$display')" 1 "$status"
  check "its reason (DISPLAY='$display')" 1 "$(grep -c -E '^Tovlin: not started: (no X display is named|the X display ".*" cannot be opened)' "$work/nodesktop.out" || true)"
done

# Without a runtime folder, and with a data folder whose path is too long for a socket's address,
# the channel still lives in the data folder: a folder another user made first in /tmp changes
# nothing (one window, the redirect handed over). Giving a folder away needs the administrator.
long_data=$work/$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})
if [ "$(id -u)" = 0 ] && [ ! -e "/tmp/tovlin-0" ]; then
  squat=/tmp/tovlin-0
  mkdir -m 777 "$squat" && chown 54321:54321 "$squat"
else
  echo "NOTE: no folder of another user in /tmp (not the administrator, or /tmp/tovlin-$(id -u) exists)"
fi
long_environment=(PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" HOME="$work/home"
  XDG_DATA_HOME="$long_data" XDG_CONFIG_HOME="$work/config" "${passed[@]}")
socket=$long_data/Tovlin-instance/instance.sock
env -i "${long_environment[@]}" "$program" >"$work/long.out" 2>&1 &
first_pid=$!
await test -S "$socket" || { cat "$work/long.out" >&2; echo "FAILED: no socket in the long data folder" >&2; failures=$((failures + 1)); }
await one_window || true
status=0
env -i "${long_environment[@]}" timeout "$wait_seconds" "$program" "$redirect" >>"$work/long.out" 2>&1 || status=$?
check "the later start's status with a long data folder" 0 "$status"
check "one window with a long data folder" 1 "$(windows)"
check "entries in the other user's folder" "" "$([ -z "$squat" ] || ls -A "$squat")"
python3 "$here/close_window.py" Tovlin
expect_end "WM_DELETE_WINDOW with a long data folder"

# A channel folder that another user owns (here the administrator gave it away), or one of the
# user's that holds another user's lock file (left open to others once; the other user's
# process may hold it), a lock file of the user's with a second name through which another
# process holds it, a FIFO of mode 0400 at the lock's name (an open for reading would wait for a
# writer) or a lock file the user cannot open, is refused before any window: a message box names
# the folder and the owner, the second name, the FIFO or the mode, and dismissing it ends the
# program with status 1. The FIFO and the closed lock are tried as a user meets them: as the
# administrator without the overrides of file permissions.
refusals=(lock-second-name-held lock-fifo lock-0000)
if [ "$(id -u)" = 0 ]; then
  refusals+=(given lock-0644 lock-0666-held)
else
  echo "NOTE: a folder or a file of another user cannot be made (not the administrator): their refusal not tried"
fi
for refused in "${refusals[@]}"; do
  runtime=$work/runtime-$refused
  mkdir -m 700 "$runtime" "$runtime/Tovlin"
  held=
  prefix=()
  case $refused in
    given)
      chown 54321:54321 "$runtime/Tovlin"
      reason="the folder $runtime/Tovlin (it belongs to uid 54321)" ;;
    lock-second-name-held)
      install -m 600 /dev/null "$runtime/second-name"
      ln "$runtime/second-name" "$runtime/Tovlin/instance.lock"
      held=$runtime/second-name
      reason="the folder $runtime/Tovlin holds instance.lock, which has 2 names" ;;
    lock-fifo)
      mkfifo -m 400 "$runtime/Tovlin/instance.lock"
      prefix=("${as_user[@]}")
      reason="the folder $runtime/Tovlin holds instance.lock, which is a FIFO, not a regular file" ;;
    lock-0000)
      install -m 0000 /dev/null "$runtime/Tovlin/instance.lock"
      prefix=("${as_user[@]}")
      reason="the folder $runtime/Tovlin holds instance.lock, which this user cannot open (its mode is 0000" ;;
    lock-*)
      install -m "${refused:5:4}" /dev/null "$runtime/Tovlin/instance.lock"
      chown 54321:54321 "$runtime/Tovlin/instance.lock"
      [ "$refused" != lock-0666-held ] || held=$runtime/Tovlin/instance.lock
      reason="the folder $runtime/Tovlin holds instance.lock, which belongs to uid 54321" ;;
  esac
  [ -z "$held" ] || { exec 9<>"$held"; flock 9; }
  env -i "${environment[@]}" XDG_RUNTIME_DIR="$runtime" "${prefix[@]}" "$program" >"$work/refused-$refused.out" 2>&1 9>&- &
  first_pid=$!
  await one_window || true
  check "a message box alone ($refused)" 1 "$(windows)"
  python3 "$here/close_window.py" --top Tovlin || true
  expect_status 1 "the message about the folder was dismissed ($refused)"
  exec 9>&-
  check "the refusal names the folder and the entry ($refused)" 1 "$(grep -c -F "Tovlin: not started: $reason" "$work/refused-$refused.out" || true)"
done
socket=$work/runtime/Tovlin/instance.sock

log=$work/data/Korvelando/Tovlin/logs/main.jsonl
two_windows() { [ "$(windows)" = 2 ]; }
opengl_line='"level":"critical","message":"The user interface could not be set up: OpenGL 4.1 core or newer is needed; this system offers OpenGL 3.3 (Compatibility Profile) Mesa '
env -i "${environment[@]}" MESA_GL_VERSION_OVERRIDE=3.3 "$program" >>"$work/first.out" 2>&1 &
first_pid=$!
await two_windows || true
check "window and message box without OpenGL 4.1" 2 "$(windows)"
kill -KILL "$first_pid"
wait "$first_pid" 2>/dev/null || true
first_pid=
check "lines saying what OpenGL is needed, after a kill -9" 1 "$(grep -c -F "$opengl_line" "$log" || true)"

env -i "${environment[@]}" MESA_GL_VERSION_OVERRIDE=3.3 "$program" >>"$work/first.out" 2>&1 &
first_pid=$!
await two_windows || true
python3 "$here/close_window.py" --top Tovlin
expect_status 1 "the message without OpenGL 4.1 was dismissed"

check "log folder mode" 700 "$(stat -c %a "$(dirname "$log")")"
if [ -e "$log" ]; then
  check "log file mode" 600 "$(stat -c %a "$log")"
  check "lines that are not JSON objects" "" "$(python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    try:
        assert isinstance(json.loads(line), dict)
    except Exception:
        print(line.rstrip())' "$log")"
  check "lines holding a code" "" "$(grep -e secret-code -e own-code "$log" || true)"
fi
check "output holding a code" "" "$(cat "$work/first.out" "$work/second.out" "$work/unanswered.out" "$work/long.out" | grep -e secret-code -e own-code || true)"

if [ "$failures" -gt 0 ]; then
  # What the program said (a sanitizer's report, a reason) explains the failed checks.
  for out in "$work"/*.out; do
    [ -s "$out" ] || continue
    printf '\n---- output of the program: %s ----\n' "$(basename "$out")" >&2
    cat "$out" >&2
  done
  exit 1
fi
echo "the program: all checks passed"
