#!/usr/bin/env bash
# Without a display the tester says so in one line and ends with status 1:
# neither DISPLAY nor WAYLAND_DISPLAY set, and a DISPLAY with no X server.
# Usage: no_display.sh NUVELA_TESTER
set -uo pipefail
tester=$1
fail() { echo "no display: $*" >&2; exit 1; }
check() {  # what, env arguments...
  local what=$1 out rc
  shift
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" timeout 30 "$tester" 2>&1)
  rc=$?
  ((rc == 1)) || fail "$what: status $rc, not 1: $out"
  [[ $(wc -l <<<"$out") == 1 && $out == "nuvela-tester: "* ]] || fail "$what: not one line of the tester's: $out"
  echo "no display: $what: $out"
}
check "no display set"
check "no X server at DISPLAY" DISPLAY=:4711 XAUTHORITY=/nonexistent
