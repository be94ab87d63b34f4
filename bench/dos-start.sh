#!/bin/bash
# Seconds from QUENZ.EXE's start to the first visible picture in DOSBox (a VGA alone),
# at each given cycles setting, from DOSBox's own screenshots every 0.1 s: the start is
# the last one that still shows DOSBox's banner (the batch waits for a key, sent once the
# screenshots run, then clears the screen and starts the program), the picture the first one in the graphics mode with a pixel
# that is not black. So a figure is at most 0.1 s too long. Medians of N runs.
#
#   bench/dos-start.sh DOS_BUILD [N=3] [CYCLES...=3000 10000 max]
# With NOFPU=1 the batch runs NOFPU.COM first: the machine as one without a coprocessor.
set -eu
dos=$(cd "${1:?DOS build}" && pwd)
runs=${2:-3}
shift $(($# > 1 ? 2 : 1))
settings=("$@")
[ ${#settings[@]} -gt 0 ] || settings=(3000 10000 max)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/quenz-dos-start-XXXXXX)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

if [ -z "${DISPLAY_READY:-}" ]; then
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -1 "$work/display")
fi
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The seconds to the first visible picture of one run, or "none".
one_run() {
  local d=$work/$1 cycles=$2
  mkdir -p "$d/c" "$d/cap"
  cp "$dos/QUENZ.EXE" "$dos/QUENZ.DAT" "$d/c/"
  local nofpu=
  [ -n "${NOFPU:-}" ] && { cp "$dos/NOFPU.COM" "$d/c/"; nofpu='NOFPU.COM\r\n'; }
  printf "@ECHO OFF\r\n${nofpu}PAUSE\r\nCLS\r\nQUENZ.EXE\r\n" > "$d/c/RUN.BAT"
  [ "$cycles" = max ] && cycles=max || cycles="fixed $cycles"
  sed -e "s|@CAPTURES@|$d/cap|" -e "s|@DRIVE@|$d/c|" -e "s|@CPUTYPE@|486|" -e "s|@CYCLES@|$cycles|" \
    -e "s|@MACHINE@|vgaonly|" "$here/tests/dos/dosbox.conf" > "$d/dosbox.conf"
  (cd "$d" && exec timeout 40 dosbox -conf dosbox.conf -noconsole >dosbox.log 2>&1) &
  local pid=$! window=
  for _ in $(seq 400); do
    window=$(xdotool search --class dosbox 2>/dev/null | tail -1 || true)
    [ -n "$window" ] && break
    sleep 0.02
  done
  sleep 1  # a screenshot before the emulator's first video mode would crash it
  for i in $(seq 150); do
    xdotool key --window "$window" ctrl+F5 2>/dev/null || true
    sleep 0.1
    [ "$i" = 3 ] && xdotool key --window "$window" space 2>/dev/null
  done
  sleep 0.3
  xdotool key --window "$window" space 2>/dev/null || true
  sleep 0.5
  xdotool key --window "$window" space 2>/dev/null || true
  wait "$pid" || true
  local f start= seconds=none
  for f in $(ls -tr "$d"/cap/*.png 2>/dev/null); do
    case $(identify -format %w "$f" 2>/dev/null) in
      720) # the banner: many lit pixels; the cleared screen: the cursor's few
        [ "$(convert "$f" -threshold 1% -format '%[fx:mean*w*h>500]' info: 2>/dev/null)" = 1 ] &&
          start=$(stat -c %.9Y "$f") ;;
      640)
        if [ -n "$start" ] && [ "$(convert "$f" -format "%[fx:maxima>0]" info: 2>/dev/null)" = 1 ]; then
          seconds=$(echo "$(stat -c %.9Y "$f") - $start" | bc -l)
          break
        fi ;;
    esac
  done
  echo "$seconds"
}

for cycles in "${settings[@]}"; do
  for i in $(seq "$runs"); do one_run "start-$cycles-$i" "$cycles"; done > "$work/start-$cycles"
  printf "DOSBox 486${NOFPU:+ without a coprocessor} at %s cycles: %.2f s to the first visible picture (median of %d: %s)\n" "$cycles" \
    "$(grep -v none "$work/start-$cycles" | median)" "$runs" "$(tr '\n' ' ' < "$work/start-$cycles")"
done
