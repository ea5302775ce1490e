#!/usr/bin/env bash
# A message box under a real X window manager (started here: openbox,
# xfwm4, mutter, kwin_x11): it comes to stand centred on the screen with its
# frame, then asks no more; moved away by someone else, it stays there.
# Run under with-xvfb.sh without --wm.
# Usage: box_placement.sh NUVELA_TESTER WINDOW_MANAGER
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../testkit/x_windows.sh"
tester=$(realpath "$1") wm=$2
home=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "box placement ($wm): $*" >&2; [[ -f $home/wm.log ]] && tail -5 "$home/wm.log" >&2; [[ -f $home/tester.log ]] && tail -15 "$home/tester.log" >&2; exit 1; }
step() { echo "box placement ($wm): $*"; }
command -v "$wm" >/dev/null || fail "$wm is not installed"

# Each manager with its own settings and no session, nothing of the user's;
# mutter and xfwm4 want a session bus: a private one.
export XDG_CONFIG_HOME=$home XDG_CACHE_HOME=$home XDG_DATA_HOME=$home XDG_RUNTIME_DIR=$home
if [[ $wm != openbox ]]; then
  exec 3< <(setpriv --pdeathsig KILL dbus-daemon --session --nofork --print-address=1 2>"$home/dbus.log")
  read -r -t 10 DBUS_SESSION_BUS_ADDRESS <&3 || fail "no session bus: $(cat "$home/dbus.log")"
  export DBUS_SESSION_BUS_ADDRESS
  pids+=("$(pgrep -P $$ -n dbus-daemon || true)")
fi
case $wm in
  openbox) setpriv --pdeathsig KILL openbox --sm-disable >"$home/wm.log" 2>&1 & ;;
  xfwm4) setpriv --pdeathsig KILL xfwm4 --compositor=off --sm-client-disable >"$home/wm.log" 2>&1 & ;;
  mutter) setpriv --pdeathsig KILL mutter --x11 --sm-disable >"$home/wm.log" 2>&1 & ;;
  kwin_x11) setpriv --pdeathsig KILL kwin_x11 >"$home/wm.log" 2>&1 & ;;
  *) fail "unknown window manager" ;;
esac
pids+=($!)
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "$wm did not start"
sleep 0.5

# The tester off the bus: Qt would have it start an accessibility bus there,
# which would outlive the test.
env -u DBUS_SESSION_BUS_ADDRESS "$tester" >"$home/tester.log" 2>&1 &
pids+=($!)
tester_pid=$!

main=$(await_window "Orvane Nuvela Tester" 100 "$tester_pid") || fail "no main window"
sleep 1
# "set error handler", then "lock surface" without a surface: the library
# reports, and the tester shows "please shutdown nvl".
xdotool mousemove --window "$main" 76 28 click 1
sleep 0.3
xdotool mousemove --window "$main" 244 28 click 1
box=$(await_window "nuvela-tester" 100 "$tester_pid") || fail "no message box"
sw=$(xwininfo -root | awk '/Width:/ {print $2}')
sh=$(xwininfo -root | awk '/Height:/ {print $2}')
centred=false
for _ in $(seq 100); do
  outer "$box" b
  dx=$((2 * bx + bw - sw)) dy=$((2 * by + bh - sh))
  if ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)); then centred=true; break; fi
  sleep 0.1
done
step "box ${bw}x${bh} at ${bx},${by} on ${sw}x${sh}"
$centred || fail "the box is not centred with its frame (off by $((dx / 2)),$((dy / 2)))"
# And stays so: a request of its own carried out late would move it off.
sleep 1
outer "$box" b
dx=$((2 * bx + bw - sw)) dy=$((2 * by + bh - sh))
((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) ||
  fail "the box moved off centre after it was centred (to ${bx},${by}, off by $((dx / 2)),$((dy / 2)))"

# Moved by someone else (as a pager or the user would), it stays there.
xdotool windowmove "$box" 40 50
for _ in $(seq 30); do
  outer "$box" m
  ((mx != bx || my != by)) && break
  sleep 0.1
done
((mx != bx || my != by)) || fail "$wm did not move the box"
sleep 3
outer "$box" n
((nx == mx && ny == my)) || fail "the box went back from ${mx},${my} to ${nx},${ny}"
step "moved to ${mx},${my}, it stayed there"
