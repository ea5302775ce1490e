#!/usr/bin/env bash
# What the console's renderer costs the process: CPU (per cent of one core),
# threads and resident memory, for an idle windowed console (console_idle)
# and during the colour bars at 640 x 480 (colorbars_present), on X11
# (Xvfb) and on Wayland (weston), with the renderer NVL_TRACE names.
# Usage: bench/renderer_cost.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)/testkit

# Samples a program 2 s into its run, over 3 s: "cpu% threads rssMB renderer".
sample() {
  cat >"$tmp/sample.sh" <<'SCRIPT'
#!/usr/bin/env bash
NVL_TRACE=1 "$@" >/dev/null 2>"$TMPDIR_COST/trace" &
pid=$!
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks); sleep 3; t1=$(ticks)
hz=$(getconf CLK_TCK)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
rss=$(awk '/^VmRSS:/ {printf "%d", $2 / 1024}' "/proc/$pid/status")
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
renderer=$(grep -o 'renderer [a-z0-9_]*' "$TMPDIR_COST/trace" | head -1)
echo "$(( (t1 - t0) * 100 / (3 * hz) ))% ${threads} threads ${rss} MB (${renderer:-?})"
SCRIPT
  chmod +x "$tmp/sample.sh"
  TMPDIR_COST=$tmp "$@" "$tmp/sample.sh" "${prog[@]}"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%-9s %-12s %s\n' platform state "cpu threads rss (renderer)"
for platform in x11 wayland; do
  if [[ $platform == x11 ]]; then launcher=("$here/with-xvfb.sh" --screen 1280x1024x24)
  else launcher=("$here/with-weston.sh" --size 1280x1024); fi
  prog=("$build/bench/console_idle" 8)
  printf '%-9s %-12s %s\n' "$platform" idle "$(sample "${launcher[@]}")"
  prog=("$build/bench/colorbars_present" 4)
  printf '%-9s %-12s %s\n' "$platform" "colour bars" "$(sample "${launcher[@]}")"
done
