#!/usr/bin/env bash
# nvl-conform as a tool: one case (--case, --no-fork), the rerun command a
# failure ends with, --expect, "not a libnvl", --timeout with a fraction, and
# SIGINT, SIGTERM and SIGKILL ending every process it started (the case's
# child and its Xvfb), with the summary and JUnit file still written where
# it can.
# Usage: conform_tool.sh NVL_CONFORM LIBNVL CRASH_STALE HANG_OPEN NOT_A_LIBNVL DOUBLE_REPORT
set -euo pipefail
conform=$1 libnvl=$2 crash=$3 hang=$4 notlib=$5 double=$6
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "conform tool: $*" >&2; exit 1; }
step() { echo "== $*"; }
run() {  # output file, arguments...: the exit status in $status
  local out=$1; shift
  set +e
  "$conform" "$@" >"$out" 2>&1
  status=$?
  set -e
}

step "--case runs that case alone"
run "$work/one" --library "$libnvl" --case lifecycle.lock-gives-pixels
((status == 0)) || { cat "$work/one"; fail "exit status $status"; }
[[ $(grep -cE '^(PASS|FAIL|SKIP) ' "$work/one") == 1 ]] || { cat "$work/one"; fail "not one result"; }
grep -qx 'PASS lifecycle.lock-gives-pixels' "$work/one" || fail "no pass line"
[[ $(tail -1 "$work/one") == "1 passed, 0 failed" ]] || fail "closing line $(tail -1 "$work/one")"
run "$work/none" --library "$libnvl" --case no.such.case
((status == 2)) || fail "an unknown case: exit status $status"

step "--no-fork runs it in nvl-conform's own process"
run "$work/nofork" --library "$libnvl" --case misuse.SurfaceLock.zero --no-fork
((status == 0)) || { cat "$work/nofork"; fail "exit status $status"; }
grep -qx 'PASS misuse.SurfaceLock.zero' "$work/nofork" || fail "no pass line"

