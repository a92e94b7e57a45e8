#!/bin/bash
# A new user's trial under Xvfb: copies the setup folder SETUP, starts Pelmora-ENG, chooses the
# program folder by typing it into the folder chooser and pressing Enter, clicks through the
# pages with xdotool, accepts the final message, starts the installed workstation, updates the
# installation from a second copy while the workstation runs (closing it when asked), starts it
# again and uninstalls, and checks the screenshots (left in OUT) at known places. Run by xvfb-run.
#   xvfb_trial.sh SETUP OUT [XVFB_LOG]
# XVFB_LOG: where xvfb-run writes the X server's own output (its -e), shown when the trial fails.
set -euo pipefail
SETUP="$1" OUT="$2" XVFB_LOG="${3:-}"
T="$(mktemp -d)"
VAR=""
# The workstation starts the installed store server, which outlives it: both end with the trial,
# the server found by its full path.
cleanup() {
  local rc=$?
  [ -n "$VAR" ] && { kill "$VAR" 2>/dev/null; wait "$VAR" 2>/dev/null; } || true
  # An installer that still runs (a failed trial) ends with it, and so do its children.
  if [ -n "${PEL:-}" ] && kill -0 "$PEL" 2>/dev/null; then
    pkill -KILL -P "$PEL" 2>/dev/null || true
    kill -KILL "$PEL" 2>/dev/null || true
  fi
  for d in /proc/[0-9]*; do
    case "$(readlink "$d/exe" 2>/dev/null)" in
      "$T/home/Chosen/Varkon-Server/ZelkServer"*) kill "${d#/proc/}" 2>/dev/null || true ;;
    esac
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
# No session bus here. Without an address, the D-Bus library forks from Qt's D-Bus thread to
# launch one, and that child of a program with many threads has been seen to hang before its
# exec, leaving the installer without a window; an address that leads nowhere makes the
# programs go on without the bus at once, as they do on a desktop whose bus is gone.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$T/no-session-bus"

fail() {
  echo "FAIL: $*" >&2
  for f in "$T"/*.log $XVFB_LOG; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  if xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "--- the display $DISPLAY answers; its visible windows:" >&2
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null || true); do
      echo "  $w \"$(xdotool getwindowname "$w" 2>/dev/null || true)\" pid $(xdotool getwindowpid "$w" 2>/dev/null || echo ?)" >&2
    done
    import -window root "$OUT/failed.png" 2>/dev/null && echo "--- the screen: $OUT/failed.png" >&2
  else echo "--- the display $DISPLAY does not answer" >&2; fi
  # What the installer started last is doing: its state and, per thread, where it waits.
  if [ -n "${PEL:-}" ] && [ -d "/proc/$PEL" ]; then
    echo "--- the installer $PEL: $(cut -d' ' -f3 "/proc/$PEL/stat" 2>/dev/null)" >&2
    for t in /proc/"$PEL"/task/*; do
      echo "  thread ${t##*/}: $(cat "$t/comm" 2>/dev/null) waits in $(cat "$t/wchan" 2>/dev/null)" >&2
    done
  elif [ -n "${PEL:-}" ]; then
    wait "$PEL" 2>/dev/null && rc=0 || rc=$?
    echo "--- the installer $PEL has ended, exit $rc" >&2
  fi
  exit 1
}
shot() { import -window root "$OUT/$1.png"; }
# The colour at x,y of a window-relative place in a screenshot.
px() {
  convert "$OUT/$1.png" -crop "1x1+$((WX + $2))+$((WY + $3))" +repage \
    -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info:
}
# waitfor NAME: the newest visible window with this exact title, within 180 s. An update under a
# loaded machine has been seen to take over a minute before it asks to close the workstation.
waitfor() {
  for _ in $(seq 900); do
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
# Find, then a folder typed into the chooser's field and Enter.
PROG="$T/home/Chosen"
xdotool mousemove --window "$W" 260 53 click 1    # Find
C=$(waitfor "Select Directory")
sleep 0.5
shot 1a-chooser
xdotool mousemove --window "$C" 160 308 click 1   # the Pathname field
# Typed as a person types, into the focused field: a window id held across the typing can be
# gone by the time a synthetic event is sent to it.
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 20 "$PROG/"
xdotool key Return
for _ in $(seq 50); do xdotool search --onlyvisible --name "^Select Directory\$" >/dev/null 2>&1 || break; sleep 0.2; done
xdotool search --onlyvisible --name "^Select Directory\$" >/dev/null 2>&1 && fail "Enter did not close the chooser"
sleep 1
shot 1b-page1-chosen
xdotool mousemove --window "$W" 258 209 click 1   # Next
untilpx 2-page2 295 33 "255,255,255"   # the Imagebox AET field
[ "$(px 2-page2 300 10)" = "230,237,245" ] || fail "page 2 background: $(px 2-page2 300 10)"
xdotool mousemove --window "$W" 258 209 click 1   # Next
untilpx 3-page3 200 80 "220,229,241"
xdotool mousemove --window "$W" 258 209 click 1   # Finish
waitfor "Varkon Installer" >/dev/null
# The message box covers the page at this place.
untilpx 4-final 200 80 "239,239,239"
# ok_until_ended WHAT: OK by the keyboard, to the focused message box, until the installer
# (PEL) has ended; it must end well.
ok_until_ended() {
  for _ in $(seq 60); do
    kill -0 "$PEL" 2>/dev/null || break
    xdotool key Return 2>/dev/null || true
    sleep 0.5
  done
  wait "$PEL" || fail "$1 ended with $?"
}
ok_until_ended pelmora
[ "$(ls "$T/setup")" = "Pelmora-GER" ] || fail "setup folder: $(ls "$T/setup")"
[ -x "$PROG/varkon" ] && [ -f "$PROG/InstalledFiles.txt" ] || fail "not installed into the typed folder $PROG"
[ -f "$PROG/libcapture.so" ] || fail "no libcapture.so in $PROG"
desktop-file-validate "$T/home/Desktop/varkon.desktop" || fail "desktop entry"

# running PATH: the pids of processes of this program (also when its file was replaced since).
running() {
  for d in /proc/[0-9]*; do
    case "$(readlink "$d/exe" 2>/dev/null)" in "$1"|"$1 (deleted)") echo "${d#/proc/}" ;; esac
  done
}
# The workstation's main window: its first visible window at least 800 pixels wide (the splash
# comes before it); the store server it starts.
start_workstation() {
  local mark again=1
  mark=$(stat -c %s "$T/varkon.log" 2>/dev/null || echo 0)
  setsid "$PROG/varkon" >>"$T/varkon.log" 2>&1 &
  VAR=$!
  V=""
  for _ in $(seq 300); do
    # A program the X server turned away is no fault of the installation: once the display
    # answers again it is started a second time (the log keeps both tries).
    if [ "$again" = 1 ] && ! kill -0 "$VAR" 2>/dev/null &&
       tail -c +"$((mark + 1))" "$T/varkon.log" | grep -q "could not connect to display" &&
       xdotool getdisplaygeometry >/dev/null 2>&1; then
      again=0
      echo "(the X server turned the workstation away; started again)" >>"$T/varkon.log"
      setsid "$PROG/varkon" >>"$T/varkon.log" 2>&1 &
      VAR=$!
    fi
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
  for _ in $(seq 300); do [ -n "$(running "$PROG/Varkon-Server/ZelkServer")" ] && return; sleep 0.2; done
  fail "the workstation started no store server"
}
# The person closes the workstation's window.
close_workstation() {
  kill "$VAR"
  wait "$VAR" 2>/dev/null || true
  VAR=""
}
# answer TITLE SHOT: the newest window TITLE, screenshot SHOT, then Enter to it.
answer() {
  local w
  w=$(waitfor "$1")
  sleep 0.5
  WX=0 WY=0
  shot "$2"
  xdotool windowfocus --sync "$w" 2>/dev/null || true
  # Enter through the keyboard, press and release alike, to the box that has the focus. Aimed at
  # the box's window, xdotool presses through the keyboard while the box has the focus but sends
  # the release to the window itself once the press has closed it: the keyboard's Return then
  # stays down and the X server repeats it into every later window (the next box answered OK at
  # once, again and again, and never seen). Whether Enter worked shows below.
  xdotool key Return 2>/dev/null || true
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$w" || return 0
    sleep 0.2
  done
  fail "$2: the window stayed after Enter"
}

