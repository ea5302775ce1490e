#!/usr/bin/env bash
# Draws tester/doc/call-log.png: the real tester on the real library under a
# window manager, a walk with a second lock of the locked surface, a trackbar
# moved, a short colour-bar run, then F12 and a picture of the call log.
#   testkit/with-xvfb.sh --wm openbox --screen 1600x1200x24 tester/doc/call_log_screenshot.sh \
#     build/normal/tester/nuvela-tester tester/doc/call-log.png
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../testkit/x_windows.sh"
tester=$1 out=$2
"$tester" 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

main=$(await_window "Orvane Nuvela Tester" 100 "$pid")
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
log=$(await_window "Nuvela call log*")
# Tall enough for the whole walk, the library's line at the top included.
xdotool windowsize "$log" 900 860
sleep 1.5
# The log with the frame its window manager drew round it.
outer "$log" o
import -window root -crop "${ow}x${oh}+${ox}+${oy}" +repage "$out"
echo "call log screenshot: $out"
