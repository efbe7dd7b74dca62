#!/usr/bin/env bash
# Installs what is missing and runs the whole test suite twice: built with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-test), then with ThreadSanitizer (build-tsan). Warnings of
# our own code are errors here, after any flags given in CXXFLAGS.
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
  ctest -j"$jobs" --output-on-failure --timeout 600
)
ORVEX_JOBS="$jobs" bash scripts/tsan.sh
