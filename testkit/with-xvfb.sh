#!/usr/bin/env bash
# Runs a command against a private Xvfb server and stops the server after it.
# The server picks its own display number (-displayfd), so parallel tests do
# not race for one. With --wm openbox, an EWMH window manager that draws
# frames runs on it too, up before the command starts. With --dbus the
# command runs in a private D-Bus session (dbus-run-session), as programs on
# a desktop do: SDL then loads libdbus, and unloads it when it quits.
# Usage: with-xvfb.sh [--screen WxHxD] [--wm openbox] [--dbus] command [args...]
set -euo pipefail
screen=1280x1024x24 wm="" dbus=()
while [[ ${1:-} == --* ]]; do
  case $1 in
    --screen) screen=$2; shift 2 ;;
    --wm) wm=$2; shift 2 ;;
    --dbus) dbus=(dbus-run-session --); shift ;;
    *) echo "with-xvfb: unknown option $1" >&2; exit 2 ;;
  esac
done
command -v Xvfb >/dev/null || { echo "with-xvfb: Xvfb is not installed (scripts/deps installs it)" >&2; exit 2; }
if ((${#dbus[@]})) && ! command -v dbus-run-session >/dev/null; then
  echo "with-xvfb: dbus-run-session is not installed (scripts/deps installs it)" >&2; exit 2
fi
[[ -z $wm || $wm == openbox ]] || { echo "with-xvfb: unknown window manager $wm" >&2; exit 2; }
if [[ -n $wm ]] && ! command -v "$wm" >/dev/null; then
  echo "with-xvfb: $wm is not installed (scripts/deps installs it)" >&2; exit 2
fi

fifo=$(mktemp -u); mkfifo "$fifo"
# The server (and the window manager) die with this script even when the
# script is killed outright (a test runner's timeout), so nothing outlives
# its test.
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
wmpid=""
home=""
cleanup() {
  if [[ -n $wmpid ]]; then kill "$wmpid" 2>/dev/null || true; wait "$wmpid" 2>/dev/null || true; fi
  kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true
  rm -f "$fifo"
  [[ -z $home ]] || rm -rf "$home"
}
trap cleanup EXIT
read -r -t 20 display <"$fifo" || { echo "with-xvfb: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
export SDL_VIDEODRIVER=x11 QT_QPA_PLATFORM=xcb

if [[ $wm == openbox ]]; then
  # Its own settings and no session: the stock theme and placement, nothing
  # of the user's.
  home=$(mktemp -d)
  XDG_CONFIG_HOME=$home XDG_CACHE_HOME=$home setpriv --pdeathsig KILL openbox --sm-disable \
    >"$home/openbox.log" 2>&1 &
  wmpid=$!
  # Up once it names itself on the root window (EWMH).
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wmpid" 2>/dev/null || { echo "with-xvfb: openbox ended: $(cat "$home/openbox.log")" >&2; exit 2; }
    sleep 0.05
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    { echo "with-xvfb: openbox did not start" >&2; exit 2; }
fi

set +e
setpriv --pdeathsig KILL "${dbus[@]}" "$@"
rc=$?
exit $rc
