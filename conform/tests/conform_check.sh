#!/usr/bin/env bash
# Runs nvl-conform against one library and checks that exactly the expected
# cases fail: with EXPECT "tag:T", those that nvl-conform --list tags T;
# otherwise those whose names match EXPECT (an extended regular expression;
# "^$" for none); either way not those matching EXCEPT. Each failure's text
# must contain HAPPENED when given and end with its rerun command; the run
# complete (a result line for every case, the closing count), the exit
# status 0 only without failures, and the JUnit file well-formed XML with
# one testcase per case. With CONFORM_SKIP_REASON set, every console case
# (and no other) must be skipped with that reason; with CONFORM_UNSUPPORTED
# an operation's name, some cases must be skipped as not supported for it.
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

mapfile -t listed < <("$conform" --list "$@")
cases=()
for line in "${listed[@]}"; do cases+=("${line%% *}"); done
mapfile -t failed < <(awk '/^FAIL / {sub(/:$/, "", $2); print $2}' "$out" | sort)
wanted=()
for line in "${listed[@]}"; do
  c=${line%% *}
  if [[ $expect == tag:* ]]; then
    tags=""
    [[ $line == *" ["*"]" ]] && { tags=${line#* [}; tags=${tags%]}; }
    [[ " $tags " == *" ${expect#tag:} "* ]] || continue
  else
    [[ $c =~ $expect ]] || continue
  fi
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
  for c in "${failed[@]}"; do
    line=$(grep -F "FAIL $c: " "$out")
    [[ -z $happened || $line == *"$happened"* ]] || fail "$c failed without \"$happened\""
    [[ $line == *"  -- rerun: nvl-conform --library "*" --case $c" ]] || fail "$c: no rerun command at the end: $line"
  done
fi
if [[ -n ${CONFORM_SKIP_REASON:-} ]]; then
  grep -qF "nvl-conform: $CONFORM_SKIP_REASON: console cases are skipped" "$out" || fail "no word of the skip"
  consoles=$(printf '%s\n' "${listed[@]}" | grep -cE '\[(.* )?console( .*)?\]$')
  ((consoles > 0 && skipped == consoles)) || fail "$skipped skipped, $consoles console cases"
  while read -r c _; do
    grep -qxF "SKIP $c: $CONFORM_SKIP_REASON" "$out" || fail "$c not skipped with the reason"
  done < <(printf '%s\n' "${listed[@]}" | grep -E '\[(.* )?console( .*)?\]$')
fi
if [[ -n ${CONFORM_UNSUPPORTED:-} ]]; then
  unsupported=$(grep -c "^SKIP .*: not supported: the library does not export $CONFORM_UNSUPPORTED\$" "$out" || true)
  ((unsupported > 0)) || fail "no case skipped as not supported for $CONFORM_UNSUPPORTED"
  echo "conform check: $unsupported cases not supported without $CONFORM_UNSUPPORTED"
fi
xmllint --noout "$junit" || fail "JUnit file: not well-formed XML"
[[ $(grep -c '<testcase ' "$junit") == "${#cases[@]}" ]] || fail "JUnit file: not one testcase per case"
[[ $(grep -c '<failure ' "$junit") == "${#failed[@]}" ]] || fail "JUnit file: not one failure per failed case"
echo "conform check: ${#failed[@]} failed as expected, $passed passed, $skipped skipped"
