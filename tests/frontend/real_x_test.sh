#!/usr/bin/env bash
# Drives the real program on a virtual X server with synthetic mouse and
# keyboard input, bare or under a light window manager, and checks what a
# user sees: every conversion command opens a dialog named after its title,
# Preview can be unticked and ticked again without the program ending, a DVD
# conversion started from the dialog completes at 100% with the file on disk,
# and a conversion cancelled midway leaves nothing behind.
#
#   real_x_test.sh PROGRAM OUT_FOLDER bare|openbox [MEDIA_FOLDER]
#
# Screenshots (PNG) stay in OUT_FOLDER. Every wait is for a condition, with a
# generous limit, so that a slow (sanitizer) build only takes longer.
set -uo pipefail
program=$1
out=$2
mode=$3
media=${4:-}

for tool in Xvfb xdotool xwininfo xclip import convert ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: skipped"
    exit 77
  fi
done
if [ "$mode" = openbox ] && ! command -v openbox >/dev/null; then
  echo "openbox is not installed: skipped"
  exit 77
fi

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($mode): $*"
  shot "failure" || true
  exit 1
}

# Waits until the command succeeds, up to $1 seconds.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

shot() { import -display "$DISPLAY" -window root "$out/$1.png"; }

# The virtual screen, on the first free display number.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -wr >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

if [ "$mode" = openbox ]; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    fail "openbox did not start"
fi

# The clips: a short one for the completed run, a long one to cancel.
short="$work/in/short clip.avi"
mkdir -p "$work/in" "$work/cancel"
if [ -n "$media" ] && [ -f "$media/src_xvid_aac.avi" ]; then
  cp "$media/src_xvid_aac.avi" "$short"
else
  ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
    -t 2 -c:v mpeg4 -q:v 4 -c:a libmp3lame -shortest "$short" </dev/null ||
    ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
      -t 2 -c:v mpeg4 -q:v 4 -c:a pcm_s16le -shortest "$short" </dev/null || fail "no clip"
fi
ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=330 \
  -t 120 -c:v mpeg4 -q:v 6 -c:a pcm_s16le -ar 22050 "$work/cancel/long.avi" </dev/null ||
  fail "no long clip"
long="$work/cancel/long.avi"

export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=xcb
# No web browser, whatever the machine has: Help must say so.
export BROWSER=false
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
"$program" >"$work/kavrol.log" 2>&1 &
app=$!
pids+=($app)

alive() { kill -0 "$app" 2>/dev/null; }
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
visible() { [ -n "$(window_named "$1")" ]; }
gone() { [ -z "$(window_named "$1")" ]; }
# X, Y, WIDTH and HEIGHT of a window's own area on the screen (xwininfo:
# xdotool counts a window manager's frame twice).
geometry() {
  eval "$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/X=\1/p;
    s/^ *Absolute upper-left Y: *\(-*[0-9]*\)/Y=\1/p; s/^ *Width: *\([0-9]*\)/WIDTH=\1/p;
    s/^ *Height: *\([0-9]*\)/HEIGHT=\1/p')"
}
click_at() {
  xdotool mousemove --sync "$1" "$2"
  xdotool click 1
}

# The components window comes first where an optional component is missing.
wait_for 60 sh -c "xdotool search --onlyvisible --name '^(Kavrol Video Convert|Components missing)\$' >/dev/null" ||
  fail "the main window did not appear: $(cat "$work/kavrol.log")"
if visible "Components missing"; then
  id=$(window_named "Components missing")
  focus "$id"
  xdotool key Return
  wait_for 30 visible "Kavrol Video Convert" || fail "the main window did not follow the components window"
fi
main=$(window_named "Kavrol Video Convert")
shot main

# Button N of the skin the program shows (SKIN0 on a fresh configuration).
skin="$(dirname "$program")/SKIN0"
button_centre() {
  local place width height
  place=$(sed -n "s/^$1=//p" "$skin/skin.ini" | tr -d '\r')
  width=$(identify -format '%w' "$skin/ctrl$1.bmp" 2>/dev/null || echo 200)
  height=$(identify -format '%h' "$skin/ctrl$1.bmp" 2>/dev/null || echo 50)
  geometry "$main"
  echo "$((X + ${place%,*} + width / 8)) $((Y + ${place#*,} + height / 2))"
}
click_button() { click_at $(button_centre "$1"); }

