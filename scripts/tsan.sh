#!/usr/bin/env bash
# Builds the test suite with ThreadSanitizer in build-tsan and runs it. With test folders given
# (bash scripts/tsan.sh tests/link tests/io), builds and runs only those.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${ORVEX_JOBS:-$(nproc)}"
source scripts/ccache.sh
cmake -S . -B build-tsan -G Ninja -DORVEX_TSAN=ON -DORVEX_WERROR=ON -DORVEX_STRICT=ON \
      -DCMAKE_BUILD_TYPE=Debug ${launcher[@]+"${launcher[@]}"} >/dev/null
targets=()
dirs=()
for d in "$@"; do
  d="${d%/}"
  targets+=("$d/all")
  dirs+=("build-tsan/$d")
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(all)
  dirs=(build-tsan)
fi
cmake --build build-tsan -j"$jobs" --target "${targets[@]}"
# Races made inside Qt, GLib or GStreamer alone are left out by the filter every program of this
# build carries (tools/tsan/report_filter.cpp); scripts/tsan.supp leaves Qt's painting libraries
# unwatched and keeps Xlib's display lock out.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
for d in "${dirs[@]}"; do
  ctest --test-dir "$d" -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
done
