#!/bin/bash
# The window front end's CPU cost against the least a window front end must do: the
# bare presenter (bench/present.c) and quenz show 700 frames at scale 3 in turn, N
# times each, on one Xvfb server; the CPU seconds (user + system) of each run, the
# medians and their ratio (quenz's over the presenter's: below 1, quenz costs less
# than redrawing and showing every whole frame would), and the X server's CPU seconds
# for the same runs.
#
#   bench/window-cost.sh BUILD_DIR [PRESENTER.c=bench/present.c] [N=7]
set -euo pipefail

build=${1:?build directory}
source=${2:-$(dirname "$0")/present.c}
runs=${3:-7}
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
chmod +x "$work/session"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/session" >"$work/runs"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in baseline quenz; do
    client=$(awk -v n=$name '$1 == n { print $2 }' "$work/runs" | median)
    server=$(awk -v n=$name '$1 == n { print $3 }' "$work/runs" | median)
    printf '%-9s CPU %.3f s, X server %.3f s (medians of %d)\n' "$name" "$client" "$server" "$runs"
    eval "${name}_cpu=$client"
done
printf 'ratio     %.2f\n' "$(echo "$quenz_cpu / $baseline_cpu" | bc -l)"
