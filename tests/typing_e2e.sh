#!/usr/bin/env bash
# The real program in a virtual X display over a Downloads folder of 100,000 files, where every
# edit of the folder or a rule rescans for about half a second: keys typed while such a frame
# is busy still reach the field, in order, and typed numbers are read as whole numbers.
# Usage: typing_e2e.sh PROGRAM SCREENSHOT_FOLDER
set -euo pipefail
program=$(realpath "$1")
shots=$(realpath "$2")

source "$(dirname "$0")/support/e2e.sh"

settings="$XDG_DATA_HOME/Sortbay/settings.json"
(cd "$downloads" && seq 0 99999 | awk '{ split("pdf jpg zip exe mp3 docx", kind, " "); print "Download " $1 "." kind[$1 % 6 + 1] }' \
    | xargs -d '\n' touch -d '3 days ago')
[ "$(ls "$downloads" | wc -l)" -eq 100000 ] || fail "the folder was not filled"

start_display

"$program" &
app_pid=$!
window=$(timeout 30 xdotool search --sync --name '^Sortbay$' | head -n1) || fail "no window named Sortbay"
xdotool windowfocus --sync "$window" 2> /dev/null || xdotool windowfocus "$window"
sleep 1

# The folder, or a field of the second rule, as settings.json holds it.
folder() { sed -n 's/^  "folder": "\(.*\)",$/\1/p' "$settings" 2> /dev/null; }
second_rule() {
    awk -v field="\"$1\":" '/"name":/ { rule++ }
        rule == 2 && index($0, field) { sub(/^[^:]*: /, ""); sub(/,$/, ""); gsub(/"/, ""); print; exit }' \
        "$settings" 2> /dev/null
}
folder_is() { [ "$(folder)" = "$1" ]; }
second_rule_is() { [ "$(second_rule "$1")" = "$2" ]; }
# Waits until the program has used no CPU time for half a second: its frames are done.
settle() {
    local before after
    for _ in $(seq 100); do
        before=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
        sleep 0.5
        after=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
        [ "$before" -eq "$after" ] && return 0
    done
    fail "the program never went idle"
}

# The Folder field: a slash and two Backspaces 40 ms apart, all within the rescan after the slash.
xdotool mousemove --window "$window" 300 18 click 1
sleep 0.5
xdotool key --clearmodifiers End
sleep 0.5
xdotool key --delay 40 slash BackSpace BackSpace
eventually folder_is "${downloads%s}" || fail "the Folder field saved $(folder)"
settle
xdotool mousemove --window "$window" 560 19 click 1
eventually folder_is "$downloads" || fail "Use Downloads saved $(folder)"
settle

# A slash and a Backspace, then at once a click beside the field, all within the rescan after
# the slash: the Backspace still reaches the field before the click takes the keyboard away.
xdotool mousemove --window "$window" 300 18 click 1
sleep 0.5
xdotool key --clearmodifiers End
sleep 0.5
xdotool key --delay 40 slash BackSpace
xdotool mousemove --window "$window" 400 500 click 1
settle
folder_is "$downloads" || fail "typing before a click saved $(folder)"

# The second rule's name: X, Backspace, Y at 120 ms.
xdotool mousemove --window "$window" 78 43 click 1
settle
xdotool mousemove --window "$window" 160 271 click 1
sleep 0.5
xdotool key --clearmodifiers End
sleep 0.5
xdotool key --delay 120 X BackSpace Y
eventually second_rule_is name InstallersY || fail "the rule name saved $(second_rule name)"
settle

# Its numbers, typed after a double click: a negative size, a negative age and "1e3".
type_number() {
    xdotool mousemove --window "$window" "$1" 327 click --repeat 2 --delay 80 1
    sleep 0.5
    xdotool type --delay 100 -- "$2"
    xdotool key Return
    settle
    second_rule_is "$3" "$4" || fail "\"$2\" saved $3 $(second_rule "$3")"
}
type_number 305 5 min_size_mb 5
type_number 305 -1 min_size_mb 0
type_number 123 30 min_age_days 30
type_number 123 -7 min_age_days 0
type_number 123 12 min_age_days 12
type_number 123 1e3 min_age_days 12
sleep 0.5
import -window root -crop 720x560+0+0 "$shots/typing-rules.png"

kill -0 "$app_pid" || fail "the program ended by itself"
echo "1 passed, 0 failed"
