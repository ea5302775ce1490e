#!/usr/bin/env bash
# Runs a command as a client of a private weston (Wayland) compositor, and
# stops the compositor after it. Weston runs on its x11 backend inside a
# private Xvfb (with-xvfb.sh), so that it has a seat: SDL 2.26's Wayland
# driver crashes inside SDL_Init on a compositor without one (weston's
# headless backend). The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR and,
# for input and screenshots through weston's output window, DISPLAY; Qt and
# SDL are set to their Wayland backends.
# With --dbus the command runs in a private D-Bus session (see with-xvfb.sh).
# Usage: with-weston.sh [--size WxH] [--dbus] command [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=1024x768 dbus=()
while [[ ${1:-} == --* ]]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --dbus) dbus=(--dbus); shift ;;
    *) echo "with-weston: unknown option $1" >&2; exit 2 ;;
  esac
done

if [[ ${WITH_WESTON_INSIDE:-} != 1 ]]; then
  command -v weston >/dev/null || { echo "with-weston: weston is not installed (scripts/deps installs it)" >&2; exit 2; }
  WITH_WESTON_INSIDE=1 exec "$here/with-xvfb.sh" --screen "${size}x24" "${dbus[@]}" "$0" --size "$size" "$@"
fi

runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=""
cleanup() {
  if [[ -n $weston_pid ]]; then kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
# It dies with this script (as Xvfb does with with-xvfb.sh's), even when the
# test runner kills the script outright.
# No panel: a stray click on its launcher would start a terminal that takes
# the keyboard.
printf '[shell]\npanel-position=none\n' >"$runtime/weston.ini"
XDG_RUNTIME_DIR=$runtime setpriv --pdeathsig KILL weston --backend=x11-backend.so --config="$runtime/weston.ini" \
  --width="${size%x*}" --height="${size#*x}" --socket=wayland-nvl --idle-time=0 \
  --log="$runtime/weston.log" >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 200); do
  [[ -S $runtime/wayland-nvl ]] && grep -q 'launching.*weston-desktop-shell' "$runtime/weston.log" 2>/dev/null && break
  kill -0 "$weston_pid" 2>/dev/null || { echo "with-weston: weston ended: $(cat "$runtime/weston.log")" >&2; exit 2; }
  sleep 0.05
done
[[ -S $runtime/wayland-nvl ]] || { echo "with-weston: weston did not start" >&2; exit 2; }
sleep 0.3  # its shell draws the desktop
# Weston's x11 backend takes pointer input once the X pointer has entered its
# output window. That window maps under a pointer that never crossed into it,
# and now and then (1 run in 15-25 with 8 at once) weston then follows no
# pointer for its whole run: no client gets a pointer event, so no click on a
# window or its title bar arrives (the keyboard works). A short-lived window
# over the pointer makes it leave the output window and enter it again.
xmessage -geometry 32x32+0+0 -timeout 5 " " >/dev/null 2>&1 &
cover=$!
xdotool search --sync --onlyvisible --class xmessage >/dev/null 2>&1 || true
xdotool mousemove --sync 8 8 >/dev/null 2>&1 || true
kill "$cover" 2>/dev/null || true
wait "$cover" 2>/dev/null || true
xdotool mousemove --sync $((${size%x*} / 2)) $((${size#*x} / 2)) >/dev/null 2>&1 || true

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-nvl SDL_VIDEODRIVER=wayland QT_QPA_PLATFORM=wayland
unset WITH_WESTON_INSIDE
set +e
setpriv --pdeathsig KILL "$@"
rc=$?
exit $rc
