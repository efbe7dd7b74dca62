#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvex on the demo working folder against the card
# emulator on loopback (under Xvfb when there is no display).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash scripts/deps.sh
echo "Configuring the build in build/ ..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the demo runs: Orvex, the card emulator and the companions; the tests and the
# benchmarks are the test command's. Ninja shows each step as [done/all].
targets=(orvex cardsim lintrum holmsby viskel ternwick)
echo "Building ${targets[*]} ..."
cmake --build build -j"$(nproc)" --target "${targets[@]}"
echo "Built; starting the card emulator and Orvex."

export ORVEX_CARD_ADDRESS=127.0.0.1
export ORVEX_CARD_PORT="${ORVEX_CARD_PORT:-21000}"
export ORVEX_LOCAL_PORT="${ORVEX_LOCAL_PORT:-21001}"
"$top/build/bin/cardsim" --address 127.0.0.1 --port "$ORVEX_CARD_PORT" --mode realtime &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT

# The program rewrites its settings files; it works on a copy so the tracked demo stays as shipped.
work="$top/build/demo-work"
[ -d "$work" ] || cp -r "$top/demo" "$work"
# The demo program opens with the window, so F4 runs it (a folder made before it shipped gets it too).
[ -f "$work/demo.cnc" ] || cp "$top/demo/demo.cnc" "$work/"
cd "$work"
if [ $# -eq 0 ]; then
  set -- demo.cnc
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" "$top/build/bin/orvex" "$@"
else
  "$top/build/bin/orvex" "$@"
fi
