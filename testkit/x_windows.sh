# shellcheck shell=bash
# X windows for the end-to-end scripts, sourced by them: windows found by
# title (xwininfo, since xdotool does not see every client's names), waited
# for, and measured with the frame their window manager drew.

# viewable_windows TITLE: the ids of the viewable windows titled exactly
# TITLE, or, where TITLE ends in "*", whose titles start with what precedes it.
viewable_windows() {
  local id pattern=" \"$1\": "
  [[ $1 == *'*' ]] && pattern=" \"${1%'*'}"
  for id in $(xwininfo -root -tree 2>/dev/null | grep -F "$pattern" | awk '{print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && echo "$id"
  done
  return 0
}

# await_window TITLE [TENTHS [PID]]: prints the id of the first such window,
# waiting up to TENTHS tenths of a second (100: 10 s) for it; fails at once,
# saying so on standard error, once process PID (where given) has ended.
await_window() {
  local id
  for _ in $(seq "${2:-100}"); do
    if [[ -n ${3:-} ]] && ! kill -0 "$3" 2>/dev/null; then
      echo "process $3 ended before a window \"$1\" showed" >&2
      return 1
    fi
    id=$(viewable_windows "$1" | head -1)
    if [[ -n $id ]]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# await_gone TITLE: waits up to 10 s until no such window is viewable.
await_gone() {
  for _ in $(seq 100); do
    [[ -z $(viewable_windows "$1") ]] && return 0
    sleep 0.1
  done
  return 1
}

# geometry ID PREFIX: sets <prefix>x, <prefix>y, <prefix>w, <prefix>h from
# the window's geometry (its client area).
geometry() {
  eval "$(xwininfo -id "$1" | awk -v p="$2" '
    /Absolute upper-left X/ {print p "x=" $4}
    /Absolute upper-left Y/ {print p "y=" $4}
    /Width:/ {print p "w=" $2}
    /Height:/ {print p "h=" $2}')"
}

# outer ID PREFIX: the same for the window's outer rectangle: its client area
# and the frame a window manager says it drew (_NET_FRAME_EXTENTS: left,
# right, top, bottom; none without a manager).
outer() {
  geometry "$1" "$2"
  local l=0 r=0 t=0 b=0
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',') || true
  eval "$2x=\$(($2x - ${l:-0})) $2y=\$(($2y - ${t:-0})) $2w=\$(($2w + ${l:-0} + ${r:-0})) $2h=\$(($2h + ${t:-0} + ${b:-0}))"
}
