#!/bin/bash
# The DOS build's figures, on one Xvfb server:
#   - the sizes of QUENZ.EXE and quenz.zip;
#   - the CPU seconds that DOSBox (386 and 486 CPU types at fixed cycles) spends on 10
#     seconds of the presentation, against quenz showing the same 700 frames in its
#     window (scale 2, 640x480, the nearest to DOSBox's 640x400 window), medians of N;
#   - the drawing time as the /d band shows it, in scanlines from the top of the
#     display, with a title picture of colour 0 only (so the band shows on every row it
#     covers): DOSBox's screenshots have all 400 scanlines, the model's frames one row
#     per two scanlines;
#   - the seconds from start to the first visible picture at 3000, 10,000 and max
#     cycles, and without a coprocessor at 3000 and 10,000 (bench/dos-start.sh).
#
#   bench/dos-figures.sh RELEASE_BUILD DOS_BUILD [N=3]
set -eu
release=$(cd "${1:?release build}" && pwd)
dos=$(cd "${2:?DOS build}" && pwd)
runs=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/quenz-dos-figures-XXXXXX)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

echo "QUENZ.EXE $(stat -c %s "$dos/QUENZ.EXE") bytes, quenz.zip $(stat -c %s "$dos/quenz.zip") bytes"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display") SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
ticks=$(getconf CLK_TCK)
cpu_of() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# dosbox_run NAME CPUTYPE DATA WORDS: the emulator on a drive of its own, QUENZ.EXE
# started; sets $pid and $window.
dosbox_run() {
  local d=$work/$1
  mkdir -p "$d/c" "$d/cap"
  cp "$dos/QUENZ.EXE" "$d/c/"
  cp "$3" "$d/c/QUENZ.DAT"
  printf '@ECHO OFF\r\nQUENZ.EXE %s\r\n' "$4" > "$d/c/RUN.BAT"
  sed -e "s|@CAPTURES@|$d/cap|" -e "s|@DRIVE@|$d/c|" -e "s|@CPUTYPE@|$2|" -e "s|@CYCLES@|fixed 30000|" -e "s|@MACHINE@|vgaonly|" \
    "$here/tests/dos/dosbox.conf" > "$d/dosbox.conf"
  (cd "$d" && exec timeout 60 dosbox -conf dosbox.conf -noconsole >dosbox.log 2>&1) &
  pid=$!
  window=
  for _ in $(seq 200); do
    window=$(xdotool search --class dosbox 2>/dev/null | tail -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
}
dosbox_end() {
  xdotool key --window "$window" space 2>/dev/null || true
  sleep 0.5
  xdotool key --window "$window" space 2>/dev/null || true
  wait "$pid" || true
}

for cpu in 386 486; do
  for i in $(seq "$runs"); do
    dosbox_run "cpu-$cpu-$i" "$cpu" "$dos/QUENZ.DAT" ""
    sleep 2  # start-up and the fade begun
    before=$(cpu_of "$(pgrep -P "$pid" dosbox || echo "$pid")")
    sleep 10
    after=$(cpu_of "$(pgrep -P "$pid" dosbox || echo "$pid")")
    dosbox_end
    echo "$after - $before" | bc -l >> "$work/dosbox-$cpu"
  done
  printf 'DOSBox %s: %.2f CPU s for 10 s of the presentation (median of %d)\n' "$cpu" "$(median < "$work/dosbox-$cpu")" "$runs"
done
for i in $(seq "$runs"); do
  /usr/bin/time -o "$work/time" -f "%U %S" "$release/host/quenz" --dir "$release" --scale 2 --frames 700 \
    >/dev/null 2>"$work/quenz.log" || true
  read -r user system < <(tail -n 1 "$work/time")
  echo "$user + $system" | bc -l >> "$work/quenz"
done
printf 'quenz window: %.2f CPU s for 700 frames (median of %d)\n' "$(median < "$work/quenz")" "$runs"

# The band: a title picture of colour 0 only.
convert -size 320x200 xc:black "$work/black.png"
"$release/tools/quenz-pack" title --behind black "$work/black.png" "$work/black.dat" >/dev/null
mkdir -p "$work/model"
cp "$work/black.dat" "$work/model/quenz.dat"
shots=()
for f in 400 401 402 403 404; do shots+=(--shot "$f:$work/model/f$f.png"); done
"$release/host/quenz" --headless --dir "$work/model" --frames 405 "${shots[@]}" /m /d >/dev/null 2>&1 || true
# The last line of column 2 that shows the band's dark red (DAC 30, 0, 0, as either
# machine widens it).
last_red() { convert "$1" -crop "1x$(identify -format %h "$1")+2+0" txt:- |
  awk -F'[,:() ]+' 'NR > 1 && $3 > 100 && $4 == 0 && $5 == 0 { last = $2 } END { print last + 0 }'; }
for f in "$work"/model/f*.png; do echo $(( $(last_red "$f") * 2 + 1 )); done > "$work/band-model"
echo "model: the band ends on scanline $(median < "$work/band-model") (its last row's second scan; frames 400-404)"
for cpu in 386 486; do
  dosbox_run "band-$cpu" "$cpu" "$work/black.dat" "/m /d"
  sleep 7
  for _ in 1 2 3 4 5; do xdotool key --window "$window" ctrl+F5 2>/dev/null; sleep 0.3; done
  sleep 0.5
  dosbox_end
  for f in "$work/band-$cpu"/cap/*.png; do last_red "$f"; done > "$work/band-$cpu.txt"
  echo "DOSBox $cpu at 30000 cycles: the band ends on scanline $(median < "$work/band-$cpu.txt") (of 5 screenshots: $(tr '\n' ' ' < "$work/band-$cpu.txt"))"
done
DISPLAY_READY=1 "$here/bench/dos-start.sh" "$dos" "$runs"
DISPLAY_READY=1 NOFPU=1 "$here/bench/dos-start.sh" "$dos" "$runs" 3000 10000
