#!/usr/bin/env bash
# The real program in a virtual X display: its window, a run and an undo by keyboard, an
# idle window's CPU time (also with a text field focused), and the one line it prints when
# no window can open.
# Usage: window_e2e.sh PROGRAM SCREENSHOT_FOLDER
set -euo pipefail
program=$(realpath "$1")
shots=$(realpath "$2")

source "$(dirname "$0")/support/e2e.sh"

long_name="$(printf 'Quarterly report and notes %.0s' $(seq 8))"
long_name="${long_name:0:196}.pdf"
two_lines=$'meeting\nnotes.txt'
for name in "report.pdf" "Фото с отпуска.jpg" "αρχείο.zip" "naïve café.txt" "setup.exe" "$long_name" "$two_lines"; do
    printf '%s' "$name" > "$downloads/$name"
    touch -d '3 days ago' "$downloads/$name"
done
[ "${#long_name}" -eq 200 ] || fail "the long name has ${#long_name} characters"

# No display: one line on standard error, exit code 0.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$program" > "$work/out" 2> "$work/err"
code=$?
set -e
[ "$code" -eq 0 ] || fail "without a display the exit code is $code"
[ "$(wc -l < "$work/err")" -eq 1 ] || fail "without a display stderr is: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "without a display stdout is: $(cat "$work/out")"

start_display

"$program" &
app_pid=$!
window=$(timeout 10 xdotool search --sync --name '^Sortbay$' | head -n1) || fail "no window named Sortbay"

eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq 720 ] && [ "$HEIGHT" -eq 560 ] || fail "window is ${WIDTH}x${HEIGHT}"
xprop -id "$window" WM_CLASS | grep -q '"sortbay"' || fail "window class: $(xprop -id "$window" WM_CLASS)"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'minimum size: 520 by 380' \
    || fail "minimum size: $(xprop -id "$window" WM_NORMAL_HINTS)"
sleep 1
import -window root -crop 720x560+0+0 "$shots/window.png"

# An idle window sleeps: under 0.1 s of CPU time in 10 s.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
expect_idle() {
    local before after idle
    before=$(cpu_ticks)
    sleep 10
    after=$(cpu_ticks)
    idle=$(( (after - before) * 1000 / $(getconf CLK_TCK) ))
    echo "idle CPU time over 10 s $1: ${idle} ms"
    [ "$idle" -lt 100 ] || fail "idle window $1 used ${idle} ms of CPU in 10 s"
}
expect_idle "with nothing focused"

xdotool windowfocus --sync "$window" 2> /dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers ctrl+Return
moved() { [ -f "$downloads/Documents/report.pdf" ] && [ -f "$downloads/Images/Фото с отпуска.jpg" ] &&
          [ -f "$downloads/Archives/αρχείο.zip" ] && [ -f "$downloads/Documents/naïve café.txt" ]; }
eventually moved || fail "Ctrl+Enter did not move the files: $(find "$downloads" | sort)"
[ "$(cat "$downloads/Documents/$long_name")" = "$long_name" ] || fail "the long name did not move intact"
[ "$(cat "$downloads/Documents/$two_lines")" = "$two_lines" ] || fail "the name with a newline did not move intact"
[ -f "$XDG_DATA_HOME/Sortbay/last_run.json" ] || fail "no last_run.json after the run"
sleep 0.5
import -window root -crop 720x560+0+0 "$shots/window-after-run.png"

# The Undo tab, third in the tab bar below the folder field, at the opening and the smallest size.
xdotool mousemove --window "$window" 125 43 click 1
sleep 0.5
import -window root -crop 720x560+0+0 "$shots/window-undo.png"
xdotool windowsize "$window" 520 380
sleep 0.5
import -window root -crop 520x380+0+0 "$shots/window-undo-minimum.png"
xdotool windowsize "$window" 720 560
sleep 0.5

xdotool key --clearmodifiers ctrl+z
back() { [ "$(cat "$downloads/report.pdf" 2>/dev/null)" = "report.pdf" ] &&
         [ "$(cat "$downloads/Фото с отпуска.jpg" 2>/dev/null)" = "Фото с отпуска.jpg" ] &&
         [ "$(cat "$downloads/$long_name" 2>/dev/null)" = "$long_name" ] &&
         [ "$(cat "$downloads/$two_lines" 2>/dev/null)" = "$two_lines" ]; }
eventually back || fail "Ctrl+Z did not bring the files back: $(find "$downloads" | sort)"
grep -q '"restored": true' "$XDG_DATA_HOME/Sortbay/last_run.json" || fail "the undo is not in last_run.json"

# The same with the cursor in the Folder field; typing there then proves the field had the keyboard.
xdotool mousemove --window "$window" 300 18 click 1
sleep 0.5
import -window root -crop 720x560+0+0 "$shots/window-folder-focused.png"
expect_idle "with the Folder field focused"
xdotool key --clearmodifiers End x
typed() { grep -qF "\"folder\": \"${downloads}x\"" "$XDG_DATA_HOME/Sortbay/settings.json"; }
eventually typed || fail "the Folder field did not have the keyboard: $(grep folder "$XDG_DATA_HOME/Sortbay/settings.json")"
xdotool key --clearmodifiers BackSpace

xdotool windowsize "$window" 520 380
sleep 0.5
import -window root -crop 520x380+0+0 "$shots/window-minimum.png"

kill -0 "$app_pid" || fail "the program ended by itself"
echo "1 passed, 0 failed"
