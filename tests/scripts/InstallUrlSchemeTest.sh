#!/usr/bin/env bash
# scripts/install-url-scheme in a temporary HOME and XDG_DATA_HOME: the desktop file, the
# defaults xdg-mime reports for both spellings of the scheme, and a redirect opened by xdg-open
# (generic mode: no desktop variables) reaching the binary as one argument.
#   InstallUrlSchemeTest.sh REPOSITORY_ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0
check() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}
# A clean environment: no desktop session, the user's folders in the temporary one.
run() { env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" "$@"; }

mkdir -p "$work/home" "$work/build"
binary="$work/build/Tovlin"
printf '#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "%s"\n' "$work/received" > "$binary"
chmod +x "$binary"

run "$root/scripts/install-url-scheme" "$binary" > /dev/null
check "desktop file" "[Desktop Entry]
Type=Application
Name=Tovlin
Exec=$binary %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/korvelando-tovlin;x-scheme-handler/Korvelando-Tovlin;" \
  "$(cat "$work/data/applications/tovlin.desktop" 2>&1)"
check "no file in HOME when XDG_DATA_HOME is set" "no" "$([ -e "$work/home/.local" ] && echo yes || echo no)"
for scheme in x-scheme-handler/korvelando-tovlin x-scheme-handler/Korvelando-Tovlin; do
  check "default for $scheme" "tovlin.desktop" "$(run xdg-mime query default "$scheme")"
done

redirect='Korvelando-Tovlin://authentication?code=a%2Bb&kc_idp_hint=north wind'
run DISPLAY=:0 xdg-open "$redirect" > /dev/null 2>&1 || true
check "xdg-open hands the redirect over as one argument" "1
$redirect" "$(cat "$work/received" 2>&1)"

# Reserved characters: quoted and escaped twice ('\' and the string value), '%' doubled.
odd_folder="$work/a b\"c\$d%e"
mkdir -p "$odd_folder"
cp "$binary" "$odd_folder/Tovlin"
run "$root/scripts/install-url-scheme" "$odd_folder/Tovlin" > /dev/null 2>&1
check "quoted Exec" "Exec=\"$work/a b\\\\\"c\\\\\$d%%e/Tovlin\" %u" \
  "$(grep '^Exec=' "$work/data/applications/tovlin.desktop")"

# A missing binary changes nothing.
rm -f "$work/data/applications/tovlin.desktop"
status=0
run "$root/scripts/install-url-scheme" "$work/build/missing" > /dev/null 2> "$work/error" || status=$?
check "missing binary: status" "1" "$status"
check "missing binary: message" "install-url-scheme: no such file: $work/build/missing" "$(cat "$work/error")"
check "missing binary: no desktop file" "no" "$([ -e "$work/data/applications/tovlin.desktop" ] && echo yes || echo no)"

[ "$failures" -eq 0 ] && echo "install-url-scheme: all checks passed"
exit "$failures"
