#!/usr/bin/env bash
# The occlusion bake side by side with a reference path tracer's: the scene
# of nimbal_bench_bake baked by it and by bench/cycles-bake.py in the
# reference's own Python, all pinned to the same N cores (0 to N - 1) on N
# threads, in interleaved rounds whose order rotates. Prints each round's
# bake times (the bake alone, as each program reports it) and their ratios
# to the reference's, then per baker the min / median / max, the texels
# covered and their mean, the ratio of the medians to the reference's and
# the spread of the per-round ratios, with the load average at the start and
# the end.
#   bench/bake-compare.sh [threads (4)] [rounds (5)] [side (1024)] [other nimbal_bench_bake]
# With another build's nimbal_bench_bake (one saved before a change, say),
# it bakes in every round too, and the ratio of this build's medians to its
# is printed as well.
# Run after ./scripts/run.sh has built build/release and
# ./scripts/install-bench-deps.sh has installed the reference.
set -euo pipefail
cd "$(dirname "$0")/.."
threads=${1:-4}
rounds=${2:-5}
side=${3:-1024}
other=${4:-}
ours=$PWD/build/release/bench/nimbal_bench_bake
script=$PWD/bench/cycles-bake.py
for n in "$threads" "$rounds" "$side"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "'$n' is not a whole number" >&2; exit 2; }
done
# Read as decimal, so that a leading 0 is not taken for octal.
threads=$((10#$threads)) rounds=$((10#$rounds)) side=$((10#$side))
[ -x "$ours" ] || { echo "$ours is missing: build with ./scripts/run.sh first" >&2; exit 2; }
[ -z "$other" ] || [ -x "$other" ] || { echo "$other is not a program" >&2; exit 2; }
command -v blender >/dev/null || { echo "the reference is missing: run ./scripts/install-bench-deps.sh" >&2; exit 2; }
cores=$(nproc)
if [ "$threads" -lt 1 ] || [ "$threads" -gt "$cores" ]; then
  echo "threads must be from 1 to $cores" >&2
  exit 2
fi
[ "$rounds" -ge 1 ] || { echo "rounds must be 1 or more" >&2; exit 2; }
if [ "$side" -lt 16 ] || [ "$side" -gt 4096 ]; then
  echo "side must be from 16 to 4096" >&2
  exit 2
fi
pin="0-$((threads - 1))"
bakers=(ours)
[ -n "$other" ] && bakers+=(other)
bakers+=(reference)

# The "bake <seconds> s covered <texels> mean <occlusion>" line of one run;
# a run that prints none stops the comparison.
bake() {
  local line
  if [ "$1" = reference ]; then
    line=$(taskset -c "$pin" blender -b --factory-startup --python-exit-code 2 -P "$script" -- "$side" "$threads" 2>&1 |
      grep '^bake ' || true)
  else
    local program=$ours
    [ "$1" = other ] && program=$other
    line=$(taskset -c "$pin" "$program" "$side" --threads "$threads" | grep '^bake ' || true)
  fi
  [ -n "$line" ] || { echo "the $1 bake printed no result" >&2; exit 1; }
  echo "$line"
}

spread() { sort -n | awk '{ v[NR] = $1 } END { printf "min %.3f median %.3f max %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "side $side, $threads threads pinned to cores $pin, $rounds rounds"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times last ratios now
count=${#bakers[@]}
for round in $(seq 1 "$rounds"); do
  # Each baker takes each place in the order in turn.
  order=()
  for i in $(seq 0 $((count - 1))); do order+=("${bakers[$(((i + round - 1) % count))]}"); done
  for who in "${order[@]}"; do
    line=$(bake "$who")
    last[$who]=$line
    now[$who]=$(awk '{ print $2 }' <<< "$line")
    times[$who]+="${now[$who]} "
  done
  line="round $round (${order[0]} first):"
  for who in "${bakers[@]}"; do line+=" $who ${now[$who]} s"; done
  for who in "${bakers[@]}"; do
    [ "$who" = reference ] && continue
    r=$(ratio "${now[$who]}" "${now[reference]}")
    ratios[$who]+="$r "
    line+=", $who / reference $r"
  done
  echo "$line"
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
for who in "${bakers[@]}"; do
  echo "$who: $(printf '%s\n' ${times[$who]} | spread) s; $(cut -d' ' -f4- <<< "${last[$who]}")"
done
for who in "${bakers[@]}"; do
  [ "$who" = reference ] && continue
  echo "$who / reference: ratio of the medians $(ratio "$(printf '%s\n' ${times[$who]} | median)" \
    "$(printf '%s\n' ${times[reference]} | median)"); per round $(printf '%s\n' ${ratios[$who]} | spread)"
done
if [ -n "$other" ]; then
  echo "ours / other: ratio of the medians $(ratio "$(printf '%s\n' ${times[ours]} | median)" \
    "$(printf '%s\n' ${times[other]} | median)")"
fi