# Opens the conversion dialog titled $1 from button $2, or from the menu's
# Convert entry at position $3 when $2 is 0; waits for it and its preview.
open_dialog() {
  local title=$1 button=$2 entry=$3
  if [ "$button" -gt 0 ]; then
    click_button "$button"
  else
    geometry "$main"
    local before
    before=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l)
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + 30)) click 3
    wait_for 10 sh -c "[ \$(xdotool search --onlyvisible --pid $app 2>/dev/null | wc -l) -gt $before ]" ||
      fail "the right-click menu did not open"
    xdotool key Down Right
    for ((k = 1; k < entry; ++k)); do xdotool key Down; done
    xdotool key Return
  fi
  wait_for 30 visible "$title" || fail "no window titled \"$title\" (button $button)"
  dialog=$(window_named "$title")
  wait_for 30 visible "Kavrol Convert Preview" || fail "\"$title\": the preview did not open"
  geometry "$dialog"
  dx=$X
  dy=$Y
}

close_dialog() {
  click_at $((dx + 304)) $((dy + 13))
  wait_for 30 gone "$1" || fail "\"$1\" did not close"
  wait_for 30 visible "Kavrol Video Convert" || fail "the main window did not come back after \"$1\""
}

# 1. Every command names its dialog.
commands=("AVI to MPG1|1|1" "AVI to MPG2|2|2" "AVI to VCD|3|3" "AVI to DVD|4|4"
          "AVI to SVCD|0|5" "ALL to DivX|5|6" "ALL to AVI|6|7" "MOV to AVI|0|8" "SWF to AVI|0|9")
for entry in "${commands[@]}"; do
  IFS='|' read -r title button position <<<"$entry"
  open_dialog "$title" "$button" "$position"
  shot "dialog_$(echo "$title" | tr ' ' '_')"
  alive || fail "the program ended in \"$title\""
  close_dialog "$title"
done
echo "nine dialogs named after their commands"

# 2. Preview unticked and ticked again, idle.
preview_box() { click_at $((dx + 135)) $((dy + 14)); }
open_dialog "AVI to DVD" 4 4
preview_box
wait_for 30 gone "Kavrol Convert Preview" || fail "unticking Preview left the preview open"
sleep 0.5
alive || fail "unticking Preview ended the program"
shot preview_unticked
preview_box
wait_for 30 visible "Kavrol Convert Preview" || fail "ticking Preview did not open the preview"
alive || fail "ticking Preview ended the program"
echo "Preview toggled while idle"

# The preview's own close button (the window manager's) closes it while the
# dialog is open, and unticks Preview: ticking it again shows the preview.
if [ "$mode" = openbox ]; then
  preview=$(window_named "Kavrol Convert Preview")
  geometry "$preview"
  [ $((Y + HEIGHT + 5)) -le "$dy" ] || fail "the preview's frame overlaps the dialog ($Y+$HEIGHT, dialog at $dy)"
  click_at $((X + WIDTH - 10)) $((Y - 10))
  wait_for 30 gone "Kavrol Convert Preview" || fail "the preview's close button did nothing"
  alive || fail "closing the preview ended the program"
  shot preview_closed_by_frame
  preview_box
  wait_for 30 visible "Kavrol Convert Preview" || fail "Preview stayed ticked after the preview closed"
  echo "the preview's close button works"
fi

# The dialog's progress bar: the colour near its left and right ends.
bar_pixels() {
  import -display "$DISPLAY" -window root "$work/now.png"
  convert "$work/now.png" -format "%[pixel:p{$((dx + 9)),$((dy + 94))}] %[pixel:p{$((dx + 239)),$((dy + 94))}]" info:
}
idle_bar=$(bar_pixels)
idle_left=${idle_bar% *}
bar_started() { local p; p=$(bar_pixels); [ "${p% *}" != "$idle_left" ]; }
bar_full() { local p; p=$(bar_pixels); [ "${p% *}" != "$idle_left" ] && [ "${p% *}" = "${p#* }" ]; }

type_input() {
  click_at $((dx + 140)) $((dy + 41))
  xdotool key ctrl+a BackSpace
  xdotool type --delay 5 "$1"
}

