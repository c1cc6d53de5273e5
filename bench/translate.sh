#!/usr/bin/env bash
# The scene-translation benchmark: bench/scenes/translate.vel (32 spheres,
# about 2.1 million triangles) rendered at 32 x 24 through vexa-host, on one
# render thread pinned to one core and on N threads pinned to N cores, in
# interleaved rounds. Prints each round's "Creating shapes" time, then the
# min/median/max per thread count and the ratio of the medians, with the
# load average at the start and the end.
#   bench/translate.sh [threads (4)] [rounds (5)] [other build]
# Run after ./scripts/run.sh has built build/release. With another build
# (a folder laid out as build/release, such as a copy of it saved before a
# change: host/app/vexa-host, host/sdk, host/cg, plug-ins/libnimbal.so,
# scripts/), its runs are interleaved with this build's in every round and
# both are reported, with the ratio of this build's medians to the other's.
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${1:-4}
rounds=${2:-5}
other=${3:-}
root=$PWD
builds=("$root/build/release")
if [ -n "$other" ]; then
  builds+=("$(cd "$other" && pwd)")
fi
for build in "${builds[@]}"; do
  for f in "$build/host/app/vexa-host" "$build/plug-ins/libnimbal.so"; do
    [ -e "$f" ] || { echo "$f is missing: build with ./scripts/run.sh first" >&2; exit 2; }
  done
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

# Seconds of the translation's shape step of one render of build $1 on $2
# threads. The build's own host libraries come first, so that a copied
# build runs with the libraries it was built with.
shapes() {
  local build=$1 count=$2 last=$(( $2 - 1 ))
  LD_LIBRARY_PATH="$build/host/sdk:$build/host/cg${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    taskset -c "0-$last" "$build/host/app/vexa-host" "$build/plug-ins/libnimbal.so" \
      "$root/bench/scenes/translate.vel" \
      -c "setAttr NimbalRenderOptions.renderThreads $count; kxrRenderCmd -camera cam -resolution 32 24 -frame 1" 2>&1 |
    sed -n 's/.*Creating shapes: \([0-9]*\):\([0-9]*\):\([0-9.]*\).*/\1 \2 \3/p' |
    awk '{ printf "%.3f\n", $1 * 3600 + $2 * 60 + $3 }'
}

spread() { sort -n | awk '{ v[NR] = $1 } END { printf "min %.3f median %.3f max %.3f s\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times
for round in $(seq 1 "$rounds"); do
  line="round $round:"
  for b in "${!builds[@]}"; do
    a=$(shapes "${builds[$b]}" 1)
    c=$(shapes "${builds[$b]}" "$threads")
    times[$b,1]+="$a "
    times[$b,n]+="$c "
    line+=" [${builds[$b]}] 1 thread $a s, $threads threads $c s"
  done
  echo "$line"
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${!builds[@]}"; do
  echo "${builds[$b]}:"
  echo "  1 thread: $(printf '%s\n' ${times[$b,1]} | spread)"
  echo "  $threads threads: $(printf '%s\n' ${times[$b,n]} | spread)"
  m1=$(printf '%s\n' ${times[$b,1]} | median)
  mn=$(printf '%s\n' ${times[$b,n]} | median)
  awk -v a="$m1" -v b="$mn" -v t="$threads" 'BEGIN { printf "  speed-up on %d threads: %.2f\n", t, a / b }'
  # The speed-up of each round, for its spread.
  read -ra ones <<< "${times[$b,1]}"
  read -ra manys <<< "${times[$b,n]}"
  for i in "${!ones[@]}"; do awk -v a="${ones[$i]}" -v b="${manys[$i]}" 'BEGIN { printf "%.3f\n", a / b }'; done |
    sort -n | awk '{ v[NR] = $1 } END { printf "  speed-up per round: min %.2f median %.2f max %.2f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'
done
if [ "${#builds[@]}" -gt 1 ]; then
  for count in 1 n; do
    a=$(printf '%s\n' ${times[0,$count]} | median)
    c=$(printf '%s\n' ${times[1,$count]} | median)
    label=$([ "$count" = 1 ] && echo "1 thread" || echo "$threads threads")
    awk -v a="$a" -v c="$c" -v l="$label" 'BEGIN { printf "this build / other build, %s: %.2f of its time\n", l, a / c }'
  done
fi
