#!/bin/sh
# The end-to-end test's browser for https: records the address it was given, fetches it trusting
# the local backend's certificate authority (the sign-in page answers with a redirect) and hands
# the redirect to xdg-open, as a browser hands a custom scheme to the desktop. Records xdg-open's
# status, which in its generic mode is the handler's (the program's later start).
set -u
printf 'opened %s\n' "$1" >>"$TOVLIN_E2E_BROWSER_LOG"
answer=$(curl -sS --cacert "$TOVLIN_E2E_CA_FILE" -D - "$1" 2>&1 | tr -d '\r')
location=$(printf '%s\n' "$answer" | sed -n 's/^[Ll]ocation: //p')
if [ -z "$location" ]; then
  printf 'no redirect:\n%s\n' "$answer" >>"$TOVLIN_E2E_BROWSER_LOG"
  exit 1
fi
printf 'redirect %s\n' "$location" >>"$TOVLIN_E2E_BROWSER_LOG"
xdg-open "$location"
printf 'handed over: status %s\n' "$?" >>"$TOVLIN_E2E_BROWSER_LOG"
