#!/usr/bin/env bash
# The tester on a library that dies inside SurfaceLock: for each signal the
# tester writes the call log since the last press to standard error, the
# call in progress last, and the signal still ends it; the write-through file
# (NUVELA_TESTER_LOG) holds the call in progress when the library hangs and
# the tester is killed. Run under with-xvfb.sh.
# Usage: crash_report.sh NUVELA_TESTER CRASHING_STAND_IN
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../testkit/x_windows.sh"
tester=$(realpath "$1") standin=$(realpath "$2")
dir=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill -9 "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "crash report: $*" >&2; [[ -f $dir/err ]] && sed 's/^/  | /' "$dir/err" >&2; exit 1; }
ln -s "$standin" "$dir/libnvl.so.1"
ellipsis=$'\u2026' mark=$'\u25b8' arrow=$'\u2192'

# Starts the tester dying as $1 says, presses "create console" and "lock surface".
start() {
  RECORDING_CRASH=SurfaceLock:$1 NUVELA_TESTER_LOG=$dir/through.log LD_LIBRARY_PATH=$dir \
    "$tester" 2>"$dir/err" &
  pid=$!
  main=$(await_window "Orvane Nuvela Tester" 100 "$pid") || fail "$1: no main window"
  xdotool mousemove --window "$main" 76 60 click 1
  sleep 0.3
  xdotool mousemove --window "$main" 244 28 click 1
}

expected_tail="$mark press \"lock surface\"
SurfaceLock(0x0) $arrow $ellipsis"

declare -A number=([SEGV]=11 [BUS]=7 [ABRT]=6 [FPE]=8)
for kind in SEGV BUS ABRT FPE; do
  start "$kind"
  set +e
  wait "$pid"
  rc=$?
  set -e
  pid=
  ((rc == 128 + ${number[$kind]})) || fail "$kind: status $rc, not the signal's $((128 + ${number[$kind]}))"
  grep -q "^nuvela-tester: SIG$kind .* in the tester on $standin" "$dir/err" || fail "$kind: no report line naming the signal and library"
  report=$(sed -n '/^nuvela-tester: the call log since the last press/,/^nuvela-tester: end of the call log/p' "$dir/err" | sed '1d;$d')
  [[ $report == "$expected_tail" ]] || fail "$kind: the report's lines are not the last press's: $report"
  [[ $(tail -2 "$dir/through.log") == "$expected_tail" ]] || fail "$kind: the write-through file does not end in the call"
  grep -q "^ConsoleCreate() $arrow 0x11$" "$dir/through.log" || fail "$kind: the write-through file lacks the earlier press"
done

# A library that hangs: the tester is killed, the file has the call.
start HANG
for _ in $(seq 100); do
  [[ $(tail -2 "$dir/through.log" 2>/dev/null) == "$expected_tail" ]] && break
  sleep 0.1
done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
[[ $(tail -2 "$dir/through.log") == "$expected_tail" ]] || fail "HANG: the write-through file does not end in the call in progress"
head -1 "$dir/through.log" | grep -q "^library: $standin (loaded as $dir/libnvl.so.1)$" || fail "the log's first line does not name the library"
echo "crash report: SIGSEGV, SIGBUS, SIGABRT and SIGFPE reported with the last press's calls; a hang left the call in the file"
