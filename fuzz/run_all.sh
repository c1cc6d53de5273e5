#!/bin/sh
# Builds every fuzz harness (clang, address + undefined-behaviour checks,
# leak checks at exit) and runs each for N minutes, one after the other at
# the lowest priority, each on a corpus grown from our own seeds. Prints a
# table of runs, coverage and crashes per harness; crash inputs are kept in
# <work>/artifacts.
#   fuzz/run_all.sh <minutes> [harness ...]
# Work folder: $NIMBAL_FUZZ_WORK (default /tmp/nimbal-fuzz).
# NIMBAL_FUZZ_WORKERS=W runs W workers on one corpus (libFuzzer's fork mode);
# NIMBAL_FUZZ_RUNS=N also ends a harness once it has run N inputs;
# NIMBAL_FUZZ_ASAN_OPTIONS adds to the address checker's options.
set -eu
minutes=${1:?usage: fuzz/run_all.sh <minutes> [harness ...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIMBAL_FUZZ_BUILD:-$root/build/fuzz}
work=${NIMBAL_FUZZ_WORK:-/tmp/nimbal-fuzz}
jobs=${NIMBAL_FUZZ_JOBS:-3}
workers=${NIMBAL_FUZZ_WORKERS:-}
runLimit=${NIMBAL_FUZZ_RUNS:-}

all="image_tga_fuzzer image_bmp_fuzzer image_png_fuzzer image_jpeg_fuzzer image_tiff_fuzzer
image_hdr_fuzzer image_dds_fuzzer image_iff_fuzzer image_exr_fuzzer image_tiledexr_fuzzer
BinaryPointCloudFuzzer XMLPointCloudFuzzer depthmap_fuzzer ies_fuzzer photon_grid_fuzzer
dynamic_photon_grid_fuzzer photon_kdtree_fuzzer pathtracer_cache_fuzzer sample_cache_fuzzer
texture_cache_fuzzer tokenizer_fuzzer lua_bake_fuzzer host_vel_fuzzer host_scene_fuzzer plugin_commands_fuzzer"
harnesses=${*:-$all}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNIMBAL_SANITIZERS=address,undefined -DNIMBAL_BUILD_FUZZERS=ON \
    -DNIMBAL_BUILD_TESTS=OFF -DNIMBAL_BUILD_BENCHMARKS=OFF
fi
# shellcheck disable=SC2086
nice -n 19 cmake --build "$build" -j"$jobs" --target $harnesses nimbal_image_seeds nimbal_fuzz_seeds

mkdir -p "$work/seeds" "$work/artifacts" "$work/logs"
"$build/fuzz/nimbal_image_seeds" "$work/seeds/image"
"$build/fuzz/nimbal_fuzz_seeds" "$work/seeds"

# The seed folder and dictionary of a harness.
seeds() {
  case $1 in
    image_tiledexr_fuzzer|texture_cache_fuzzer) echo "$work/seeds/image/tiledexr" ;;
    image_*) f=${1#image_}; echo "$work/seeds/image/${f%_fuzzer}" ;;
    BinaryPointCloudFuzzer) echo "$root/fuzz/corpus/binary" ;;
    XMLPointCloudFuzzer) echo "$root/fuzz/corpus/xml" ;;
    host_vel_fuzzer|host_scene_fuzzer) echo "$work/seeds/${1%_fuzzer} $root/host/scenes" ;;
    *) [ -d "$work/seeds/${1%_fuzzer}" ] && echo "$work/seeds/${1%_fuzzer}" ;;
  esac
}
dictionary() {
  case $1 in
    image_png_fuzzer) echo png ;;
    image_tiff_fuzzer) echo tiff ;;
    image_iff_fuzzer) echo iff ;;
    image_exr_fuzzer|image_tiledexr_fuzzer|texture_cache_fuzzer) echo exr ;;
    XMLPointCloudFuzzer) echo pointcloud_xml ;;
    ies_fuzzer|tokenizer_fuzzer) echo ies ;;
    lua_bake_fuzzer) echo lua ;;
    host_vel_fuzzer|host_scene_fuzzer) echo vel ;;
  esac
}

printf '| Harness | Runs | Coverage (edges) | Features | Crashes, leaks, timeouts |\n|---|---|---|---|---|\n' \
  > "$work/table.md"
for h in $harnesses; do
  corpus="$work/corpus/$h"
  mkdir -p "$corpus"
  for s in $(seeds "$h" || true); do
    [ -d "$s" ] && cp -n "$s"/* "$corpus"/ 2>/dev/null || true
  done
  dict=$(dictionary "$h" || true)
  set -- -max_total_time=$((minutes * 60)) -timeout=1 -rss_limit_mb=2048 -max_len=4096 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/artifacts/$h-"
  [ -n "$dict" ] && set -- "$@" -dict="$root/fuzz/dict/$dict.dict"
  [ -n "$workers" ] && set -- "$@" -fork="$workers"
  [ -n "$runLimit" ] && set -- "$@" -runs="$runLimit"
  log="$work/logs/$h.log"
  TMPDIR=/dev/shm ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1${NIMBAL_FUZZ_ASAN_OPTIONS:+:$NIMBAL_FUZZ_ASAN_OPTIONS} \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 19 "$build/fuzz/$h" "$@" "$corpus" > "$log" 2>&1 || true
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # Fork mode prints no final statistics: its last status line has the count.
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(ls "$work/artifacts" | grep -c "^$h-" || true)
  printf '| `%s` | %s | %s | %s | %s |\n' "$h" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$found" >> "$work/table.md"
done
cat "$work/table.md"