step "a failure ends with the command that reruns it, and that command fails the same way"
run "$work/crash" --library "$crash" --group misuse
((status == 1)) || fail "exit status $status"
line=$(grep '^FAIL misuse.SurfaceLock.destroyed: ' "$work/crash") || { cat "$work/crash"; fail "no failure"; }
rerun=${line##*  -- rerun: }
[[ $rerun == "nvl-conform --library "*" --case misuse.SurfaceLock.destroyed" ]] || fail "rerun: $rerun"
eval "set -- ${rerun#nvl-conform }"
run "$work/rerun" "$@"
((status == 1)) || fail "the rerun: exit status $status"
grep -q '^FAIL misuse.SurfaceLock.destroyed: crashed with SIGSEGV' "$work/rerun" || { cat "$work/rerun"; fail "the rerun did not fail the same way"; }
[[ $(grep -cE '^(PASS|FAIL|SKIP) ' "$work/rerun") == 1 ]] || fail "the rerun ran more than the case"

step "--expect: the run passes while only the expected cases fail, and names those that pass now"
printf '# known\nmisuse.SurfaceLock.destroyed\n  lifecycle.options  # fixed since\n' >"$work/expect"
run "$work/expected" --library "$crash" --case misuse.SurfaceLock.destroyed --case lifecycle.options \
  --case misuse.SurfaceLock.zero --expect "$work/expect" --junit "$work/expected.xml"
((status == 0)) || { cat "$work/expected"; fail "exit status $status with only expected failures"; }
grep -q '^FAIL misuse.SurfaceLock.destroyed: .* (expected)  -- rerun' "$work/expected" || fail "the expected failure is not marked"
grep -qx 'now passes (expected to fail): lifecycle.options' "$work/expected" || fail "no word of the case that passes now"
[[ $(tail -1 "$work/expected") == "2 passed, 1 failed (1 of them expected)" ]] || fail "closing line $(tail -1 "$work/expected")"
xmllint --noout "$work/expected.xml" || fail "JUnit not well-formed"
grep -q '<skipped message="expected failure: crashed with SIGSEGV' "$work/expected.xml" || fail "JUnit: the expected failure not skipped"
! grep -q '<failure ' "$work/expected.xml" || fail "JUnit: an expected failure counted as a failure"
printf 'lifecycle.options\n' >"$work/expect2"
run "$work/unexpected" --library "$crash" --case misuse.SurfaceLock.destroyed --expect "$work/expect2"
((status == 1)) || fail "an unexpected failure: exit status $status"

step "a file with none of the operations: one line, not a libnvl"
run "$work/notlib" --library "$notlib"
((status == 2)) || fail "exit status $status"
[[ $(wc -l <"$work/notlib") == 1 ]] || { cat "$work/notlib"; fail "not one line"; }
grep -q "is not a libnvl" "$work/notlib" || fail "$(cat "$work/notlib")"

step "--repro: a C program per failing case, built with the printed cc line, exits non-zero at the same check"
run "$work/repro.out" --library "$double" --case misuse.SurfaceLock.foreign --case misuse.SurfaceLock.zero \
  --repro "$work/repro"
((status == 1)) || { cat "$work/repro.out"; fail "exit status $status"; }
[[ -f $work/repro/nvl.h && -f $work/repro/misuse.SurfaceLock.foreign.c ]] || fail "no program or nvl.h in $work/repro"
[[ ! -e $work/repro/misuse.SurfaceLock.zero.c ]] || fail "a program for a case that passed"
build=$(sed -n 's/^    repro:    //p' "$work/repro.out")
[[ $build == "cc "*" && "* ]] || fail "no cc line: $build"
# The programs of a sanitizer build's libraries need its runtime first.
preload=()
if ldd "$libnvl" | grep -q libasan; then
  preload=(env "LD_PRELOAD=$(cc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0:handle_segv=0)
fi
build_and_run() {  # the printed line: cc ... && program; called under set +e
  eval "${1% && *}" || return 99
  "${preload[@]}" ${1##* && }
}
set +e
build_and_run "$build" >"$work/repro.run" 2>&1
status=$?
set -e
((status == 1)) || { cat "$work/repro.run"; fail "the program exited with $status, not 1"; }
grep -q 'nvl-conform expected: SurfaceLock with a foreign surface' "$work/repro.run" || fail "the program does not say what was expected"
# Against a library without the fault it makes the same calls and exits 0.
cc -std=c11 -Wall -Wextra -Werror -I "$work/repro" "$work/repro/misuse.SurfaceLock.foreign.c" "$libnvl" \
  -Wl,-rpath,"$(dirname "$libnvl")" -o "$work/sound"
"${preload[@]}" "$work/sound" 2>"$work/sound.run" || { cat "$work/sound.run"; fail "against a sound library the program did not exit 0"; }
grep -q 'the failure does not reproduce' "$work/sound.run" || fail "$(cat "$work/sound.run")"
# A crash ends the program in the same call.
run "$work/repro-crash.out" --library "$crash" --case misuse.SurfaceLock.destroyed --repro "$work/repro"
build=$(sed -n 's/^    repro:    //p' "$work/repro-crash.out")
set +e
build_and_run "$build" >"$work/repro-crash.run" 2>&1
status=$?
set -e
((status == 128 + 11)) || { cat "$work/repro-crash.run"; fail "the crash's program exited with $status, not by SIGSEGV"; }

step "--timeout takes fractions"
start=$(date +%s%N)
run "$work/timeout" --library "$hang" --case lifecycle.reopen --timeout 0.7
elapsed=$((($(date +%s%N) - start) / 1000000))
grep -q '^FAIL lifecycle.reopen: no answer in 0.7 s' "$work/timeout" || { cat "$work/timeout"; fail "no 0.7 s time-out"; }
((elapsed < 5000)) || fail "took $elapsed ms"

# Starts nvl-conform on a hanging case in the background; waits until the
# case runs; sets $pid and $children (its Xvfb and the case's process).
start_hung() {  # output file, junit file
  "$conform" --library "$hang" --case lifecycle.lock-gives-pixels --case lifecycle.reopen --case lifecycle.options \
    --timeout 60 --junit "$2" >"$1" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    grep -q "^PASS lifecycle.lock-gives-pixels" "$1" && [[ $(pgrep -P "$pid" | wc -l) -ge 2 ]] && break
    sleep 0.05
  done
  sleep 0.3
  children=$(pgrep -P "$pid" | tr '\n' ' ')
  [[ $(wc -w <<<"$children") -ge 2 ]] || { cat "$1"; fail "no Xvfb and case process under nvl-conform: $children"; }
}
gone() {  # pids...: all ended within 3 s
  for _ in $(seq 60); do
    local alive=0
    for p in "$@"; do kill -0 "$p" 2>/dev/null && [[ $(ps -o stat= -p "$p") != Z* ]] && alive=1; done
    ((alive == 0)) && return 0
    sleep 0.05
  done
  return 1
}

for sig in INT TERM; do
  step "SIG$sig ends the hung case's process and the Xvfb, and the run still writes its summary and JUnit"
  start_hung "$work/$sig.out" "$work/$sig.xml"
  kill -"$sig" "$pid"
  set +e
  wait "$pid"
  status=$?
  set -e
  num=$(kill -l "$sig")
  ((status == 128 + num)) || { cat "$work/$sig.out"; fail "exit status $status after SIG$sig"; }
  # shellcheck disable=SC2086
  gone $children || fail "processes left after SIG$sig: $children"
  grep -q "^nvl-conform: stopped by SIG$sig: 2 of 3 cases not run" "$work/$sig.out" || { cat "$work/$sig.out"; fail "no word of the stop"; }
  grep -q '^SKIP lifecycle.reopen: interrupted by SIG' "$work/$sig.out" || fail "the hung case not reported"
  [[ $(tail -1 "$work/$sig.out") == "1 passed, 0 failed" ]] || fail "closing line $(tail -1 "$work/$sig.out")"
  xmllint --noout "$work/$sig.xml" || fail "JUnit not well-formed after SIG$sig"
  [[ $(grep -c '<testcase ' "$work/$sig.xml") == 2 ]] || fail "JUnit: not the two cases that ran"
done

step "SIGKILL: the hung case's process and the Xvfb die with nvl-conform"
start_hung "$work/kill.out" "$work/kill.xml"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
# shellcheck disable=SC2086
gone $children || fail "processes left after SIGKILL: $children"
echo "conform tool: all passed"
