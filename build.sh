#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds libsstable and runs something.
#   ./build.sh run    install what is missing, build the library and the
#                     example program (nothing else), run the example
#   ./build.sh test   install what is missing, build, run every test; then
#                     build with AddressSanitizer + UndefinedBehaviorSanitizer
#                     and run every test again
# Packages are installed with apt-get, which needs root.
set -euo pipefail

cd "$(dirname "$0")"
ROOT=$(pwd)
MODE=${1:-run}
JOBS=$(nproc)

PACKAGES="build-essential g++ cmake ninja-build pkg-config ccache python3
  zlib1g-dev liblzo2-dev libsnappy-dev libnspr4-dev libicu-dev
  libdouble-conversion-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-pip python3-setuptools"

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

install_packages

case "$MODE" in
  run)
    configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build/release -j "$JOBS" --target sstable sstable_example
    ./build/release/sstable_example "${2:-/tmp/sstable_example}"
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
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
