#!/usr/bin/env bash
# Runs a command as a client of a private mutter (GNOME's Wayland compositor),
# and stops the compositor after it. Mutter runs nested: its output is a
# window on a private Xvfb (with-xvfb.sh), which gives it a seat, and it
# needs a D-Bus session, which with-xvfb.sh --dbus starts for it and the
# command. The command sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DISPLAY;
# Qt and SDL are set to their Wayland backends.
# Usage: with-mutter.sh [--size WxH] command [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=1024x768
while [[ ${1:-} == --* ]]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    *) echo "with-mutter: unknown option $1" >&2; exit 2 ;;
  esac
done

if [[ ${WITH_MUTTER_INSIDE:-} != 1 ]]; then
  command -v mutter >/dev/null || { echo "with-mutter: mutter is not installed (scripts/deps installs it)" >&2; exit 2; }
  WITH_MUTTER_INSIDE=1 exec "$here/with-xvfb.sh" --screen "${size}x24" --dbus "$0" --size "$size" "$@"
fi

runtime=$(mktemp -d)
chmod 700 "$runtime"
mutter_pid=""
cleanup() {
  if [[ -n $mutter_pid ]]; then kill "$mutter_pid" 2>/dev/null || true; wait "$mutter_pid" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
# It dies with this script, even when the test runner kills the script
# outright. Its nested output has the size asked for; no Xwayland.
XDG_RUNTIME_DIR=$runtime MUTTER_DEBUG_DUMMY_MODE_SPECS=$size setpriv --pdeathsig KILL \
  mutter --wayland --nested --no-x11 --wayland-display=wayland-nvl >"$runtime/mutter.log" 2>&1 &
mutter_pid=$!
for _ in $(seq 200); do
  [[ -S $runtime/wayland-nvl ]] && break
  kill -0 "$mutter_pid" 2>/dev/null || { echo "with-mutter: mutter ended: $(cat "$runtime/mutter.log")" >&2; exit 2; }
  sleep 0.05
done
[[ -S $runtime/wayland-nvl ]] || { echo "with-mutter: mutter did not start" >&2; exit 2; }
sleep 0.3  # its output comes up

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-nvl SDL_VIDEODRIVER=wayland QT_QPA_PLATFORM=wayland
unset WITH_MUTTER_INSIDE
set +e
setpriv --pdeathsig KILL "$@"
rc=$?
exit $rc
