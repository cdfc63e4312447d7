#!/usr/bin/env bash
# Sets up, builds and runs formdig. With a display the window opens; without
# one the command-line tool extracts the demo image and shows what it wrote.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/formdig "$@"
fi
echo "No display: extracting the demo image with formdig-cli instead."
out="$(mktemp -d)"
build/cli/formdig-cli extract -o "$out" build/tests/demo/demo.exe || true
echo
echo "Files written:"
find "$out" -type f | sort
first="$(find "$out" -name '*.dfm' | sort | head -n 1)"
echo
echo "== $first =="
cat "$first"
