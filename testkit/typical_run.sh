#!/usr/bin/env bash
# Walks nuvela-tester and the real libnvl through the typical run by clicking
# at the buttons' positions on an X display (run it under with-xvfb.sh with a
# screen of at least 1600x1200), and checks what the user would see:
#   set error handler, create console, get console mode list, create format,
#   set console option, open console, create surface, lock surface, get
#   surface dimension, now do something with pixels, unlock surface, copy to
#   console, update console  ->  the console shows the test pattern;
#   a key in the console, console key pressed  ->  a message box centred on
#   the screen;
#   start kick ass, a close request from the window system  ->  the window
#   stays and the bars go on; stop kick ass  ->  the program ends.
# Screenshots go to OUTDIR: tester-and-console.png, console.png,
# message-box.png, kick-ass.png.
# Usage: typical_run.sh NUVELA_TESTER X_CLOSE_REQUEST OUTDIR
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/x_windows.sh"
tester=$1 closer=$2 out=$3
mkdir -p "$out"
rm -f "$out"/*.png "$out"/failure-windows.txt

fail() {
  echo "typical run: $*" >&2
  import -window root "$out/failure.png" 2>/dev/null || true
  xwininfo -root -tree >"$out/failure-windows.txt" 2>&1 || true
  exit 1
}
step() { echo "typical run: $*"; }

"$tester" >"$out/tester.log" 2>&1 &
pid=$!
cleanup() {
  if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}
trap cleanup EXIT

# The pixel at x, y of an image as RRGGBB.
pixel() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr -d '#'
}

form=$(await_window 'Orvane Nuvela Tester') || fail "the tester's window did not appear"
# Under a window manager the form fits its frame once the manager told it.
for _ in $(seq 30); do
  outer "$form" o
  [[ $ox == 30 && $oy == 39 && $ow == 736 && $oh == 563 ]] && break
  sleep 0.1
done
step "tester window ${ow}x${oh} at ${ox},${oy} (outer)"
[[ $ox == 30 && $oy == 39 && $ow == 736 && $oh == 563 ]] || fail "window not at 30,39 outer size 736x563"
geometry "$form" f

# Button centres in the form's client area.
declare -A at=(
  [set error handler]="76 28"        [create console]="76 60"
  [get console mode list]="76 92"    [create format]="76 124"
  [set console option]="76 156"      [open console]="76 188"
  [create surface]="76 220"          [lock surface]="244 28"
  [get surface dimension]="244 60"   [now do something with pixels]="244 92"
  [unlock surface]="244 124"         [copy to console]="244 156"
  [update console]="244 188"         [console key pressed]="244 220"
  [start kick ass]="392 188"
)
click_at() {
  local xy=(${at[$1]})
  step "press \"$1\""
  xdotool mousemove --sync $((fx + xy[0])) $((fy + xy[1])) click 1
}
press() {
  click_at "$1"
  sleep 0.3
  kill -0 "$pid" 2>/dev/null || fail "the tester ended after \"$1\""
}

press "set error handler"
press "create console"
press "get console mode list"
press "create format"
press "set console option"
press "open console"
console=$(await_window 'Orvane example') || fail "the console did not open"
if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  # The window manager places it clear of the tester.
  sleep 0.5
  outer "$console" k
  step "console placed at ${kx},${ky} (outer ${kw}x${kh})"
  ((kx >= ox + ow || ky >= oy + oh)) || fail "the console covers the tester"
else
  # Beside the tester, so that it covers none of its buttons.
  xdotool windowmove --sync "$console" 800 39 || xdotool windowmove "$console" 800 39
  sleep 0.3
fi
geometry "$console" c
step "console ${cw}x${ch} at ${cx},${cy}"
for b in "create surface" "lock surface" "get surface dimension" "now do something with pixels" \
         "unlock surface" "copy to console" "update console"; do
  press "$b"
done

# The test pattern: red = x mod 256, green = y mod 256, blue random. Looked
# for until it shows (the clicks may still be on their way on a busy machine).
shows_pattern() {  # [file]
  local p want file=${1:-$out/console.png}
  xwd -id "$console" -silent | convert xwd:- "$file" || return 1
  for xy in "0 0" "1 0" "255 7" "256 7" "300 200" "$((cw - 1)) $((ch - 1))"; do
    set -- $xy
    p=$(pixel "$file" "$1" "$2")
    want=$(printf '%02X%02X' $(($1 % 256)) $(($2 % 256)))
    [[ ${p:0:4} == "$want" ]] || { mismatch="pixel $1,$2 is $p, want red/green $want"; return 1; }
  done
}
mismatch=""
for _ in $(seq 50); do shows_pattern && break; sleep 0.2; done
shows_pattern || fail "the console does not show the test pattern: $mismatch"
import -window root -crop 1460x620+0+0 +repage "$out/tester-and-console.png"
step "the console shows the test pattern"

# A key typed into the console, then "console key pressed": a box, centred.
xdotool windowfocus --sync "$console" 2>/dev/null || xdotool windowfocus "$console"
xdotool key a
sleep 0.3
box=""
for _ in 1 2 3; do
  press "console key pressed"
  box=$(await_window 'nuvela-tester' 30) && break
done
[[ -n $box ]] || fail "no message box for the waiting key"
sw=$(xwininfo -root | awk '/Width:/ {print $2}')
sh=$(xwininfo -root | awk '/Height:/ {print $2}')
# Under a window manager the box centres again once its frame is known (a
# moment after it maps; longer on a busy machine).
for _ in $(seq 120); do
  outer "$box" b
  dx=$((2 * bx + bw - sw)) dy=$((2 * by + bh - sh))
  ((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) && break
  sleep 0.1
done
step "message box ${bw}x${bh} at ${bx},${by} on a ${sw}x${sh} screen"
((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) || fail "the message box is not centred"
sleep 1  # and stays so: a request of its own carried out late would move it off
outer "$box" b
dx=$((2 * bx + bw - sw)) dy=$((2 * by + bh - sh))
((dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2)) || fail "the message box moved off centre to ${bx},${by}"
((bw <= sw / 2)) || fail "the message box is wider than half the screen"
import -window root "$out/message-box.png"
xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
xdotool key Return
await_gone 'nuvela-tester' || fail "the message box did not close"

# The colour bars; a close request during the run is held until it stops.
press "start kick ass"
# Running once the console no longer shows the pattern.
now=$out/console-now.png
for _ in $(seq 50); do shows_pattern "$now" || break; sleep 0.2; done
! shows_pattern "$now" || fail "the colour bars did not start"
rm -f "$now"
sleep 0.5
import -window root -crop 1460x620+0+0 +repage "$out/kick-ass.png"
"$closer" "$form" || fail "could not send the close request"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the tester ended during the run"
[[ -n $(viewable_windows 'Orvane Nuvela Tester') ]] || fail "the window closed during the run"
step "the window stays open during the run"
at[stop kick ass]=${at[start kick ass]}
click_at "stop kick ass"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "the tester did not end when the run stopped"; fi
rc=0
wait "$pid" || rc=$?
((rc == 0)) || fail "the tester ended with status $rc"
[[ -z $(viewable_windows 'Orvane Nuvela Tester') && -z $(viewable_windows 'Orvane example') ]] ||
  fail "a window was left behind"
step "the run stopped, the program ended (status 0), no window left"