# A window manager activates windows; bare X only moves the input focus.
focus() {
  if [ "$mode" = openbox ]; then
    timeout 10 xdotool windowactivate --sync "$1" 2>/dev/null
  else
    timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null
  fi
}

# The text of the message box titled $1, selected and copied as a user
# would (a click on its text, Ctrl+A, Ctrl+C), then the box closed.
message_text() {
  local id attempt
  id=$(window_named "$1")
  [ -n "$id" ] || return 0
  # xclip stays behind to serve the selection: its output must not hold the
  # caller's pipe open.
  printf '' | timeout 10 xclip -selection clipboard >/dev/null 2>&1
  for attempt in 1 2 3; do
    focus "$id"
    (
      geometry "$id"
      click_at $((X + WIDTH * 2 / 3)) $((Y + 18))
    )
    xdotool key ctrl+a ctrl+c
    wait_for 5 sh -c "timeout 5 xclip -o -selection clipboard 2>/dev/null | grep -q ." && break
  done
  timeout 5 xclip -o -selection clipboard 2>/dev/null
  focus "$id"
  xdotool key Return
  wait_for 30 gone "$1" || fail "the box \"$1\" did not close"
}

# 3. A text file named .avi fails with its reason, and the dialog is idle.
echo "not a video" >"$work/in/notes.avi"
type_input "$work/in/notes.avi"
click_at $((dx + 279)) $((dy + 63))
wait_for 120 visible Stop || fail "the text file gave no failure box"
shot failure_box
text=$(message_text Stop)
[ "$(echo "$text" | head -n1)" = "Convert failed!" ] && [ -n "$(echo "$text" | sed -n 2p)" ] ||
  fail "the failure box gives no reason: $text"
[ "$(bar_pixels)" = "$idle_bar" ] || fail "the bar is not idle after the failure"
echo "failure with its reason: $(echo "$text" | sed -n 2p)"

# 4. A DVD conversion from the dialog.
type_input "$short"
shot dvd_ready
click_at $((dx + 279)) $((dy + 63))
wait_for 600 sh -c "xdotool search --onlyvisible --name '^(Info|Stop|Error)\$' >/dev/null" ||
  fail "the DVD conversion did not end"
shot dvd_end
visible Info || fail "the DVD conversion failed: $(message_text Stop; message_text Error)"
text=$(message_text Info)
[[ $text == *"Convert completed!"* ]] || fail "the completion box says: $text"
shot dvd_completed
# The box may have covered the bar: read it once the box is gone.
bar_full || fail "the bar is not full after the conversion: $(bar_pixels) (idle $idle_bar)"
[ -s "$short.mpg" ] || fail "no output file $short.mpg"
streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$short.mpg")
[[ $streams == *mpeg2video* ]] || fail "$short.mpg holds no MPEG-2 video: $streams"
alive || fail "the program ended after the conversion"
echo "DVD conversion completed: $(stat -c %s "$short.mpg") bytes"

# 5. Cancel midway: Preview unticked while converting, then Cancel.
type_input "$long"
click_at $((dx + 279)) $((dy + 63))
wait_for 300 bar_started || fail "the long conversion shows no progress"
preview_box
wait_for 30 gone "Kavrol Convert Preview" || fail "unticking Preview during the run left the preview open"
sleep 0.5
alive || fail "unticking Preview during a conversion ended the program"
shot cancel_midway
click_at $((dx + 279)) $((dy + 63))
wait_for 60 sh -c "! ( ls -A '$work/cancel' | grep -qv '^long.avi\$' )" ||
  fail "the cancelled conversion left $(ls -A "$work/cancel")"
shot cancelled
alive || fail "the program ended after Cancel"
echo "cancelled run left nothing behind"

# 6. Closing; Help without a browser says where the help is; Exit ends the
# program with status 0.
close_dialog "AVI to DVD"
click_button 10
wait_for 60 visible Help || fail "Help without a browser said nothing"
shot help_without_browser
text=$(message_text Help)
[[ $text == *Corvexa.html* ]] || fail "the Help box does not name the help file: $text"
alive || fail "the program ended after Help"
click_button 7
wait_for 60 sh -c "! kill -0 $app 2>/dev/null" || fail "Exit did not end the program"
wait "$app"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status: $(tail -n 20 "$work/kavrol.log")"
echo "PASS ($mode): screenshots in $out"
