#!/bin/bash
# The window front end's CPU cost against the least a window front end must do: the
# bare presenter (bench/present.c) and quenz show 700 frames at scale 3 in turn, N
# times each, on one Xvfb server; the CPU seconds (user + system) of each run, the
# medians and their ratio (quenz's over the presenter's: below 1, quenz costs less
# than redrawing and showing every whole frame would), and the X server's CPU seconds
# for the same runs. Given a DOS build, DOSBox runs QUENZ.EXE beside them on the same
# server (tests/dos/dosbox.conf, a 486 at fixed cycles, its own 640x400 window): a key
# after 10 s of the presentation, about the same 700 frames, boot and exit included.
#
#   bench/window-cost.sh BUILD_DIR [PRESENTER.c=bench/present.c] [N=11] [DOS_BUILD]
set -euo pipefail

build=${1:?build directory}
source=${2:-$(dirname "$0")/present.c}
runs=${3:-11}
dos=${4:+$(cd "$4" && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 "$source" -o "$work/baseline" $(sdl2-config --cflags --libs)

cat >"$work/session" <<EOF
#!/bin/bash
server=\$(pgrep -n -f "^Xvfb \$DISPLAY ")
ticks=\$(getconf CLK_TCK)
xcpu() { awk -v t=\$ticks '{ print (\$14 + \$15) / t }' /proc/\$server/stat; }
measure() {
    local name=\$1; shift
    local before=\$(xcpu)
    # bash's own timing: the child's CPU to the millisecond (GNU time rounds to 10 ms)
    { TIMEFORMAT='%3U %3S'; time "\$@" >/dev/null 2>&1 || true; } 2>"$work/time"
    local after=\$(xcpu)
    read -r user system < <(tail -n 1 "$work/time")
    echo "\$name \$(echo "\$user + \$system" | bc -l) \$(echo "\$after - \$before" | bc -l)"
}
for i in \$(seq $runs); do
    measure baseline "$work/baseline" 700 3
    measure quenz "$build/host/quenz" --dir "$build" --frames 700
done
EOF
if [ -n "$dos" ]; then
    mkdir -p "$work/c"
    cp "$dos/QUENZ.EXE" "$dos/QUENZ.DAT" "$work/c/"
    printf '@ECHO OFF\r\nQUENZ.EXE\r\n' >"$work/c/RUN.BAT"
    sed -e "s|@CAPTURES@|$work|" -e "s|@DRIVE@|$work/c|" -e "s|@CPUTYPE@|486|" -e "s|@CYCLES@|30000|" \
        "$(dirname "$0")/../tests/dos/dosbox.conf" >"$work/dosbox.conf"
    cat >"$work/dosbox-run" <<EOF
#!/bin/bash
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf "$work/dosbox.conf" -noconsole &
for _ in \$(seq 200); do w=\$(xdotool search --class dosbox 2>/dev/null | tail -1); [ -n "\$w" ] && break; sleep 0.1; done
sleep 11  # start-up, then 10 s of the presentation
xdotool key --window "\$w" space; sleep 0.5; xdotool key --window "\$w" space
wait
EOF
    chmod +x "$work/dosbox-run"
    sed -i 's|^done$|    measure dosbox "'"$work"'/dosbox-run"\ndone|' "$work/session"
fi
chmod +x "$work/session"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$work/session" >"$work/runs"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in baseline quenz ${dos:+dosbox}; do
    client=$(awk -v n=$name '$1 == n { print $2 }' "$work/runs" | median)
    server=$(awk -v n=$name '$1 == n { print $3 }' "$work/runs" | median)
    printf '%-9s CPU %.3f s, X server %.3f s (medians of %d)\n' "$name" "$client" "$server" "$runs"
    eval "${name}_cpu=$client"
done
printf 'ratio     %.2f\n' "$(echo "$quenz_cpu / $baseline_cpu" | bc -l)"
if [ -n "$dos" ]; then printf 'dosbox    %.2f times quenz\n' "$(echo "$dosbox_cpu / $quenz_cpu" | bc -l)"; fi
