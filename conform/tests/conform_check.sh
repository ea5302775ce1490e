#!/usr/bin/env bash
# Runs nvl-conform against one library and checks that exactly the expected
# cases fail: those whose names match EXPECT and not EXCEPT (extended regular
# expressions; "^$" for none), each failure's text containing HAPPENED when
# given, the run complete (a result line for every case, the closing count),
# the exit status 0 only without failures, and the JUnit file consistent.
# With CONFORM_SKIP_REASON set, every console case (and no other) must be
# skipped with that reason.
# Usage: conform_check.sh NVL_CONFORM LIBRARY EXPECT EXCEPT HAPPENED JUNIT [nvl-conform options]
set -euo pipefail
conform=$1 library=$2 expect=$3 except=$4 happened=$5 junit=$6
shift 6
fail() { echo "conform check: $*" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
set +e
"$conform" --library "$library" --junit "$junit" "$@" >"$out" 2>&1
status=$?
set -e
cat "$out"

mapfile -t cases < <("$conform" --list | awk '{print $1}')
mapfile -t failed < <(awk '/^FAIL / {sub(/:$/, "", $2); print $2}' "$out" | sort)
wanted=()
for c in "${cases[@]}"; do
  [[ $c =~ $expect ]] || continue
  [[ -n $except && $c =~ $except ]] && continue
  wanted+=("$c")
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sed '/^$/d' | sort)

[[ ${#wanted[@]} -gt 0 || $expect == "^$" ]] || fail "no case matches $expect"
if [[ "$(printf '%s\n' "${failed[@]}")" != "$(printf '%s\n' "${wanted[@]}")" ]]; then
  diff <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${failed[@]}") | sed 's/^</expected to fail, passed:/; s/^>/failed, not expected to:/' >&2 || true
  fail "the failing cases are not the expected ones"
fi
results=$(grep -cE '^(PASS|FAIL|SKIP) ' "$out" || true)
((results == ${#cases[@]})) || fail "$results results for ${#cases[@]} cases: the run did not complete"
skipped=$(grep -c '^SKIP ' "$out" || true)
passed=$((results - skipped - ${#failed[@]}))
[[ $(tail -1 "$out") == "$passed passed, ${#failed[@]} failed" ]] || fail "closing line: $(tail -1 "$out")"
if ((${#failed[@]} == 0)); then
  ((status == 0)) || fail "exit status $status without failures"
else
  ((status == 1)) || fail "exit status $status with failures"
  grep -q "^Failures (${#failed[@]}):" "$out" || fail "no table of failures"
  if [[ -n $happened ]]; then
    for c in "${failed[@]}"; do
      grep -F "FAIL $c: " "$out" | grep -qF "$happened" || fail "$c failed without \"$happened\""
    done
  fi
fi
if [[ -n ${CONFORM_SKIP_REASON:-} ]]; then
  grep -qF "nvl-conform: $CONFORM_SKIP_REASON: console cases are skipped" "$out" || fail "no word of the skip"
  consoles=$("$conform" --list | grep -c ' (console)$')
  ((consoles > 0 && skipped == consoles)) || fail "$skipped skipped, $consoles console cases"
  while read -r c _; do
    grep -qxF "SKIP $c: $CONFORM_SKIP_REASON" "$out" || fail "$c not skipped with the reason"
  done < <("$conform" --list | grep ' (console)$')
fi
[[ $(grep -c '<testcase ' "$junit") == "${#cases[@]}" ]] || fail "JUnit file: not one testcase per case"
[[ $(grep -c '<failure ' "$junit") == "${#failed[@]}" ]] || fail "JUnit file: not one failure per failed case"
echo "conform check: ${#failed[@]} failed as expected, $passed passed, $skipped skipped"
