#!/usr/bin/env bash
# Sets up, builds and runs formdig. With a display the window opens; without
# one the command-line tool extracts the demo image and shows what it wrote.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build
# Qt wants a private runtime folder; a session without one gets its own for
# this run, removed with everything else this script made.
made=()
cleanup() { [ ${#made[@]} -eq 0 ] || rm -rf "${made[@]}"; }
trap cleanup EXIT
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
  made+=("$XDG_RUNTIME_DIR")
  export XDG_RUNTIME_DIR
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build/app/formdig "$@"
  exit
fi
echo "No display: extracting the demo image with formdig-cli instead."
out="$(mktemp -d)"
made+=("$out")
build/cli/formdig-cli extract --ansi-strings --code-page 932 -o "$out" build/tests/demo/demo.exe || true
echo
echo "Files written:"
find "$out" -type f | sort
first="$(build/cli/formdig-cli list build/tests/demo/demo.exe | head -n 1 | cut -f 1)"
file="$out/demo_exe/Unit$first.dfm"
echo
echo "== $file (its Shift_JIS captions shown in UTF-8) =="
iconv -f CP932 -t UTF-8 "$file" 2>/dev/null || cat "$file"
