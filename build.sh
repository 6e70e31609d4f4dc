#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds libsstable and runs something.
#   ./build.sh run    install what is missing, build the library and the
#                     sstable tool (nothing else), run the tool on the sample
#                     input (tools/sstable/demo.sh)
#   ./build.sh test   install what is missing, build, run every test; then
#                     build with AddressSanitizer + UndefinedBehaviorSanitizer
#                     and run every test again; then run the multi-threaded
#                     tests under ThreadSanitizer and every fuzz target for a
#                     short, fixed number of inputs
# Packages are installed with apt-get, which needs root.
set -euo pipefail

cd "$(dirname "$0")"
ROOT=$(pwd)
MODE=${1:-run}
JOBS=$(nproc)

PACKAGES="build-essential g++ cmake ninja-build pkg-config ccache python3
  zlib1g-dev liblzo2-dev libsnappy-dev libnspr4-dev libicu-dev
  libdouble-conversion-dev libisal-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm python3-pip python3-setuptools
  python3-dask python3-distributed python3-pandas python3-snappy python3-lzo
  python3-mypy"

install_packages() {
  local missing=""
  for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $p"
    fi
  done
  if [ -n "$missing" ]; then
    echo "== installing:$missing"
    if [ "$(id -u)" != 0 ]; then
      echo "packages missing and not root: run as root, or install:$missing" >&2
      exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing
  fi
}

# configure DIR [cmake options...]
configure() {
  local dir=$1
  shift
  local werror=OFF
  if [ "${CI:-}" = "true" ]; then werror=ON; fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DSSTABLE_WERROR=$werror "$@"
}

# configure_and_build DIR [cmake options...]: configures and builds everything.
configure_and_build() {
  configure "$@"
  cmake --build "$1" -j "$JOBS"
}

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS"
}

# Tests named *Concurrent* exercise one table from many threads; they run
# once more under ThreadSanitizer.
run_thread_tests() {
  local targets=()
  local src
  for src in $(grep -rl --include='*_test.cc' 'Concurrent' base util file 2>/dev/null || true); do
    targets+=("$(echo "${src%.cc}" | tr / _)")
  done
  if [ ${#targets[@]} -eq 0 ]; then
    return 0
  fi
  cmake -S "$ROOT" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSSTABLE_TSAN=ON \
    -DSSTABLE_BUILD_BENCHMARKS=OFF
  cmake --build build/tsan -j "$JOBS" --target "${targets[@]}"
  local t
  for t in "${targets[@]}"; do
    echo "== ThreadSanitizer: $t"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      "build/tsan/$t" --gtest_filter='*Concurrent*'
  done
}

# Every fuzz target (NAME_fuzzer.cc, built with clang and libFuzzer under
# ASan + UBSan, no recovery) runs FUZZ_RUNS inputs, starting from its seed
# corpus testing/fuzz_corpus/NAME_fuzzer. A crash, a sanitizer report or a
# failed check fails the step; the input that caused it is left in
# build/fuzz/artifacts. Inputs the run finds go to build/fuzz/corpus (emptied
# first), never into the committed corpus; with the seed fixed, a run is
# repeatable.
FUZZ_RUNS=${FUZZ_RUNS:-20000}

run_fuzzers() {
  # Warnings are the GCC builds' business: one that only clang gives must
  # not keep the fuzzers from running.
  CC=clang CXX=clang++ configure_and_build build/fuzz -DCMAKE_BUILD_TYPE=Debug -DSSTABLE_FUZZ=ON \
    -DSSTABLE_BUILD_TESTS=OFF -DSSTABLE_BUILD_BENCHMARKS=OFF -DSSTABLE_WERROR=OFF
  mkdir -p build/fuzz/artifacts
  local src name log
  for src in $(find base util file -name '*_fuzzer.cc' | sort); do
    name=$(basename "${src%.cc}")
    log=build/fuzz/$name.log
    rm -rf "build/fuzz/corpus/$name"
    mkdir -p "build/fuzz/corpus/$name"
    echo "== fuzzing: $name, $FUZZ_RUNS inputs"
    # The library logs every refused input; the log is shown on failure.
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build/fuzz/$name" -runs="$FUZZ_RUNS" -seed=1 -timeout=60 \
      -artifact_prefix="build/fuzz/artifacts/$name-" \
      "build/fuzz/corpus/$name" "testing/fuzz_corpus/$name" >"$log" 2>&1; then
      tail -n 100 "$log"
      echo "fuzz target $name failed; its input is in build/fuzz/artifacts" >&2
      return 1
    fi
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done )' "$log" || true
  done
}

install_packages

case "$MODE" in
  run)
    configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build/release -j "$JOBS" --target sstable sstable_cli
    tools/sstable/demo.sh build/release/sstable "${2:-/tmp/sstable_demo}"
    ;;
  test)
    configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build/release
    configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DSSTABLE_SANITIZE=ON \
      -DSSTABLE_BUILD_BENCHMARKS=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build/asan
    run_thread_tests
    run_fuzzers
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
