#!/usr/bin/env bash
# Sets up, builds and runs every test. FORMDIG_SANITIZE=1 builds the tests
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")"
if [ "${FORMDIG_SANITIZE:-0}" = 1 ]; then
  build=build-sanitize
  tools/setup.sh "$build" -DFORMDIG_SANITIZE=ON -DFORMDIG_BENCH=OFF
else
  build=build
  tools/setup.sh "$build"
fi
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$(nproc)"
