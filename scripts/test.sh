#!/usr/bin/env bash
# Installs what is missing and runs the whole test suite twice: built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-test), then with ThreadSanitizer (build-tsan); then builds
# every target optimised, with clang where it is installed (build-clang). Warnings of our own code
# are errors in all three, after any flags given in CXXFLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
source scripts/ccache.sh
cmake -S . -B build-test -G Ninja -DORVEX_SANITIZE=ON -DORVEX_WERROR=ON -DORVEX_BENCH=ON -DORVEX_STRICT=ON \
      -DCMAKE_BUILD_TYPE=Debug ${launcher[@]+"${launcher[@]}"}
cmake --build build-test -j"$jobs"
(
  cd build-test
  export QT_QPA_PLATFORM=offscreen
  # A real-time cell that loses its timing once on a loaded machine runs once more; a fault
  # that holds fails both times.
  ctest -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
)
ORVEX_JOBS="$jobs" bash scripts/tsan.sh
# Last, the tree is built optimised as the demo builds it (RelWithDebInfo), with clang where it is
# installed, and every target linked: a fault that only an optimised build or the other compiler
# shows (a symbol defined twice, a warning) stops CI here. Nothing of it runs a second time.
compiler=()
if command -v clang++ >/dev/null 2>&1; then compiler=(-DCMAKE_CXX_COMPILER=clang++); fi
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_WERROR=ON -DORVEX_BENCH=ON \
      -DORVEX_STRICT=ON ${compiler[@]+"${compiler[@]}"} ${launcher[@]+"${launcher[@]}"}
cmake --build build-clang -j"$jobs"