start_workstation
untilpx 5-varkon 4 4 "239,239,239"

# An update from a second copy of the setup folder while the workstation and its server run.
cp -a "$SETUP" "$T/setup2"
printf 'rebuilt' >> "$T/setup2/varkon"
"$T/setup2/Pelmora-ENG" >"$T/update.log" 2>&1 &
PEL=$!
answer "Varkon Installer" 6-update-choice           # "Update old Varkon version", Enter accepts
W=$(waitfor "Varkon Installer")
sleep 0.5
shot 7-close-request                               # asks to close the running workstation
close_workstation
xdotool key Return                                 # OK, to the request that has the focus
for _ in $(seq 100); do
  w=$(xdotool search --onlyvisible --name "^Varkon Installer\$" 2>/dev/null | tail -1 || true)
  [ -n "$w" ] && [ "$w" != "$W" ] && break
  sleep 0.2
done
sleep 0.5
shot 8-update-done
ok_until_ended "the update"
[ -z "$(running "$PROG/Varkon-Server/ZelkServer")" ] || fail "the store server still runs after the update"
tail -c 7 "$PROG/varkon" | grep -q rebuilt || fail "the update did not replace varkon"

# The updated workstation starts its server again; the uninstaller asks to close it first.
start_workstation
untilpx 9-varkon-updated 4 4 "239,239,239"
mkdir -p "$PROG/Lang" && printf 'mine' > "$PROG/Lang/FR.ini" && printf 'mine' > "$PROG/english.ini"
cp "$PROG/InstalledFiles.txt" "$T/installed.txt"
"$PROG/ZelkUninstaller" >"$T/uninstall.log" 2>&1 &
PEL=$!
answer "Varkon Installer" 10-uninstall-question    # Yes
W=$(waitfor "Varkon Installer")
sleep 0.5
shot 11-close-request
close_workstation
xdotool key Return                                 # OK
sleep 1
shot 12-removed
ok_until_ended "the uninstaller"
[ -z "$(running "$PROG/Varkon-Server/ZelkServer")" ] || fail "the store server still runs after uninstalling"
# Every listed file is gone; the user's files, lists and the server configuration stay.
while IFS= read -r e; do
  case "$e" in ""|"#"*|*/) continue ;; esac
  [ -e "$PROG/$e" ] && fail "$e is still there"
done < "$T/installed.txt"
[ "$(cat "$PROG/Lang/FR.ini")$(cat "$PROG/english.ini")" = minemine ] || fail "the user's files were touched"
for f in Varkon-Server/ZelkServer.txt dicom.txt windows.txt; do [ -f "$PROG/$f" ] || fail "$f was removed"; done
[ ! -e "$PROG/InstalledFiles.txt" ] || fail "the list is still there"
echo "left after uninstalling:"; (cd "$PROG" && find . | sort | sed 's/^/  /')

echo "trial passed; screenshots in $OUT"
