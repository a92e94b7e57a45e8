#!/bin/bash
# A new user's trial under Xvfb: copies the setup folder SETUP, starts Pelmora-ENG, clicks through
# the pages with xdotool, accepts the final message, starts the installed workstation, and
# checks the screenshots (left in OUT) at known places. Run by xvfb-run.
#   xvfb_trial.sh SETUP OUT
set -euo pipefail
SETUP="$1" OUT="$2"
T="$(mktemp -d)"
VAR=""
# The workstation starts the installed store server, which outlives it: both end with the trial,
# the server found by its full path.
cleanup() {
  local rc=$?
  [ -n "$VAR" ] && { kill "$VAR" 2>/dev/null; wait "$VAR" 2>/dev/null; } || true
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = "$T/home/Varkon/Varkon-Server/ZelkServer" ] && { kill "${d#/proc/}" 2>/dev/null || true; }
  done
  rm -rf "$T"
  exit "$rc"
}
trap cleanup EXIT
mkdir -p "$T/home" "$OUT"
rm -f "$OUT"/*.png
cp -a "$SETUP" "$T/setup"
export HOME="$T/home" XDG_CONFIG_HOME="$T/home/.config" XDG_DATA_HOME="$T/home/.local/share"
export VARKON_REGISTRY="$T/registry.ini" ASAN_OPTIONS=detect_leaks=0
# A runtime folder of its own: a workstation already running for this user must not take the
# trial's start over (its single-instance check and endpoint live there).
export XDG_RUNTIME_DIR="$T/run"
unset VARKON_IPC_DIR
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

fail() {
  echo "FAIL: $*" >&2
  for f in "$T"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
shot() { import -window root "$OUT/$1.png"; }
# The colour at x,y of a window-relative place in a screenshot.
px() {
  convert "$OUT/$1.png" -crop "1x1+$((WX + $2))+$((WY + $3))" +repage \
    -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info:
}
waitfor() {  # waitfor NAME: the newest visible window with this exact title, within 60 s
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 || true)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.2
  done
  fail "no window $1"
}

# untilpx NAME X Y COLOUR: screenshots NAME until the place shows COLOUR, within 60 s.
untilpx() {
  for _ in $(seq 200); do
    shot "$1"
    [ "$(px "$1" "$2" "$3")" = "$4" ] && return
    sleep 0.3
  done
  fail "$1: $(px "$1" "$2" "$3") at $2,$3, not $4"
}

"$T/setup/Pelmora-ENG" >"$T/pelmora.log" 2>&1 &
PEL=$!
W=$(waitfor Installer)
eval "$(xdotool getwindowgeometry --shell "$W")"
WX=$X WY=$Y
shot 0-splash
untilpx 1-page1 300 10 "230,237,245"   # the splash goes after 2 s
eval "$(xdotool getwindowgeometry --shell "$W")"
WX=$X WY=$Y
xdotool mousemove --window "$W" 258 209 click 1   # Next
untilpx 2-page2 295 33 "255,255,255"   # the Imagebox AET field
[ "$(px 2-page2 300 10)" = "230,237,245" ] || fail "page 2 background: $(px 2-page2 300 10)"
xdotool mousemove --window "$W" 258 209 click 1   # Next
untilpx 3-page3 200 80 "220,229,241"
xdotool mousemove --window "$W" 258 209 click 1   # Finish
waitfor "Varkon Installer" >/dev/null
# The message box covers the page at this place.
untilpx 4-final 200 80 "239,239,239"
# OK by the keyboard, to the focused message box, until the installer has ended.
for _ in $(seq 60); do
  kill -0 "$PEL" 2>/dev/null || break
  xdotool key Return 2>/dev/null || true
  sleep 0.5
done
wait "$PEL" || fail "pelmora ended with $?"
[ "$(ls "$T/setup")" = "Pelmora-GER" ] || fail "setup folder: $(ls "$T/setup")"
desktop-file-validate "$T/home/Desktop/varkon.desktop" || fail "desktop entry"

setsid "$T/home/Varkon/varkon" >"$T/varkon.log" 2>&1 &
VAR=$!
V=""
# The main window: the workstation's first visible window at least 800 pixels wide (the splash
# comes before it).
for _ in $(seq 300); do
  for w in $(xdotool search --pid "$VAR" --onlyvisible 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null || echo WIDTH=0)"
    [ "${WIDTH:-0}" -ge 800 ] && V=$w
  done
  [ -n "$V" ] && break
  sleep 0.2
done
[ -n "$V" ] || fail "the installed workstation shows no main window"
eval "$(xdotool getwindowgeometry --shell "$V")"
WX=$X WY=$Y
case "$(xdotool getwindowname "$V")" in Varkon*) ;; *) fail "main window: $(xdotool getwindowname "$V")" ;; esac
untilpx 5-varkon 4 4 "239,239,239"

echo "trial passed; screenshots in $OUT"
