#!/usr/bin/env bash
# The tester binds libnvl at load time: LD_LIBRARY_PATH substitutes another
# implementation of the ABI, and a library that lacks an operation stops the
# program at start-up with the loader's message, before any window appears.
# Usage: library_override.sh NUVELA_TESTER STAND_IN_LIBRARY
set -euo pipefail
tester=$(realpath "$1") standin=$(realpath "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "library override: $*" >&2; exit 1; }

mkdir "$dir/other" "$dir/broken"
ln -s "$standin" "$dir/other/libnvl.so.1"
resolved=$(LD_LIBRARY_PATH=$dir/other ldd "$tester" | awk '$1 == "libnvl.so.1" {print $3}')
[[ $resolved == "$dir/other/libnvl.so.1" ]] || fail "LD_LIBRARY_PATH did not substitute libnvl.so.1 (got $resolved)"

# A library without the operations: the loader refuses to start the program.
libm=$(ldd "$tester" | awk '$1 ~ /^libm\.so/ {print $3}')
ln -s "$libm" "$dir/broken/libnvl.so.1"
set +e
message=$(LD_LIBRARY_PATH=$dir/broken QT_QPA_PLATFORM=offscreen timeout 20 "$tester" 2>&1)
rc=$?
set -e
((rc != 0 && rc != 124)) || fail "the program started without the library's operations (status $rc)"
grep -q 'undefined symbol' <<<"$message" || fail "no loader message: $message"
echo "library override: substituted, and refused without the operations ($(head -1 <<<"$message"))"
