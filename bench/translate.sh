#!/usr/bin/env bash
# The scene-translation benchmark: bench/scenes/translate.vel (32 spheres,
# about 2.1 million triangles) rendered at 32 x 24 through vexa-host, on one
# render thread pinned to one core and on N threads pinned to N cores, in
# interleaved rounds. Prints each round's "Creating shapes" time, then the
# min/median/max per thread count and the ratio of the medians, with the
# load average at the start and the end.
#   bench/translate.sh [threads (4)] [rounds (5)]
# Run after ./scripts/run.sh has built build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${1:-4}
rounds=${2:-5}
root=$PWD
host=$root/build/release/host/app/vexa-host
plugin=$root/build/release/plug-ins/libnimbal.so
for f in "$host" "$plugin"; do
  [ -e "$f" ] || { echo "$f is missing: build with ./scripts/run.sh first" >&2; exit 2; }
done
cores=$(nproc)
if [ "$threads" -lt 1 ] || [ "$threads" -gt "$cores" ]; then
  echo "threads must be from 1 to $cores" >&2
  exit 2
fi

# The render writes its image into the current folder: a folder of its own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# Seconds of the translation's shape step of one render on $1 threads.
shapes() {
  local count=$1 last=$(( $1 - 1 ))
  taskset -c "0-$last" "$host" "$plugin" "$root/bench/scenes/translate.vel" \
      -c "setAttr NimbalRenderOptions.renderThreads $count; kxrRenderCmd -camera cam -resolution 32 24 -frame 1" 2>&1 |
    sed -n 's/.*Creating shapes: \([0-9]*\):\([0-9]*\):\([0-9.]*\).*/\1 \2 \3/p' |
    awk '{ printf "%.3f\n", $1 * 3600 + $2 * 60 + $3 }'
}

spread() { sort -n | awk '{ v[NR] = $1 } END { printf "min %.3f median %.3f max %.3f s\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
one=() many=()
for round in $(seq 1 "$rounds"); do
  a=$(shapes 1)
  b=$(shapes "$threads")
  one+=("$a")
  many+=("$b")
  echo "round $round: 1 thread $a s, $threads threads $b s"
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "1 thread: $(printf '%s\n' "${one[@]}" | spread)"
echo "$threads threads: $(printf '%s\n' "${many[@]}" | spread)"
m1=$(printf '%s\n' "${one[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
mn=$(printf '%s\n' "${many[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
awk -v a="$m1" -v b="$mn" -v t="$threads" 'BEGIN { printf "speed-up on %d threads: %.2f\n", t, a / b }'
