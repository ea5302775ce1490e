#!/usr/bin/env bash
# Runs a command against a private Xvfb server and stops the server after it.
# The server picks its own display number (-displayfd), so parallel tests do
# not race for one. Usage: with-xvfb.sh [--screen WxHxD] command [args...]
set -euo pipefail
screen=1280x1024x24
if [[ ${1:-} == --screen ]]; then screen=$2; shift 2; fi
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (scripts/deps installs it)" >&2; exit 2; }

fifo=$(mktemp -u); mkfifo "$fifo"
# The server dies with this script even when the script is killed outright
# (a test runner's timeout), so no server outlives its test.
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"; }
trap cleanup EXIT
read -r -t 20 display <"$fifo" || { echo "with-xvfb: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 QT_QPA_PLATFORM=xcb
set +e
setpriv --pdeathsig KILL "$@"
rc=$?
exit $rc
