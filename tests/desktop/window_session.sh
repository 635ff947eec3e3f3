#!/usr/bin/env bash
# One session of `quandelle play` in a real X window (run under xvfb-run),
# used as a person would: the camera (a folder with one picture of a page)
# shows the page, the manual is clicked through, the window's picture is
# taken, the Chinese-name button is clicked and its speech left to play, then
# Escape opens the exit dialog and its confirm button is clicked.
#
#   window_session.sh BIN CONTENT CAMERA OUT MANUAL_X MANUAL_Y SPEAK_X SPEAK_Y CONFIRM_X CONFIRM_Y
#
# Points are X window coordinates (from the top left). Writes into OUT:
# log.txt (the program's output), frames/ (--record), shot.ppm (the window as
# the X server shows it) and rc (the program's exit code); a step that does
# not come within its time writes failure.txt and ends the program.
set -u
bin=$1 content=$2 camera=$3 out=$4
manual=("$5" "$6") speak=("$7" "$8") confirm=("$9" "${10}")
log=$out/log.txt

"$bin" play --content "$content" --data "$out/data" --storage "$out/storage" --camera "$camera" \
  --record "$out/frames" --record-every 10 > "$log" 2>&1 &
pid=$!

fail() {
  echo "$1" > "$out/failure.txt"
  kill "$pid" 2> /dev/null
  wait "$pid"
  exit 1
}
# Waits up to 60 s for a log line holding $1 (the program runs on the real
# clock; a slow machine draws fewer frames a second).
await() {
  for _ in $(seq 600); do
    grep -qF -- "$1" "$log" && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
frames() { ls "$out/frames" 2> /dev/null | wc -l; }
# Waits up to 60 s until $1 more frames were recorded.
await_frames() {
  local until=$(($(frames) + $1))
  for _ in $(seq 600); do
    [[ $(frames) -ge $until ]] && return 0
    sleep 0.1
  done
  return 1
}

await "window: " || fail "no window opened"
await "Rex.pak3d" || fail "the page in the camera's picture was not found"
await_frames 2 || fail "no frames drawn after the page was found"
# The manual's three pages; each click lands in a frame of its own.
xdotool mousemove "${manual[0]}" "${manual[1]}"
for _ in 1 2 3; do
  xdotool click 1
  await_frames 1 || fail "no frames drawn after a click on the manual"
done
await_frames 3 || fail "no frames drawn after the manual"
# The window's place on the screen, cut out of the whole screen's picture
# (the window itself may have a DirectColor visual, whose picture xwdtopnm
# does not read right).
eval "$(xdotool search --name Quandelle getwindowgeometry --shell)" || fail "no window named Quandelle"
xwd -silent -root | xwdtopnm 2> /dev/null | pamcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" \
  > "$out/shot.ppm" || fail "no picture of the window"

xdotool mousemove "${speak[0]}" "${speak[1]}" click 1
await "speak chinese" || fail "the Chinese-name button did not answer"
# The speech plays on the real clock: about a second, then some silence.
sleep 2.5

xdotool key Escape
await "exit dialog: " || fail "Escape did not open the exit dialog"
await_frames 1 || fail "no frames drawn with the exit dialog"
xdotool mousemove "${confirm[0]}" "${confirm[1]}" click 1
for _ in $(seq 300); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2> /dev/null && fail "the program did not end after the dialog's confirm"
wait "$pid"
echo $? > "$out/rc"
