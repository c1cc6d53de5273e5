#!/usr/bin/env bash
# Installs dependencies, builds the tests and runs the whole suite.
#
#   ./scripts/test.sh            gcc, AddressSanitizer + UndefinedBehaviorSanitizer (build/test)
#   ./scripts/test.sh --clang    clang, the same sanitizers (build/test-clang)
#   ./scripts/test.sh --tsan     gcc, ThreadSanitizer (build/test-tsan)
#   ./scripts/test.sh --clang --tsan                     (build/test-clang-tsan)
#   -j N                         build and test jobs (default: all processors)
#
# Each flavour has its own build folder, so switching between them rebuilds
# nothing that is already built.
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=gcc
sanitizers=address,undefined
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --clang) compiler=clang ;;
    --tsan) sanitizers=thread ;;
    -j) shift; jobs="${1:?-j needs a number}" ;;
    -j*) jobs="${1#-j}" ;;
    *) echo "Usage: $0 [--clang] [--tsan] [-j N]" >&2; exit 2 ;;
  esac
  shift
done

./scripts/install-deps.sh

folder=build/test
compilerFlags=()
if [ "$compiler" = clang ]; then
  folder+=-clang
  compilerFlags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
[ "$sanitizers" = thread ] && folder+=-tsan

# Line tables only (-g1): sanitizer reports keep their files and lines, and
# the build folder stays small enough to leave the tests' temporary stores
# room on a small disk (full debug information made it several gigabytes).
cmake -S . -B "$folder" -G Ninja "${compilerFlags[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DNIMBAL_SANITIZERS="$sanitizers" -DNIMBAL_BUILD_BENCHMARKS=OFF \
  -DNIMBAL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$folder" -j "$jobs"
# The leak check's tracer scans each thread's dynamic TLS as the sanitizer
# recorded it; for the GL driver's LLVM, loaded at run time, that record is
# at times read from 16 bytes of unrelated memory (a layout the sanitizer
# takes for an old glibc's), and the tracer dies of a segmentation fault at
# exit, failing a viewport test that passed. Blocks of dynamic TLS are the
# dynamic linker's allocations, which the check takes as reachable anyway.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt
ctest --test-dir "$folder" --output-on-failure -j "$jobs"
