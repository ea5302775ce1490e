#!/usr/bin/env bash
# Draws tester/doc/call-log.png: the real tester on the real library under a
# window manager, a walk with a second lock of the locked surface, a trackbar
# moved, a short colour-bar run, then F12 and a picture of the call log.
#   testkit/with-xvfb.sh --wm openbox --screen 1600x1200x24 tester/doc/call_log_screenshot.sh \
#     build/normal/tester/nuvela-tester tester/doc/call-log.png
set -euo pipefail
tester=$1 out=$2
"$tester" 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

viewable() {  # the id of the viewable window whose title starts with $1
  local id
  for _ in $(seq 100); do
    for id in $(xwininfo -root -tree 2>/dev/null | grep -F " \"$1" | awk '{print $1}'); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
main=$(viewable "Orvane Nuvela Tester")
sleep 1
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep "${3:-0.3}"; }
click 76 28; click 76 60; click 76 124; click 76 156; click 76 188 1.5; click 76 220
click 244 28
click 244 28 1                      # lock again: the library reports, a box
xdotool key Return; sleep 0.5
click 244 124; click 244 156; click 244 188
click 476 378                       # the " Color bars: " red trackbar's track
click 392 188 1.5                   # start kick ass
click 392 188                       # stop kick ass
click 392 28                        # close console
xdotool key --window "$main" F12
log=$(viewable "Nuvela call log")
# Tall enough for the whole walk, the library's line at the top included.
xdotool windowsize "$log" 900 860
sleep 1.5
# The log with the frame its window manager drew round it.
eval "$(xwininfo -id "$log" | awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}
  /Width:/ {print "w=" $2} /Height:/ {print "h=" $2}')"
read -r l r t b < <(xprop -id "$log" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',') || l=0 r=0 t=0 b=0
import -window root -crop "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))" +repage "$out"
echo "call log screenshot: $out"
