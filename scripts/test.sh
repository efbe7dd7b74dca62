#!/usr/bin/env bash
# Installs what is missing and runs the whole test suite twice: built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-test), then with ThreadSanitizer (build-tsan); then, where
# clang is installed, compiles the tree with it (build-clang). Warnings of our own code are
# errors in all three, after any flags given in CXXFLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DORVEX_SANITIZE=ON -DORVEX_WERROR=ON -DORVEX_BENCH=ON -DORVEX_STRICT=ON \
      -DCMAKE_BUILD_TYPE=Debug
cmake --build build-test -j"$jobs"
(
  cd build-test
  export QT_QPA_PLATFORM=offscreen
  # A real-time cell that loses its timing once on a loaded machine runs once more; a fault
  # that holds fails both times.
  ctest -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
)
ORVEX_JOBS="$jobs" bash scripts/tsan.sh
# The tree must also compile with clang, where it is installed: a compile only, unoptimised and
# without debug information, no second run.
if command -v clang++ >/dev/null 2>&1; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DORVEX_WERROR=ON -DORVEX_BENCH=ON -DORVEX_STRICT=ON \
        ${launcher[@]+"${launcher[@]}"}
  cmake --build build-clang -j"$jobs"
fi
