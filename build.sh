#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds libsstable and runs something.
#   ./build.sh run    install what is missing, build, run the example program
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
  libdouble-conversion-dev libgtest-dev libgmock-dev libbenchmark-dev"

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

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  local werror=OFF
  if [ "${CI:-}" = "true" ]; then werror=ON; fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DSSTABLE_WERROR=$werror "$@"
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS"
}

install_packages

case "$MODE" in
  run)
    configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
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
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
