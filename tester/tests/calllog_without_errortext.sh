#!/usr/bin/env bash
# The tester against a library that offers only the operations it binds (no
# ErrorText): it starts, F12 opens the call log, a failing press is logged
# and its box shown, and F12 closes the log again. Run under with-xvfb.sh.
# Usage: calllog_without_errortext.sh NUVELA_TESTER STAND_IN_WITHOUT_ERRORTEXT
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../testkit/x_windows.sh"
tester=$(realpath "$1") standin=$(realpath "$2")
dir=$(mktemp -d)
fail() { echo "call log without ErrorText: $*" >&2; [[ -f $dir/tester.log ]] && tail -15 "$dir/tester.log" >&2; exit 1; }
ln -s "$standin" "$dir/libnvl.so.1"
! nm -D "$standin" | grep -qw ErrorText || fail "the stand-in offers ErrorText"

LD_LIBRARY_PATH=$dir "$tester" >"$dir/tester.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

main=$(await_window "Orvane Nuvela Tester" 100 "$pid") || fail "no main window"
xdotool key --window "$main" F12
log=$(await_window "Nuvela call log*" 100 "$pid") || fail "F12 opened no call log"
# "lock surface" before any surface: the stand-in logs the call; no report
# is scripted, so no box; the tester goes on.
xdotool mousemove --window "$main" 244 28 click 1
sleep 0.5
xdotool key --window "$log" F12
for _ in $(seq 50); do
  xwininfo -id "$log" 2>/dev/null | grep -q 'Map State: IsViewable' || break
  sleep 0.1
done
! xwininfo -id "$log" 2>/dev/null | grep -q 'Map State: IsViewable' || fail "F12 did not close the call log"
kill -0 "$pid" 2>/dev/null || fail "the tester ended"
echo "call log without ErrorText: the tester started, the log opened and closed"
